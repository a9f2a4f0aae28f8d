// The QR code of the phone's address: its size follows the text's length, its drawings (SVG and
// terminal) hold every module and scan as the text they were made of, and a text too long for any
// code gives none.

#include "player/web/qr_code.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/qr_scan.h"

namespace {

using pelorine::player::web::make_qr;
using pelorine::player::web::qr_matrix;
using pelorine::player::web::qr_svg;
using pelorine::player::web::qr_terminal_lines;
using test_support::qr_rows;

/// The code's modules with a light quiet zone of `quiet` modules around, as a drawing shows them.
qr_rows rows_of(const qr_matrix& code, int quiet) {
    qr_rows rows;
    for (int y = -quiet; y < code.size + quiet; ++y) {
        std::string row;
        for (int x = -quiet; x < code.size + quiet; ++x) row += code.at(x, y) ? '#' : '.';
        rows.push_back(std::move(row));
    }
    return rows;
}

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

// Each drawing, read back module by module, is the code; and drawn as an image it scans as the
// text: the terminal's on a light or a dark terminal, the panel's as it is.
TEST(qr_code, drawings_hold_every_module_and_scan_as_their_text) {
    const std::string texts[] = {
        "http://a",
        "http://192.168.1.5:8780/?token=0123456789abcdef0123456789abcdef",
        "http://[fd00::1a2b:3c4d]:40123/?token=Zz-._~09",
        "http://10.0.0.7:8780/?token=" + std::string(400, 'k'),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto code = make_qr(text);
        ASSERT_TRUE(code);

        auto terminal = test_support::qr_rows_of_terminal(qr_terminal_lines(*code));
        ASSERT_TRUE(terminal) << "only half blocks and spaces";
        auto expected = rows_of(*code, 2);
        // An odd number of rows leaves the last line's lower half to the quiet zone.
        if (terminal->size() == expected.size() + 1) expected.push_back(std::string(expected.front().size(), '.'));
        EXPECT_EQ(*terminal, expected);
        EXPECT_EQ(test_support::scan_qr(*terminal, 4, false), text) << "on a light terminal";
        EXPECT_EQ(test_support::scan_qr(*terminal, 4, true), text) << "on a dark terminal";

        auto svg = test_support::qr_rows_of_svg(qr_svg(*code));
        ASSERT_TRUE(svg) << qr_svg(*code).substr(0, 200);
        EXPECT_EQ(*svg, rows_of(*code, 4));
        EXPECT_EQ(test_support::scan_qr(*svg, 0), text);
    }
}

}  // namespace
