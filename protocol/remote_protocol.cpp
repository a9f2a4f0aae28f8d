#include "protocol/remote_protocol.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

#include "host/core.h"
#include "protocol/argument_reader.h"
#include "protocol/command_table.h"
#include "protocol/message_buffer.h"

namespace pelorine {
namespace {

/// How far the listing worker asks to be raised above a normal thread, in nice steps; the
/// scheduler may refuse, and the listing then runs at normal priority.
constexpr int listing_priority_boost = 2;

void raise_own_priority() noexcept {
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int nice_value = getpriority(PRIO_PROCESS, self);
    if (errno != 0) return;
    (void)setpriority(PRIO_PROCESS, self, nice_value - listing_priority_boost);
}

}  // namespace

remote_protocol::remote_protocol(std::unique_ptr<connection> link, control& player)
    : link_(std::move(link)), player_(player) {}

remote_protocol::~remote_protocol() { stop_worker(); }

void remote_protocol::process_command(std::uint32_t code) {
    if (!host::core_api::is_main_thread()) {
        host::console::error("process_command() called from outside of main thread.");
        return;
    }
    const command_entry* entry = find_command(code);
    if (!entry) return;
    auto argument = read_argument(*link_, entry->layout);
    if (!argument) return;
    entry->handler(*this, *argument);
}

void remote_protocol::set_active(bool active) {
    if (!active) stop_worker();
}

void remote_protocol::set_music_directory(std::string text) { music_directory_ = std::move(text); }

void remote_protocol::set_random_next(bool on) { random_next_ = on; }

void remote_protocol::send_reply(const message_buffer& buffer) {
    std::lock_guard lock(link_mutex_);
    link_->send({buffer.data(), buffer.used()});
}

void remote_protocol::write_reply(const void* bytes, std::uint32_t count) {
    std::lock_guard lock(link_mutex_);
    link_->write(bytes, count);
}

void remote_protocol::send_check() {
    const std::uint8_t yes = 'Y';
    write_reply(&yes, 1);
}

void remote_protocol::stop_worker() {
    {
        std::lock_guard lock(queue_mutex_);
        waiting_listings_.clear();
    }
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void remote_protocol::wait_for_listings() {
    std::unique_lock lock(queue_mutex_);
    listings_done_.wait(lock, [&] { return !worker_running_; });
}

void remote_protocol::start_listing_worker() {
    std::unique_lock lock(queue_mutex_);
    if (waiting_listings_.size() >= max_waiting_listings) {
        lock.unlock();
        host::console::error("LIST refused: " + std::to_string(max_waiting_listings) + " listings are waiting already");
        return;
    }
    // The worker gets its own copy: the main thread may replace the setting while it runs.
    waiting_listings_.push_back(music_directory_);
    if (worker_running_) return;
    lock.unlock();
    // The last worker found the queue empty and is ending (or has ended): joining it is short.
    if (worker_.joinable()) worker_.join();
    lock.lock();
    worker_running_ = true;
    lock.unlock();
    try {
        worker_ = std::jthread([this](std::stop_token stop) noexcept {
            raise_own_priority();
            listing_worker_entry(*this, std::move(stop));
        });
    } catch (const std::system_error&) {
        // No thread: the command has no effect, and the next "LIST" starts afresh.
        lock.lock();
        waiting_listings_.clear();
        worker_running_ = false;
        lock.unlock();
        listings_done_.notify_all();
        host::console::error("Could not start the listing worker");
    }
}

int remote_protocol::listing_worker_entry(remote_protocol& protocol, std::stop_token stop) noexcept {
    // Ends with worker_running_ false, set under the same hold of the queue lock that finds the
    // queue empty, so that a "LIST" queued at that moment starts a new worker instead of waiting.
    const auto next_listing = [&](std::string& folders) {
        std::lock_guard lock(protocol.queue_mutex_);
        if (stop.stop_requested()) protocol.waiting_listings_.clear();
        if (protocol.waiting_listings_.empty()) {
            protocol.worker_running_ = false;
            return false;
        }
        folders = std::move(protocol.waiting_listings_.front());
        protocol.waiting_listings_.pop_front();
        return true;
    };
    std::string folders;
    try {
        while (next_listing(folders)) protocol.send_music_listing(folders, stop);
    } catch (const std::exception& e) {
        host::console::error(std::string("The listing worker stopped: ") + e.what());
    } catch (...) {
        host::console::error("The listing worker stopped on an unknown error");
    }
    {
        std::lock_guard lock(protocol.queue_mutex_);
        if (protocol.worker_running_) protocol.waiting_listings_.clear();
        protocol.worker_running_ = false;
    }
    protocol.listings_done_.notify_all();
    return 0;
}

}  // namespace pelorine
