#include "protocol/remote_protocol.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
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

remote_protocol::~remote_protocol() { join_worker(); }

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
    if (!active) join_worker();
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

void remote_protocol::join_worker() {
    if (worker_.joinable()) worker_.join();
}

void remote_protocol::start_listing_worker() {
    join_worker();
    // The worker gets its own copy: the main thread may replace the setting while it runs.
    std::string folders = music_directory_;
    try {
        worker_ = std::thread([this, folders = std::move(folders)]() mutable noexcept {
            raise_own_priority();
            listing_worker_entry(*this, std::move(folders));
        });
    } catch (const std::system_error&) {
        // No thread: the command has no effect, and the next "LIST" has nothing to wait for.
    }
}

int remote_protocol::listing_worker_entry(remote_protocol& protocol, std::string music_directory) noexcept {
    try {
        protocol.send_music_listing(music_directory);
    } catch (...) {
        // Nothing may leave a thread's entry; send_music_listing already answers what it can.
    }
    return 0;
}

}  // namespace pelorine
