/*
 * Checks that GUID text parses, prints and compares consistently, and that malformed text is
 * refused.
 */
#include "host/guid.h"

#include <gtest/gtest.h>

namespace {

TEST(guid, literal_parse_and_text_agree) {
    constexpr auto g = host::guid::make("{3A288ADA-2D70-419F-9A23-117590C800A9}");
    static_assert(g.data1 == 0x3A288ADA && g.data2 == 0x2D70 && g.data3 == 0x419F);
    EXPECT_EQ(g.to_string(), "{3A288ADA-2D70-419F-9A23-117590C800A9}");
    // Braces are optional and lower case is accepted.
    EXPECT_EQ(host::guid::parse("3a288ada-2d70-419f-9a23-117590c800a9"), g);
    EXPECT_EQ(host::guid::parse(g.to_string()), g);
}

TEST(guid, malformed_text_is_refused) {
    // Empty, braces alone, a digit short, a plus for a hyphen, a non-hex letter.
    for (auto text : {"", "{}", "{3A288ADA-2D70-419F-9A23-117590C800A}", "{3A288ADA-2D70-419F-9A23+117590C800A9}",
                      "{3A288ADA-2D70-419F-9A23-117590C800AG}"})
        EXPECT_FALSE(host::guid::parse(text)) << text;
}

}  // namespace
