/*
 * Assembles bytes in storage taken from a memory resource and enlarges it on demand. The typed
 * appends go through append_bytes(), which calls grow() until the bytes fit and then advances
 * used_. A null data_ means there is no storage, after a failed allocation or release(), and
 * appends then return false.
 */
#include "protocol/message_buffer.h"

#include <cstring>
#include <limits>
#include <new>

namespace pelorine {

message_buffer::message_buffer(std::uint32_t capacity, std::pmr::memory_resource* memory) : memory_(memory) {
    try {
        // A capacity of 0 still allocates 1 byte, so that data_ is not null and the buffer can
        // grow; both deallocate calls must repeat this size.
        data_ = static_cast<std::uint8_t*>(memory_->allocate(capacity == 0 ? 1 : capacity));
        capacity_ = capacity;
    } catch (const std::bad_alloc&) {
        data_ = nullptr;
        capacity_ = 0;
    }
    clear();
}

message_buffer::~message_buffer() { release(); }

void message_buffer::clear() {
    used_ = 0;
    if (data_) std::memset(data_, 0, capacity_);
}

bool message_buffer::grow() {
    if (!data_) return false;
    // Checked before adding, since a capacity above 4294901759 would wrap round to a small one.
    if (capacity_ > std::numeric_limits<std::uint32_t>::max() - grow_step_bytes) return false;
    std::uint32_t larger = capacity_ + grow_step_bytes;
    std::uint8_t* p;
    try {
        p = static_cast<std::uint8_t*>(memory_->allocate(larger));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(p, data_, used_);
    memory_->deallocate(data_, capacity_ == 0 ? 1 : capacity_);
    data_ = p;
    capacity_ = larger;
    return true;
}

bool message_buffer::reserve(std::uint64_t total) {
    while (capacity_ < total)
        if (!grow()) return false;
    return true;
}

bool message_buffer::append_bytes(const void* bytes, std::uint32_t count) {
    if (!data_) return false;
    // An empty string_view may carry a null pointer, which must not reach memcpy.
    if (count == 0) return true;
    // Summed in 64 bits, so that a wrapped 32-bit total cannot pass for one that fits.
    while (static_cast<std::uint64_t>(used_) + count > capacity_)
        if (!grow()) return false;
    std::memcpy(data_ + used_, bytes, count);
    used_ += count;
    return true;
}

bool message_buffer::append_u8(std::uint8_t value) { return append_bytes(&value, 1); }

bool message_buffer::append_u16(std::uint16_t value) {
    // 0x1234 is stored as 0x34, 0x12; a caller that swaps it first gets 0x12, 0x34.
    std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    return append_bytes(b, 2);
}

bool message_buffer::append_u32(std::uint32_t value) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return append_bytes(b, 4);
}

bool message_buffer::append_string(std::string_view text) {
    // Tested before the cast below, which would cut a longer size to its low 32 bits.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    return append_bytes(text.data(), static_cast<std::uint32_t>(text.size()));
}

void message_buffer::release() {
    if (data_) {
        memory_->deallocate(data_, capacity_ == 0 ? 1 : capacity_);
        // Null turns the destructor's later call into a no-op after an explicit release().
        data_ = nullptr;
    }
}

}  // namespace pelorine
