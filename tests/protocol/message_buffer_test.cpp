/*
 * Exercises the growable byte buffer that replies are built in: byte order of appended values,
 * growth in steps of 65536, behaviour when memory is refused, and release. Most of the storage
 * tests hand the buffer a limited_memory, declared first so that it outlives the buffer. Its
 * counters show how often storage was obtained and how much is still held, and its limit makes a
 * chosen allocation fail. Each refusal test then compares the buffer with its state before the
 * failed call.
 */
#include "protocol/message_buffer.h"

#include <gtest/gtest.h>

#include <new>

#include "tests/protocol/protocol_fixture.h"

namespace protocol_test {
namespace {

using pelorine::message_buffer;

/// Hands out the first `allowed` allocations and refuses the rest; counts what it was asked.
class limited_memory : public std::pmr::memory_resource {
public:
    explicit limited_memory(int allowed) : allowed_(allowed) {}
    int allocations = 0;
    int refusals = 0;
    std::size_t live_bytes = 0;

private:
    // The limit is checked before anything is counted, so a refused request adds to refusals only.
    // Since allocations never falls, freeing storage gives no allowance back: with a limit of 2
    // the third request throws even if the first block was returned.
    void* do_allocate(std::size_t bytes, std::size_t align) override {
        if (allocations >= allowed_) {
            ++refusals;
            throw std::bad_alloc();
        }
        ++allocations;
        live_bytes += bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, align);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
        // Relies on being given the size that was allocated; a different one would leave
        // live_bytes off, or wrap it, as it is unsigned.
        live_bytes -= bytes;
        std::pmr::new_delete_resource()->deallocate(p, bytes, align);
    }
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

    int allowed_;
};

// With no storage and a count of 0 this gives an empty result. After release() the count stays
// while data() is null, so it must not be called then.
bytes contents(const message_buffer& b) { return bytes(b.data(), b.data() + b.used()); }

TEST(message_buffer, appends_values_least_significant_byte_first) {
    message_buffer b(16);
    EXPECT_TRUE(b.append_u8(0xAB));
    EXPECT_TRUE(b.append_u16(0x0102));
    EXPECT_TRUE(b.append_u32(300));
    // 300 is 0x0000012C, swapped 0x2C010000; low byte first that is written as 00 00 01 2C, so
    // swapping before the append yields a big-endian field.
    EXPECT_TRUE(b.append_u32(pelorine::byte_swap32(300)));
    EXPECT_TRUE(b.append_u16(pelorine::byte_swap16(0x0102)));
    EXPECT_EQ(hex(contents(b)), "AB 02 01 2C 01 00 00 00 00 01 2C 01 02");
}

TEST(message_buffer, empty_text_appends_nothing_and_succeeds) {
    message_buffer b(4);
    EXPECT_TRUE(b.append_string(""));
    EXPECT_EQ(b.used(), 0u);
    EXPECT_EQ(b.capacity(), 4u);
}

TEST(message_buffer, storage_is_zero_filled_at_construction_and_by_clear) {
    message_buffer b(32);
    for (std::uint32_t i = 0; i < b.capacity(); ++i) ASSERT_EQ(b.data()[i], 0) << i;
    b.append_string("abcdefgh");
    b.clear();
    EXPECT_EQ(b.used(), 0u);
    for (std::uint32_t i = 0; i < b.capacity(); ++i) ASSERT_EQ(b.data()[i], 0) << i;
}

struct growth_case {
    const char* name;
    std::uint32_t capacity;
    std::uint32_t already_used;
    std::uint32_t appended;
    std::uint32_t final_capacity;
    int grows;
};

void PrintTo(const growth_case& c, std::ostream* os) { *os << c.name; }

// Every final capacity is the starting one plus grows * 65536. The large text needs 7 + 200000 =
// 200007 bytes, so 65536 takes three steps to reach 262144; 131070 + 3 passes 131072 by one byte
// and costs a whole step.
const growth_case growth_cases[] = {
    {"full_8_byte_buffer_grows_by_one_step", 8, 8, 1, 65544, 1},
    {"exact_fit_does_not_grow", 8, 4, 4, 8, 0},
    {"large_text_grows_step_by_step", 65536, 7, 200000, 262144, 3},
    {"playlist_start_then_one_step", 131072, 131070, 3, 196608, 1},
};

class message_buffer_growth : public ::testing::TestWithParam<growth_case> {};

TEST_P(message_buffer_growth, grows_in_steps_of_65536_keeping_the_contents) {
    const auto& c = GetParam();
    limited_memory memory(1000);
    message_buffer b(c.capacity, &memory);
    bytes before;
    for (std::uint32_t i = 0; i < c.already_used; ++i) {
        // Neighbouring bytes of this pattern differ, so contents shifted or lost in a growth show
        // up in the comparison below.
        b.append_u8(static_cast<std::uint8_t>(i * 7));
        before.push_back(static_cast<std::uint8_t>(i * 7));
    }
    // Taken after the first storage and the filling, so the difference counts only what the text
    // append obtained.
    const int allocations_before = memory.allocations;

    EXPECT_TRUE(b.append_string(std::string(c.appended, 'z')));

    EXPECT_EQ(b.capacity(), c.final_capacity);
    EXPECT_EQ(memory.allocations - allocations_before, c.grows);
    EXPECT_EQ(b.used(), c.already_used + c.appended);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.data()));
    EXPECT_EQ(b.data()[b.used() - 1], 'z');
    // Only the current storage is held.
    EXPECT_EQ(memory.live_bytes, b.capacity());
}

