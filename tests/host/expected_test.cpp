#include "host/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A failure is a failure even when its reason came out empty (an SQLite message that was cleared),
// and a value that is itself false (an empty pointer, zero) is still a value.
TEST(expected, tells_a_value_from_a_failure_whatever_either_holds) {
    host::expected<> done;
    EXPECT_TRUE(done);
    EXPECT_TRUE(done.error().empty());
    host::expected<> refused = host::unexpected("");
    EXPECT_FALSE(refused);

    host::expected<std::unique_ptr<int>> empty_pointer = std::unique_ptr<int>();
    ASSERT_TRUE(empty_pointer);
    EXPECT_EQ(*empty_pointer, nullptr);
    host::expected<int> zero = 0;
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, 0);

    host::expected<std::string> failed = host::unexpected("no such file");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no such file");
    // Move-only values come out whole.
    host::expected<std::unique_ptr<int>> owned = std::make_unique<int>(7);
    auto taken = std::move(*owned);
    EXPECT_EQ(*taken, 7);
}

}  // namespace
