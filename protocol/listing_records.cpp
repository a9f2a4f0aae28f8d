/*
 * Stores listing records back to back in blocks of 1048576 bytes, addressed by one running offset.
 * append() writes a record through put(), which maps blocks as they are needed, and returns an
 * offset that code_at() and set_code_at() split into block and position. Offsets hold until
 * clear() or drain(), because a mapped block never moves.
 */
#include "protocol/listing_records.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace pelorine {

listing_records::~listing_records() { clear(); }

void listing_records::clear() noexcept {
    // Slots can be null here: drain() nulls each one as it gives the block back.
    for (std::uint8_t* b : blocks_)
        if (b) free_block(b);
    blocks_.clear();
    bytes_ = 0;
    count_ = 0;
}

// Pages straight from the system rather than from malloc: malloc keeps freed blocks of this size
// for reuse, so handing them back while the reply fills would not lower the peak.
std::uint8_t* listing_records::new_block() {
    void* p = ::mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
}

void listing_records::free_block(std::uint8_t* block) noexcept { ::munmap(block, block_bytes); }

void listing_records::put(const void* data, std::uint64_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const std::uint64_t in_block = bytes_ % block_bytes;
        if (in_block == 0 && bytes_ / block_bytes == blocks_.size()) {
            // Room for the pointer comes first, so that push_back cannot throw once the block is
            // mapped and leave it without an owner.
            blocks_.reserve(blocks_.size() + 1);
            blocks_.push_back(new_block());
        }
        // A record may cross blocks: with bytes_ at 1048570, 10 bytes go as 6 and then as 4 in a
        // new block.
        const std::uint64_t n = std::min(size, block_bytes - in_block);
        std::memcpy(blocks_[bytes_ / block_bytes] + in_block, from, n);
        from += n;
        size -= n;
        bytes_ += n;
    }
}

std::uint64_t listing_records::append(std::uint8_t code, std::string_view name) {
    const std::uint64_t at = bytes_;
    const std::uint8_t end = 0;
    put(&code, 1);
    put(name.data(), name.size());
    put(&end, 1);
    ++count_;
    return at;
}

std::uint8_t listing_records::code_at(std::uint64_t offset) const {
    return blocks_[offset / block_bytes][offset % block_bytes];
}

void listing_records::set_code_at(std::uint64_t offset, std::uint8_t code) {
    blocks_[offset / block_bytes][offset % block_bytes] = code;
}

std::vector<std::uint8_t> listing_records::copy() const {
    std::vector<std::uint8_t> out;
    out.reserve(bytes_);
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        // Every block but the last is full; with bytes_ at 1048580 the second one contributes 4
        // bytes.
        const std::uint64_t used = i + 1 < blocks_.size() ? block_bytes : bytes_ - i * block_bytes;
        out.insert(out.end(), blocks_[i], blocks_[i] + used);
    }
    return out;
}

}  // namespace pelorine