INSTANTIATE_TEST_SUITE_P(cases, message_buffer_growth, ::testing::ValuesIn(growth_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(message_buffer, refused_first_storage_refuses_every_append) {
    limited_memory memory(0);
    message_buffer b(64, &memory);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.used(), 0u);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_FALSE(b.append_u8(1));
    EXPECT_FALSE(b.append_u16(1));
    EXPECT_FALSE(b.append_u32(1));
    EXPECT_FALSE(b.append_string("abc"));
    EXPECT_FALSE(b.grow());
    EXPECT_EQ(b.used(), 0u);
    // Both calls run without storage and have nothing to check but that they return.
    b.clear();
    b.release();
}

TEST(message_buffer, refused_growth_leaves_buffer_unchanged) {
    limited_memory memory(1);
    message_buffer b(8, &memory);
    ASSERT_TRUE(b.append_string("INFOACK"));

    EXPECT_FALSE(b.append_u32(0x01020304));  // 11 bytes do not fit in 8
    EXPECT_FALSE(b.append_string("long title"));
    EXPECT_FALSE(b.grow());
    EXPECT_EQ(b.capacity(), 8u);
    EXPECT_EQ(b.used(), 7u);
    EXPECT_EQ(contents(b), bytes_of("INFOACK"));
    // What still fits is appended.
    EXPECT_TRUE(b.append_u8(0x01));
    EXPECT_EQ(b.used(), 8u);
    // Shows that the failures above came from the memory resource and not from a limit of the
    // buffer.
    EXPECT_GT(memory.refusals, 0);
}

TEST(message_buffer, refused_growth_in_the_middle_of_a_large_text_writes_none_of_it) {
    limited_memory memory(2);  // the first storage and one step
    message_buffer b(65536, &memory);
    ASSERT_TRUE(b.append_string("LISTACK"));
    // 7 + 200000 bytes need three steps from 65536 and only one is granted. Nothing may be written
    // before the last step has succeeded, or part of the text would follow LISTACK.
    EXPECT_FALSE(b.append_string(std::string(200000, 'q')));
    EXPECT_EQ(b.used(), 7u);
    EXPECT_EQ(b.capacity(), 131072u);  // the step that succeeded stays
    EXPECT_EQ(contents(b), bytes_of("LISTACK"));
}

TEST(message_buffer, reserve_grows_in_steps_and_keeps_what_a_refused_step_leaves) {
    limited_memory memory(3);  // the first storage and two steps
    message_buffer b(65536, &memory);
    ASSERT_TRUE(b.append_string("LISTACK"));
    EXPECT_TRUE(b.reserve(100));  // fits already: nothing obtained
    EXPECT_EQ(b.capacity(), 65536u);
    EXPECT_TRUE(b.reserve(65537));
    EXPECT_EQ(b.capacity(), 131072u);
    EXPECT_FALSE(b.reserve(4 * 65536));  // the second step succeeds, the third is refused
    EXPECT_EQ(b.capacity(), 196608u);
    EXPECT_EQ(contents(b), bytes_of("LISTACK"));
}

TEST(message_buffer, release_frees_storage_and_keeps_the_counts) {
    limited_memory memory(10);
    message_buffer b(16, &memory);
    b.append_string("VERSACK");
    b.release();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.used(), 7u);
    EXPECT_EQ(b.capacity(), 16u);
    EXPECT_EQ(memory.live_bytes, 0u);
    // One more byte would fit the kept counts, 7 of 16, so the refusal must come from the missing
    // storage.
    EXPECT_FALSE(b.append_u8(1));
    b.release();  // a second release, and the destructor after it, free nothing twice
}

TEST(message_buffer, send_hands_only_the_used_bytes_to_the_link) {
    message_buffer b(131072);
    b.append_string("PLSTACK");
    b.append_u32(0);
    fakes::memory_connection link;
    // 7 letters and a 4-byte value make 11; the rest of the 131072 bytes of capacity must stay out
    // of the send.
    EXPECT_EQ(link.send({b.data(), b.used()}), 11);
    EXPECT_EQ(link.output(), cat({bytes_of("PLSTACK"), {0, 0, 0, 0}}));
}

}  // namespace
}  // namespace protocol_test
