// The documented worked examples of the language, each against the item it names. The file is
// /m/jazz/song.mp3 wherever a path is needed.

#include <gtest/gtest.h>

#include "tests/titleformat/test_item.h"

namespace pelorine::titleformat::testing {
namespace {

// One row of the table. The setup is a plain function pointer, so the lambdas in the rows must not
// capture anything.
struct example {
    std::string_view script;
    void (*values)(test_item&);
    std::string_view expected;
};

// For rows that need nothing beyond the item's default path.
void no_tags(test_item&) {}

// Some rows rest on less obvious rules. With no tags, $if2(%artist% - %title%, ...) still takes
// its first branch, since the title falls back to the file name and counts as true. $replace does
// not replace its own output: in ab, a becomes b and b becomes c, giving "bc" and not "cc". $num
// counts the sign in its width, so -123 at width 5 is "-0123". $pad fills on the right and
// $pad_right on the left: "abxxx", then "xxxab".
TEST(TitleformatExamples, EveryWorkedExampleFormatsAsDocumented) {
    const example examples[] = {
        {"[%artist% - ]%title%", [](test_item& i) { i.tag("title", "Bar"); }, "Bar"},
        {"%artist% - %title%", [](test_item& i) { i.tag("artist", "Foo").tag("title", "Bar"); }, "Foo - Bar"},
        {"%artist%", no_tags, "?"},
        {"%artist%", [](test_item& i) { i.tag("album artist", "VA"); }, "VA"},
        {"$if2(%artist% - %title%, %_filename_ext%)", no_tags, "? - song"},
        {"$if2([%artist% - ]%title%,x)", no_tags, "song"},
        {"%tracknumber%/[%discnumber%]", [](test_item& i) { i.tag("tracknumber", "5"); }, "05/"},
        {"$num(-123,5) $num(4.8,5) $num(A1,5)", no_tags, "-0123 00004 00000"},
        {"$div(7,2) $div(10,0) $mod(-7,3) $mod(5,0)", no_tags, "3 10 -1 5"},
        {"$add(c3po,1,2)", no_tags, "3"},
        {"[$add(%rating%,1)]", no_tags, ""},
        {"[$add(%rating%,1)]", [](test_item& i) { i.tag("rating", "4"); }, "5"},
        {"$left(abc123,3)$cut(abc123,0)|$left(abc123,-1)", no_tags, "abc|abc123"},
        {"$substr(blah,1,2) $strchr(abca,a) $strrchr(abca,a)", no_tags, "bl 1 4"},
        {"$replace(ab,a,b,b,c)", no_tags, "bc"},
        {"$caps(blah BLAH)/$caps2(blah BLAH)", no_tags, "Blah Blah/Blah BLAH"},
        {"$pad(ab,5,x)$pad_right(ab,5,x)$padcut(abcdef,3)", no_tags, "abxxxxxxababc"},
        {"$meta_sep(artist,', ',', and ') $meta(artist,1) $meta_num(artist)",
         [](test_item& i) {
             // Three separate values of one tag. $meta counts them from 0, so index 1 is "She".
             i.tag("artist", {"He", "She", "It"});
         },
         "He, She, and It She 3"},
        {"$puts(x,blah)$get(x)$get(X)", no_tags, "blahblah"},
        {"'%'artist'%' it''s '['ok']'", no_tags, "%artist% it's [ok]"},
        {"$swapprefix(The Prodigy)/$stripprefix(The Prodigy)", no_tags, "Prodigy, The/Prodigy"},
        {"$directory(%path%) $directory(%path%,2) $directory_path(%path%)", no_tags, "jazz m /m/jazz"},
        {"$select(2,a,b,c)$select(5,a,b)", no_tags, "b"},
        {"$ifgreater(10,9,y,n)$ifequal(05,5,e,n)$iflonger(abcd,3,L,S)", no_tags, "yeL"},
        {"$rot13(foobar2000) $len(h\u00e9llo) $repeat(ab,3)", no_tags, "sbbone2000 5 ababab"},
        {"%album artist% - %title%[ '//' %track artist%]",
         [](test_item& i) { i.tag("album artist", "VA").tag("artist", "X").tag("title", "T"); }, "VA - T // X"},
    };
    for (const example& e : examples) {
        // A new item for each row keeps the tags of one example out of the next.
        test_item item;
        e.values(item);
        // Streams the script into the failure message, since all rows share this one line.
        EXPECT_EQ(format(e.script, item.context), e.expected) << e.script;
    }
}

}  // namespace
}  // namespace pelorine::titleformat::testing
