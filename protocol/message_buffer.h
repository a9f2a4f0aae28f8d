#pragma once

#include <cstdint>
#include <memory_resource>
#include <string_view>

namespace pelorine {

/// The growable byte buffer in which one reply is assembled before it goes to the link in one
/// piece. Values are appended in host order (least significant byte first); builders reverse 16-
/// and 32-bit values before appending them. Grows in steps of 65536 bytes; an append that cannot be
/// made fits leaves the buffer unchanged. Owned by the thread of the builder that made it.
class message_buffer {
public:
    static constexpr std::uint32_t grow_step_bytes = 65536;

    /// Obtains `capacity` bytes from `memory` and zero-fills them. When the storage cannot be
    /// obtained the buffer has no storage and refuses every append.
    explicit message_buffer(std::uint32_t capacity,
                            std::pmr::memory_resource* memory = std::pmr::new_delete_resource());
    ~message_buffer();
    message_buffer(const message_buffer&) = delete;
    message_buffer& operator=(const message_buffer&) = delete;

    /// used = 0 and every byte of the storage zero.
    void clear();
    /// Enlarges the storage by grow_step_bytes, keeping its contents; false (nothing changed) when
    /// the larger storage cannot be obtained.
    bool grow();
    /// Grows, step by step, until the storage holds at least `total` bytes. Called while the
    /// buffer holds only a few bytes, each step copies almost nothing, where growing during the
    /// appends would copy the whole reply again at every step. False when a step fails (what
    /// was obtained stays).
    bool reserve(std::uint64_t total);

    bool append_u8(std::uint8_t value);
    bool append_u16(std::uint16_t value);
    bool append_u32(std::uint32_t value);
    bool append_string(std::string_view text);

    /// Frees the storage; used and capacity stay as they were.
    void release();

    const std::uint8_t* data() const noexcept { return data_; }
    std::uint32_t used() const noexcept { return used_; }
    std::uint32_t capacity() const noexcept { return capacity_; }

private:
    bool append_bytes(const void* bytes, std::uint32_t count);

    std::uint8_t* data_ = nullptr;
    std::uint32_t used_ = 0;
    std::uint32_t capacity_ = 0;
    std::pmr::memory_resource* memory_;
};

/// 16- and 32-bit values in the opposite byte order, for the big-endian wire.
constexpr std::uint16_t byte_swap16(std::uint16_t v) { return static_cast<std::uint16_t>(v << 8 | v >> 8); }
constexpr std::uint32_t byte_swap32(std::uint32_t v) {
    return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}

}  // namespace pelorine
