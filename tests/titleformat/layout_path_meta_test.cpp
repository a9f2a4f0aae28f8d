// Layout functions (padding, numbers, bars), path functions and the raw tag and info functions.

#include <gtest/gtest.h>

#include "tests/titleformat/test_item.h"

namespace pelorine::titleformat::testing {
namespace {

// Built anew by GoogleTest for each test, so a test may change the item without affecting the
// others.
class TitleformatOtherFunctions : public ::testing::Test {
protected:
    TitleformatOtherFunctions() { tag_standard(item); }
    test_item item;
};

// $char gives nothing for 0, negative numbers, surrogates (55296 is 0xD800) and values past the
// Unicode range (1114112 is 0x110000). The width of $hex includes the sign, so -255 at width 4 is
// "-0FF". $num and $hex never shorten a number to fit, and a negative width adds no padding.
// $roman covers 1 to 3999 and is empty outside that range.
TEST_F(TitleformatOtherFunctions, CharactersAndNumbers) {
    expect_with_truth(
        {
            {"$char(65)$char(233)$char(8364)", "A\u00e9\u20ac|F"},
            {"$char(0)$char(-1)$char(55296)$char(1114112)", "|F"},
            {"$tab()|$tab(3)|$tab(0)", "\t|\t\t\t||F"},
            {"$hex(255) $hex(255,4) $hex(-255,4) $hex(0)", "FF 00FF -0FF 0|F"},
            {"$hex(-9223372036854775808)", "-8000000000000000|F"},
            {"$hex(%tracknumber%)", "5|T"},
            {"$num(5,3) $num(12345,3) $num(-5,1) $num(7,-2)", "005 12345 -5 7|F"},
            {"$num(%tracknumber%,3)", "005|T"},
            // Extreme widths neither overflow nor truncate.
            {"$num(-123,-9223372036854775808)$hex(-1,-9223372036854775808)", "-123-1|F"},
            {"$pad(ab,-9223372036854775808)$padcut_right(ab,-9223372036854775808)", "ab|F"},
            {"$roman(1994) $roman(4) $roman(3999)", "MCMXCIV IV MMMCMXCIX|F"},
            {"$roman(0)$roman(4000)$roman(-1)", "|F"},
            {"$repeat(\u00e9,3)|$repeat(x,0)|$repeat(x,-1)", "\u00e9\u00e9\u00e9|||F"},
            {"$repeat(%album%,2)", "AlAl|T"},
        },
        item.context);
}

// $pad and $padcut fill on the right, their _right forms on the left. Just the first character of
// the fill text is used, and an empty one means a space. Widths count characters: cutting the
// accented word to 2 keeps its first two letters, which are three bytes. A negative width leaves
// $pad's text whole but makes $padcut empty.
TEST_F(TitleformatOtherFunctions, PaddingNeverTruncatesUnlessAskedTo) {
    expect_with_truth(
        {
            {"$pad(ab,1)|$pad(ab,4)|", "ab|ab  ||F"},
            {"$pad(\u00e9,3,\u00fc)|$pad_right(\u00e9,3,\u00fcx)", "\u00e9\u00fc\u00fc|\u00fc\u00fc\u00e9|F"},
            {"$pad_right(abc,2,x)|$pad(ab,4,)", "abc|ab  |F"},
            {"$padcut(abcdef,3,x)|$padcut(ab,4,x)|$padcut(h\u00e9llo,2)", "abc|abxx|h\u00e9|F"},
            {"$padcut_right(abcdef,3)|$padcut_right(ab,4,x)|$padcut(ab,-1)", "abc|xxab||F"},
            {"$pad(%album%,3,.)", "Al.|T"},
        },
        item.context);
}

// $progress draws one marker and $progress2 a filled part. Position 5 of 10 at width 10 puts the
// marker after five cells, or fills five. Positions outside the range are clamped, so 99 of 10
// sits in the last cell. A total of 0 leaves $progress2 unfilled, and a width of 0 or less prints
// nothing.
TEST_F(TitleformatOtherFunctions, ProgressBars) {
    expect_with_truth(
        {
            {"$progress(5,10,10,#,=)", "=====#====|F"},
            {"$progress(0,10,4,#,=)|$progress(10,10,4,#,=)|$progress(99,10,4,#,=)", "#===|===#|===#|F"},
            {"$progress2(5,10,10,#,=)", "#####=====|F"},
            {"$progress2(20,10,4,#,=)|$progress2(-3,10,4,#,=)|$progress2(5,0,4,#,=)", "####|====|====|F"},
            {"$progress(5,10,0,#,=)$progress2(5,10,-2,#,=)", "|F"},
            {"$progress2(%tracknumber%,10,2,#,=)", "#=|T"},
        },
        item.context);
}

// The level of $directory counts upward from the file: in /a/b/c/d.mp3 level 1 is c and level 3 is
// a. Level 0, or one past the top, is empty. An extension is looked for in the last path part
// alone, so the dot in /m/a.b/c does not count, nor does the leading dot of .hidden.
TEST_F(TitleformatOtherFunctions, PathParts) {
    expect_with_truth(
        {
            {"$directory(/a/b/c/d.mp3,3)|$directory(/a/b/c/d.mp3,4)|$directory(/a/b.mp3,0)", "a|||F"},
            {"$directory(C:\\Music\\Jazz\\x.flac)|$directory_path(C:\\Music\\x.flac)", "Jazz|C:\\Music|F"},
            {"$directory(/m\\jazz/x.mp3)|$directory(x.mp3)|$directory_path(x.mp3)", "jazz|||F"},
            {"$ext(/m/a.b/c)|$ext(song.MP3)|$ext(a.tar.gz)|$ext(/m/.hidden)", "|MP3|gz||F"},
            {"$filename(/m/a.tar.gz)|$filename(C:\\x\\y.mp3)|$filename(/m/noext)", "a.tar|y|noext|F"},
            {"$ext(%path%)|$filename(%path%)", "mp3|song|T"},
        },
        item.context);
}

// $meta(album artist) is empty here although %album artist% would fall back to the artist. The
// last argument of $meta_sep goes before the final value, giving "A & B", and a single value gets
// no separator. A missing tag makes $meta_num print nothing, not 0. $meta_test needs every named
// tag to be present.
TEST_F(TitleformatOtherFunctions, RawTagsHaveNoFallback) {
    expect_with_truth(
        {
            {"$meta(artist)", "He, She, It|T"},
            {"$meta(ARTIST,0)|$meta(artist,2)", "He|It|T"},
            {"$meta(artist,3)$meta(artist,-1)", "|F"},
            {"$meta(nosuch)", "|F"},
            {"$meta(genre)", "|F"},
            {"$meta(album artist)", "|F"},
            {"$meta_sep(artist,+)", "He+She+It|T"},
            {"$meta_sep(composer,', ',' & ')", "A & B|T"},
            {"$meta_sep(title,+,&)", "T|T"},
            {"$meta_sep(nosuch,+)", "|F"},
            {"$meta_num(artist)$meta_num(title)", "31|T"},
            {"$meta_num(nosuch)$meta_num(genre)", "|F"},
            {"$meta_test(artist,title)", "1|T"},
            {"$meta_test(artist,nosuch)", "|F"},
            {"$info(codec)|$info(BITRATE)", "MP3|320|T"},
            {"$info(nosuch)", "|F"},
            {"$channels()", "stereo|T"},
        },
        item.context);
}

TEST_F(TitleformatOtherFunctions, MetaWithoutTrackInformation) {
    // Hides the tags that the fixture has set, so $meta(artist) finds nothing.
    item.without_info();
    // These functions give empty text here, where %artist% and %channels% would print "?".
    expect_with_truth({{"$meta(artist)$meta_num(artist)$info(codec)$channels()", "|F"}}, item.context);
}

}  // namespace
}  // namespace pelorine::titleformat::testing
