// The QR code of the phone's address: its size follows the text's length, its drawings (SVG and
// terminal) hold every module, and a text too long for any code gives none.

#include "player/web/qr_code.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pelorine::player::web::make_qr;
using pelorine::player::web::qr_svg;
using pelorine::player::web::qr_terminal_lines;

TEST(qr_code, size_drawings_and_limits) {
    struct row {
        std::string text;
        int size;  // modules a side: 17 + 4 * version
    };
    const row rows[] = {
        {"http://a", 21},
        {"http://192.168.1.5:8780/?token=0123456789abcdef0123456789abcdef", 37},
        {std::string(1000, 'x'), 121},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text.size());
        auto code = make_qr(r.text);
        ASSERT_TRUE(code);
        EXPECT_EQ(code->size, r.size);
        // The three finder patterns: dark corners, light inside their ring.
        for (auto [x, y] : {std::pair{0, 0}, std::pair{r.size - 1, 0}, std::pair{0, r.size - 1}})
            EXPECT_TRUE(code->at(x, y));
        EXPECT_FALSE(code->at(1, 1));
        EXPECT_TRUE(code->at(3, 3));
        EXPECT_FALSE(code->at(-1, 0));

        int dark = 0;
        for (bool d : code->dark) dark += d;
        const auto svg = qr_svg(*code);
        int squares = 0;
        for (auto at = svg.find("h1v1h-1z"); at != std::string::npos; at = svg.find("h1v1h-1z", at + 1)) ++squares;
        EXPECT_EQ(squares, dark) << "one square a dark module";
        const auto side = std::to_string(r.size + 8);
        EXPECT_NE(svg.find("viewBox=\"0 0 " + side + " " + side + "\""), std::string::npos) << "a quiet zone of 4";

        // Two rows a line, with a quiet zone of 2 around.
        EXPECT_EQ(qr_terminal_lines(*code).size(), static_cast<std::size_t>((r.size + 4 + 1) / 2));
    }
    EXPECT_FALSE(make_qr(std::string(4000, 'x'))) << "more than the largest code holds";
}

}  // namespace
