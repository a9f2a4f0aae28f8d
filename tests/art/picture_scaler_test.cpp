#include "player/art/picture_scaler.h"

#include <gtest/gtest.h>

#include "tests/support/art_files.h"

namespace pelorine::player::art {
namespace {

using test_support::picture_size;

TEST(PictureScaler, SmallPicturesAreServedAsTheyAre) {
    for (const auto& bytes :
         {test_support::jpeg_picture(300, 300, 0x123456), test_support::png_picture(64, 32, 0xabcdef)}) {
        auto p = page_picture(bytes);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->bytes, bytes);
        EXPECT_EQ(p->type, bytes[0] == '\xFF' ? "image/jpeg" : "image/png");
        EXPECT_EQ(p->etag.size(), 16u);
        EXPECT_EQ(page_picture(bytes)->etag, p->etag);
    }
}

// Large in pixels or in bytes: a JPEG whose longest side is the page's, in the picture's shape,
// and of the picture's colour.
TEST(PictureScaler, LargePicturesBecomeAJpegOfThePagesSize) {
    struct row {
        std::string bytes;
        std::pair<unsigned, unsigned> size;
    };
    const row rows[] = {
        {test_support::jpeg_picture(3000, 2000, 0x3366cc), {600, 400}},
        {test_support::jpeg_picture(500, 4000, 0x3366cc), {75, 600}},
        {test_support::png_picture(1800, 1800, 0x3366cc), {600, 600}},
        {test_support::jpeg_picture(2400, 2400, 0x3366cc, 90, true), {600, 600}},
        // Small in pixels but heavy: re-encoded at its own size.
        {test_support::jpeg_picture(1000, 1000, 0x3366cc, 100) + std::string(600 * 1024, '\0'), {600, 600}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.size.first) + "x" + std::to_string(r.size.second));
        auto p = page_picture(r.bytes);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->type, "image/jpeg");
        EXPECT_EQ(picture_size(p->bytes), r.size);
        EXPECT_LT(p->bytes.size(), r.bytes.size());
    }
}

TEST(PictureScaler, BrokenPicturesAreNone) {
    const auto jpeg = test_support::jpeg_picture(800, 800, 0x808080);
    const auto png = test_support::png_picture(800, 800, 0x808080);
    // A PNG header that claims 100000 x 100000 pixels: refused before anything is decoded.
    auto huge = test_support::png_picture(1, 1, 0);
    for (int i = 0; i < 4; ++i) huge[16 + i] = huge[20 + i] = "\x00\x01\x86\xa0"[i];
    const std::string rows[] = {
        jpeg.substr(0, jpeg.size() / 2),
        png.substr(0, png.size() / 2),
        "\xFF\xD8\xFF" + std::string(4000, 'x'),
        "\x89PNG\r\n\x1A\n" + std::string(4000, 'x'),
        "not a picture",
        "",
        huge,
    };
    for (const auto& bytes : rows) {
        SCOPED_TRACE(bytes.size());
        EXPECT_FALSE(page_picture(bytes));
    }
}

// A progressive JPEG is decoded from all its coefficients at once: one too large for the decoder's
// memory bound is refused rather than taking it.
TEST(PictureScaler, AProgressiveJpegBeyondTheMemoryBoundIsNone) {
    EXPECT_FALSE(page_picture(test_support::jpeg_picture(8000, 8000, 0x3366cc, 50, true)));
    // Beyond the page's size but within the bound: sized down.
    auto p = page_picture(test_support::jpeg_picture(4000, 3000, 0x3366cc, 50, true));
    ASSERT_TRUE(p);
    EXPECT_EQ(test_support::picture_size(p->bytes), std::make_pair(600u, 450u));
}

}  // namespace
}  // namespace pelorine::player::art
