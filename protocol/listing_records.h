#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace pelorine {

class message_buffer;

/// The wire records of one listing (code byte, name bytes, 0x00), in the order the scan writes
/// them. Held in blocks of pages taken from the system and handed back one by one as they are
/// copied into the reply, so that a listing never needs much more memory than its reply.
/// Owned by the thread that scans.
class listing_records {
public:
    listing_records() = default;
    ~listing_records();
    listing_records(const listing_records&) = delete;
    listing_records& operator=(const listing_records&) = delete;

    /// Appends one record and returns the offset of its code byte. Throws std::bad_alloc when no
    /// more memory can be had.
    std::uint64_t append(std::uint8_t code, std::string_view name);
    std::uint8_t code_at(std::uint64_t offset) const;
    void set_code_at(std::uint64_t offset, std::uint8_t code);

    std::uint64_t bytes() const noexcept { return bytes_; }
    std::uint64_t count() const noexcept { return count_; }

    /// Calls `f(data, size)` for each block in order, then gives the block back; the records are
    /// gone afterwards.
    template <typename F>
    void drain(F&& f) {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const std::uint64_t used = i + 1 < blocks_.size() ? block_bytes : bytes_ - i * block_bytes;
            f(blocks_[i], used);
            free_block(blocks_[i]);
            blocks_[i] = nullptr;
        }
        clear();
    }
    /// Drops every record.
    void clear() noexcept;
    /// The records, copied out; for tests and small listings.
    std::vector<std::uint8_t> copy() const;

    static constexpr std::uint64_t block_bytes = 1u << 20;

private:
    void put(const void* data, std::uint64_t size);
    static std::uint8_t* new_block();
    static void free_block(std::uint8_t* block) noexcept;

    std::vector<std::uint8_t*> blocks_;
    std::uint64_t bytes_ = 0;
    std::uint64_t count_ = 0;
};

}  // namespace pelorine
