// How pieces evaluate to text and truth, and how script text is read: quotes, comments, line
// breaks, the characters that are special only inside arguments, and malformed scripts.

#include <gtest/gtest.h>

#include <string>

#include "tests/titleformat/test_item.h"

namespace pelorine::titleformat::testing {
namespace {

class TitleformatSyntax : public ::testing::Test {
protected:
    TitleformatSyntax() { item.tag("artist", "Foo").tag("title", "Bar").tag("empty", ""); }
    test_item item;
};

TEST_F(TitleformatSyntax, PiecesYieldTextAndTruth) {
    expect_with_truth(
        {
            {"abc", "abc|F"},
            {"%artist%", "Foo|T"},
            {"%nosuch%", "?|F"},
            {"a%artist%", "aFoo|T"},
            {"a%nosuch%", "a?|F"},
            {"%nosuch%%artist%", "?Foo|T"},
            {"[%artist%]", "Foo|T"},
            {"[x%nosuch%]", "|F"},
            {"[x]", "|F"},
            // An empty tag is "" and false, not "?".
            {"%empty%", "|F"},
            {"[x%empty%]", "|F"},
            // Plain text is false, even when it reads as a number.
            {"$if(0,T,F)", "F|F"},
            {"$if('0',T,F)", "F|F"},
            {"$if(1,T,F)", "F|F"},
            {"$if(%artist%,T,F)", "T|F"},
            {"$if(%artist%,%title%,F)", "Bar|T"},
        },
        item.context);
}

TEST_F(TitleformatSyntax, SectionsNest) {
    EXPECT_EQ(format("[[%discnumber%]a]", item.context), "");
    item.tag("discnumber", "1");
    EXPECT_EQ(format("[[%discnumber%]a]", item.context), "1a");
    EXPECT_EQ(format("[%artist%[ (%nosuch%)] - ]%title%", item.context), "Foo - Bar");
}

TEST_F(TitleformatSyntax, TextUsedAsNumberTakesTheLeadingInteger) {
    expect_with_truth(
        {
            {"$add(c3po,0)", "0|F"},
            {"$add(4.8,0)", "4|F"},
            {"$add(-12,0)", "-12|F"},
            {"$add(- 12,0)", "0|F"},
            {"$add(?,0)", "0|F"},
            {"$add(  7x,0)", "7|F"},
            {"$add(+5,0)", "5|F"},
            {"$add(,0)", "0|F"},
            // 64-bit, saturating on overflow.
            {"$add(9223372036854775807,0)", "9223372036854775807|F"},
            {"$add(99999999999999999999999,0)", "9223372036854775807|F"},
            {"$add(-99999999999999999999999,0)", "-9223372036854775808|F"},
        },
        item.context);
}

TEST_F(TitleformatSyntax, BranchesNotTakenAreNotEvaluated) {
    expect_with_truth(
        {
            {"$if(%artist%,a,$puts(x,1))$get(x)", "a|F"},
            {"$if(%nosuch%,$puts(x,1),b)$get(x)", "b|F"},
            {"$if2(%artist%,$puts(x,1))$get(x)", "Foo|T"},
            {"$if3(%artist%,$puts(x,1),$puts(x,2))$get(x)", "Foo|T"},
            {"$ifequal(1,1,a,$puts(x,1))$get(x)", "a|F"},
            {"$ifgreater(1,2,$puts(x,1),b)$get(x)", "b|F"},
            {"$iflonger(ab,1,a,$puts(x,1))$get(x)", "a|F"},
            {"$select(1,a,$puts(x,1))$get(x)", "a|F"},
            // The first argument of $if2 is evaluated once: a second run would count to 2.
            {"$if2($put(n,$add($get(n),1))%artist%,x)$get(n)", "1Foo1|T"},
        },
        item.context);
}

TEST_F(TitleformatSyntax, CallsAndFields) {
    expect_with_truth(
        {
            // Names of functions and fields ignore case; field names may hold spaces.
            {"$UPPER(ab)$Len(abc)", "AB3|F"},
            {"%ARTIST%", "Foo|T"},
            // No white space between '$', the name and '(': otherwise it is text.
            {"$ upper(a)", "$ upper(a)|F"},
            {"$upper (a)", "$upper (a)|F"},
            {"$", "$|F"},
            {"$$x", "$$x|F"},
            // Arguments are not trimmed; () is no arguments, ( ) is one.
            {"$len( ab )", "4|F"},
            {"$crlf()", "\r\n|F"},
            {"$crlf( )", "[WRONG ARGUMENT COUNT FOR $crlf]|F"},
            {"$left(abc)", "[WRONG ARGUMENT COUNT FOR $left]|F"},
            {"$len(,)", "[WRONG ARGUMENT COUNT FOR $len]|F"},
            {"$nosuch(%artist%)", "[UNKNOWN FUNCTION]|F"},
            {"[$nosuch(%artist%)]", "|F"},
            // An unclosed field runs to the end of the script.
            {"x%artist", "xFoo|T"},
        },
        item.context);
}

TEST_F(TitleformatSyntax, QuotesAreOutputUnparsed) {
    expect_with_truth(
        {
            {"'%artist%'", "%artist%|F"},
            {"'[$if(,)]'", "[$if(,)]|F"},
            {"''", "'|F"},
            {"'it''s'", "it's|F"},
            {"a''b", "a'b|F"},
            {"''''", "''|F"},
            {"'abc", "abc|F"},
            {"$len('a,b)')", "4|F"},
            {"$upper('%x%')", "%X%|F"},
        },
        item.context);
}

TEST_F(TitleformatSyntax, CommaAndParenthesesAreSpecialOnlyInsideArguments) {
    expect_with_truth(
        {
            {"a,b(c)", "a,b(c)|F"},
            {"[a,b(%artist%)]", "a,b(Foo)|T"},
            // Balanced parentheses inside an argument are text, and so are commas within them.
            {"$len(a(b,c)d)", "7|F"},
            {"$if2(%nosuch%,x (live, 1999))", "x (live, 1999)|F"},
            // A section inside an argument is a sequence of its own: its commas are text.
            {"$if2([%artist%, ]x,y)", "Foo, x|T"},
            // A ']' or ')' that closes nothing is text.
            {"a]b)c", "a]b)c|F"},
            {"$len(a]b)", "3|F"},
            {"<%artist%>", "<Foo>|T"},
        },
        item.context);
}

TEST_F(TitleformatSyntax, CommentLinesAndLineBreaksAreDropped) {
    expect_with_truth(
        {
            {"// a comment\n%artist%", "Foo|T"},
            {"%artist%\r\n// - %nosuch%\r\n - %title%", "Foo - Bar|T"},
            {"//only a comment", "|F"},
            {"a\nb\r\nc\rd", "abcd|F"},
            {"$if2(%nosuch%,\n  x)", "  x|F"},
            // Only a line that begins with // is a comment.
            {"a//b", "a//b|F"},
            {" //b", " //b|F"},
            {"[ '//' %artist%]", " // Foo|T"},
            {"a$crlf()b", "a\r\nb|F"},
        },
        item.context);
}

TEST_F(TitleformatSyntax, UnclosedCallsAndSectionsCloseAtTheEnd) {
    expect_with_truth(
        {
            {"[%artist% - %title%", "Foo - Bar|T"},
            {"x[%nosuch%", "x|F"},
            {"$upper(abc", "ABC|F"},
            {"$if(%artist%,yes", "yes|F"},
            {"$upper(a[b%artist%", "ABFOO|T"},
            {"$if(", "[WRONG ARGUMENT COUNT FOR $if]|F"},
            {"[", "|F"},
            {"'", "|F"},
            {"%", "?|F"},
        },
        item.context);
}

TEST_F(TitleformatSyntax, DeepNestingIsBoundedWithoutCrashing) {
    auto nested = [](std::size_t depth, std::string_view inside) {
        return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
    };
    EXPECT_EQ(format(nested(max_nesting_depth, "%artist%"), item.context), "Foo");
    // Deeper than the limit, the nested part is dropped; the text around it stays.
    EXPECT_EQ(format(std::string("a").append(nested(max_nesting_depth + 1, "%artist%")).append("b"), item.context),
              "ab");
    EXPECT_EQ(format(std::string(200000, '['), item.context), "");
    std::string calls;
    for (int i = 0; i < 100000; ++i) calls += "$upper(";
    EXPECT_EQ(format(calls + "x", item.context), "");
}

TEST_F(TitleformatSyntax, TextIsCappedAtMaxTextBytes) {
    EXPECT_EQ(format("$repeat(ab,99999999999)", item.context).size(), max_text_bytes);
    EXPECT_EQ(format("$pad(x,999999999999,y)", item.context).size(), max_text_bytes);
    EXPECT_EQ(format("$num(1,999999999999)", item.context).size(), max_text_bytes);
    // Doubling a variable forty times stays at the cap.
    std::string doubling = "$puts(a,xx)";
    for (int i = 0; i < 40; ++i) doubling += "$puts(a,$get(a)$get(a))";
    EXPECT_EQ(format(doubling + "$len($get(a))", item.context), std::to_string(max_text_bytes));
    EXPECT_EQ(format("$replace($repeat(a,60000),a,$repeat(b,60000))", item.context).size(), max_text_bytes);
    // The cut never splits a character: 'a' and two-byte characters cannot fill it exactly.
    const std::string cut = format("a$repeat(\u00e9,40000)", item.context);
    EXPECT_EQ(cut.size(), max_text_bytes - 1);
    EXPECT_EQ(cut.substr(cut.size() - 2), "\u00e9");
}

}  // namespace
}  // namespace pelorine::titleformat::testing
