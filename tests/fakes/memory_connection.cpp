/*
 * Plays the far end of a link from memory. Test threads queue input and read back what was
 * written, while the code under test calls the connection methods. Writes and sends both end in
 * record, which keeps the bytes as a chunk and can hold or delay the caller. Input is tracked by
 * two running totals, bytes fed and bytes consumed, and the stops are offsets on that same scale.
 * One mutex guards all the state, and one condition variable serves both the held senders and the
 * test waiting for them.
 */
#include "tests/fakes/memory_connection.h"

#include <algorithm>
#include <thread>

#include "protocol/message_buffer.h"

namespace fakes {

std::uint32_t code_of(std::string_view letters) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4 && i < letters.size(); ++i)
        code |= static_cast<std::uint32_t>(static_cast<unsigned char>(letters[i])) << (8 * i);
    return code;
}

void memory_connection::feed(const bytes& data) {
    std::lock_guard lock(mutex_);
    input_.insert(input_.end(), data.begin(), data.end());
    fed_ += data.size();
}

void memory_connection::feed_chunk(const bytes& data) {
    std::lock_guard lock(mutex_);
    // A stop before the chunk keeps a read of earlier bytes from running into it. After feed of 3
    // bytes and feed_chunk of 5, the stops are 3 and 8, so reads of 10 return 3, then 5.
    if (stops_.empty() || stops_.back() != fed_) stops_.push_back(fed_);
    input_.insert(input_.end(), data.begin(), data.end());
    fed_ += data.size();
    stops_.push_back(fed_);
}

std::size_t memory_connection::pending() const {
    std::lock_guard lock(mutex_);
    return input_.size();
}

std::vector<std::uint32_t> memory_connection::read_lengths() const {
    std::lock_guard lock(mutex_);
    return read_lengths_;
}

std::vector<memory_connection::chunk> memory_connection::chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
}

bytes memory_connection::output() const {
    std::lock_guard lock(mutex_);
    bytes out;
    for (const auto& c : chunks_) out.insert(out.end(), c.data.begin(), c.data.end());
    return out;
}

void memory_connection::clear_output() {
    std::lock_guard lock(mutex_);
    chunks_.clear();
}

std::uint64_t memory_connection::bytes_written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void memory_connection::keep_output(bool keep) {
    std::lock_guard lock(mutex_);
    keep_ = keep;
}

void memory_connection::set_write_delay(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void memory_connection::hold_sends(bool hold) {
    // Notified under the lock: the released sender may finish and the owner destroy this object as
    // soon as the lock is free.
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
}

bool memory_connection::wait_for_held_sends(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The sender raises held_ and notifies under the same mutex, so a send that was already
    // waiting counts too.
    return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
}

bool memory_connection::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

std::string memory_connection::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool memory_connection::connect() {
    std::lock_guard lock(mutex_);
    connected_ = true;
    return true;
}

void memory_connection::disconnect() {
    std::lock_guard lock(mutex_);
    connected_ = false;
}

std::int32_t memory_connection::record(call kind, const void* data, std::uint32_t length) {
    std::chrono::microseconds delay;
    {
        std::unique_lock lock(mutex_);
        if (kind == call::send && hold_) {
            ++held_;
            changed_.notify_all();
            // The wait releases the mutex, so reads, feeds and the lifting of the hold go on
            // meanwhile.
            changed_.wait(lock, [&] { return !hold_; });
            --held_;
        }
        if (keep_) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            chunks_.push_back({kind, bytes(p, p + length)});
        }
        // Counted whether or not the chunk is kept, and not reset by clear_output.
        written_ += length;
        delay = delay_;
    }
    // Outside the lock, so that another thread's write can land meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return static_cast<std::int32_t>(length);
}

std::int32_t memory_connection::write(const void* data, std::uint32_t length) {
    return record(call::write, data, length);
}

std::int32_t memory_connection::send(const pelorine::message_buffer& buffer) {
    return record(call::send, buffer.data(), buffer.used());
}

std::int32_t memory_connection::read(void* data, std::uint32_t length) {
    std::lock_guard lock(mutex_);
    read_lengths_.push_back(length);
    while (!stops_.empty() && stops_.front() <= consumed_) stops_.pop_front();
    std::uint64_t n = std::min<std::uint64_t>(length, input_.size());
    // Stops at or below consumed_ are gone by now, so the difference is at least 1 and cannot
    // wrap.
    if (!stops_.empty()) n = std::min(n, stops_.front() - consumed_);
    auto* out = static_cast<std::uint8_t*>(data);
    std::copy_n(input_.begin(), n, out);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    consumed_ += n;
    return static_cast<std::int32_t>(n);
}

void memory_connection::set_port(std::string port_name) {
    std::lock_guard lock(mutex_);
    port_ = std::move(port_name);
}

}  // namespace fakes
