// String, case and search functions: lengths and positions count characters, not bytes.

#include <gtest/gtest.h>

#include "tests/titleformat/test_item.h"

namespace pelorine::titleformat::testing {
namespace {

// Each test runs a table of scripts against one item filled by tag_standard and compares text and
// truth packed as "text|T" or "text|F". Scripts of plain text show the text result. Those built on
// %title% ("T") or %album% ("Al") show that a tag's truth passes through the function, even when
// nothing is left of its text. Comparing and searching functions set the truth from their own
// result instead.
class TitleformatTextFunctions : public ::testing::Test {
protected:
    TitleformatTextFunctions() { tag_standard(item); }
    test_item item;
};

TEST_F(TitleformatTextFunctions, CuttingAndInserting) {
    // Positions in $substr start at 1 and include the end: 2 to 3 of "héllo" is "él", a start of 0
    // counts as 1, and an end past the text stops at its last character. $insert takes the number
    // of characters to leave in front, so 2 lands after the two-byte "é". A negative $cut count
    // keeps the whole text.
    expect_with_truth(
        {
            {"$left(h\u00e9llo,2)", "h\u00e9|F"},
            {"$left(abc,5)$cut(abc,-3)", "abcabc|F"},
            {"$left(%title%,0)", "|T"},
            {"$right(abc123,3)", "123|F"},
            {"$right(h\u00e9llo,4)", "\u00e9llo|F"},
            {"$right(abc,0)$right(abc,-1)$right(abc,9)", "abcabc|F"},
            {"$right(%album%,1)", "l|T"},
            {"$substr(h\u00e9llo,2,3)", "\u00e9l|F"},
            {"$substr(abc,0,2)$substr(abc,2,10)", "abbc|F"},
            {"$substr(abc,3,2)", "|F"},
            {"$insert(abc,X,1)$insert(abc,X,0)$insert(abc,X,9)", "aXbcXabcabcX|F"},
            {"$insert(h\u00e9llo,X,2)", "h\u00e9Xllo|F"},
            {"$insert(%album%,x,1)", "Axl|T"},
            {"$fix_eol(ab$crlf()cd)", "ab (...)|F"},
            {"$fix_eol(ab$char(10)cd,~)", "ab~|F"},
            {"$fix_eol(abcd)", "abcd|F"},
            {"$trim(  a b \t)", "a b|F"},
        },
        item.context);
}

TEST_F(TitleformatTextFunctions, LengthsAndComparisons) {
    // The "51" is two results: 5 for "héllo" and 1 for '', which stands for one quote character.
    // $len2 counts East Asian wide characters as two, so two Hangul syllables and "a" give 5. On
    // equal length the earlier argument wins. $longer gives its answer as truth alone, with no
    // text.
    expect_with_truth(
        {
            {"$len(h\u00e9llo)$len('')", "51|F"},
            {"$len(%title%)", "1|T"},
            {"$len2(abc) $len2(\u65e5\u672c) $len2(\uff41) $len2(\u00e9) $len2(\ud55c\uae00a)", "3 4 2 1 5|F"},
            {"$longer(abc,ab)", "|T"},
            {"$longer(ab,abc)", "|F"},
            {"$longer(h\u00e9\u00e9,abc)", "|F"},
            {"$longest(ab,abc,xyz)", "abc|F"},
            {"$longest(a,%album%)", "Al|T"},
            {"$shortest(abc,ab,xy)", "ab|F"},
            {"$shortest(%album%,ab)", "Al|T"},
            {"$strcmp(abc,abc)", "1|T"},
            {"$strcmp(abc,ABC)", "|F"},
            {"$stricmp(abc,ABC)", "1|T"},
            {"$stricmp(\u00c9t\u00e9,\u00e9T\u00c9)", "1|T"},
            {"$stricmp(ab,abc)", "|F"},
        },
        item.context);
}

TEST_F(TitleformatTextFunctions, Case) {
    // $abbr with a number shortens only longer text: "Abc Def" has 7 characters, so 10 keeps it
    // and 3 gives "AD". $caps lowers the rest of each word, $caps2 leaves it. The literals with
    // \xff are split because a following "b" or "B" would be read as another hex digit.
    expect_with_truth(
        {
            {"$abbr(This is a Long Title)", "TiaLT|F"},
            // Parentheses are left out, so "(12-inch" begins with a digit; "[needs" stays whole.
            {"$abbr('This is a Long Title (12-inch version) [needs tags]')", "TiaLT1v[needst|F"},
            {"$abbr(Abc Def,10)$abbr(Abc Def,3)", "Abc DefAD|F"},
            {"$abbr(\u00c9lan vital)", "\u00c9v|F"},
            {"$abbr(%album%)", "A|T"},
            {"$caps(hELLO wORLD)", "Hello World|F"},
            {"$caps(\u00e9lan VITAL)", "\u00c9lan Vital|F"},
            {"$caps((live) at 1st)", "(Live) At 1st|F"},
            {"$caps2(hELLO wORLD)", "HELLO WORLD|F"},
            {"$lower(\u00c0B \u0416)", "\u00e0b \u0436|F"},
            {"$upper(stra\u00dfe \u0436\u0443\u043a)", "STRA\u00dfE \u0416\u0423\u041a|F"},
            {"$upper(%album%)", "AL|T"},
            {"$rot13(Hello) $rot13(h\u00e9llo)", "Uryyb u\u00e9yyb|F"},
            // Bytes that are not UTF-8 pass through unchanged.
            {"$upper(a\xff"
             "b)$caps(\xc3x)",
             "A\xff"
             "B\xc3X|F"},
        },
        item.context);
}

TEST_F(TitleformatTextFunctions, SearchAndReplace) {
    // An empty search text matches nothing, and a last search text without a replacement is
    // ignored. Positions start at 1, so 0 with false means not found. A prefix counts only with a
    // space and more text after it, and prefixes given as arguments replace the default ones: with
    // only "Les" listed, "The Who" stays.
    expect_with_truth(
        {
            {"$replace(aaa,a,b)", "bbb|F"},
            {"$replace(abc,,x)", "abc|F"},
            {"$replace(abcabc,bc,X)", "aXaX|F"},
            // One pass: a replacement is never replaced again, and the first matching pair wins.
            {"$replace(ab,a,b,b,a)", "ba|F"},
            {"$replace(abc,ab,1,a,2)", "1c|F"},
            {"$replace(abc,a,1,b)", "1bc|F"},
            {"$replace(h\u00e9llo,\u00e9,e)", "hello|F"},
            // More pairs than are kept on the stack.
            {"$replace(abcdefghijk,a,A,b,B,c,C,d,D,e,E,f,F,g,G,h,H,i,I,j,J,k,K)", "ABCDEFGHIJK|F"},
            {"$replace(%album%,l,L)", "AL|T"},
            {"$strchr(h\u00e9llo,l)", "3|T"},
            {"$strrchr(h\u00e9llo,l)", "4|T"},
            {"$strchr(abc,bc)", "2|T"},
            {"$strchr(abc,z)", "0|F"},
            {"$strchr(abc,)", "0|F"},
            {"$strstr(h\u00e9llo,llo)", "3|T"},
            {"$strstr(abc,zz)", "0|F"},
            {"$strstr(abc,)", "0|F"},
            {"$stripprefix(A Tribe)|$stripprefix(the beatles)", "Tribe|beatles|F"},
            {"$stripprefix(Theatre)|$stripprefix(The)|$stripprefix(The )", "Theatre|The|The |F"},
            {"$stripprefix(Les Rita,Les,Die)|$stripprefix(The Who,Les)", "Rita|The Who|F"},
            {"$swapprefix(A Tribe)|$swapprefix(the beatles)|$swapprefix(Die Ärzte,Die)",
             "Tribe, A|beatles, the|Ärzte, Die|F"},
            {"$swapprefix(%album%)", "Al|T"},
        },
        item.context);
}

}  // namespace
}  // namespace pelorine::titleformat::testing
