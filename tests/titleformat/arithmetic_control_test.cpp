// Arithmetic, boolean and control-flow functions and variables.

#include <gtest/gtest.h>

#include "tests/titleformat/test_item.h"

namespace pelorine::titleformat::testing {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts from a freshly tagged item.
class TitleformatFunctions : public ::testing::Test {
protected:
    TitleformatFunctions() { tag_standard(item); }
    test_item item;
};

// Expected values are the text, a bar, then T or F for the truth of the result. Division truncates
// toward zero (-7 / 2 is -3) and skips a zero divisor, so $div(7,0,2) is 7 / 2 = 3. $muldiv rounds
// to the nearest integer with halves away from zero: 10 * 1 / 4 = 2.5 gives 3, and -2.5 gives -3.
// Its zero divisor yields -1. $greater prints nothing and answers through its truth; text without
// a number counts as 0.
TEST_F(TitleformatFunctions, Arithmetic) {
    expect_with_truth(
        {
            {"$add(1,2)", "3|F"},
            {"$add(7)", "7|F"},
            {"$sub(10,3,2)", "5|F"},
            {"$mul(2,3,4)", "24|F"},
            {"$div(-7,2)", "-3|F"},
            {"$div(7,0,2)", "3|F"},
            {"$mod(7,-3)", "1|F"},
            {"$mod(-7,0)", "-7|F"},
            {"$min(3,1,2)$max(3,7,2)", "17|F"},
            {"$muldiv(10,1,3)", "3|F"},
            {"$muldiv(10,1,4)", "3|F"},
            {"$muldiv(-10,1,4)", "-3|F"},
            {"$muldiv(10,-1,-4)", "3|F"},
            {"$muldiv(5,2,0)", "-1|F"},
            // Intermediate products wider than 64 bits; results saturate instead of wrapping.
            {"$muldiv(9223372036854775807,4,2)", "9223372036854775807|F"},
            {"$muldiv(9223372036854775807,2,4)", "4611686018427387904|F"},
            {"$add(9223372036854775807,1)", "9223372036854775807|F"},
            {"$sub(-9223372036854775808,1)", "-9223372036854775808|F"},
            {"$mul(-9223372036854775808,-1)", "9223372036854775807|F"},
            {"$div(-9223372036854775808,-1)", "9223372036854775807|F"},
            {"$mod(-9223372036854775808,-1)", "0|F"},
            // True when any argument was true.
            {"$add(%tracknumber%,1)", "6|T"},
            {"$add(1,%nosuch%)", "1|F"},
            {"$muldiv(%tracknumber%,2,1)", "10|T"},
            {"$greater(2,1)", "|T"},
            {"$greater(1,2)", "|F"},
            {"$greater(2,2)", "|F"},
            {"$greater(a,-1)", "|T"},
        },
        item.context);
}

// These functions print nothing, so the text before the bar is empty. Literal text is not true,
// which is why $or(%nosuch%,x) is false. $xor is true for an odd number of true arguments: two
// give F, three give T.
TEST_F(TitleformatFunctions, Boolean) {
    expect_with_truth(
        {
            {"$and(%artist%,%title%)", "|T"},
            {"$and(%artist%,%nosuch%)", "|F"},
            {"$or(%nosuch%,%artist%)", "|T"},
            {"$or(%nosuch%,x)", "|F"},
            {"$not(%nosuch%)", "|T"},
            {"$not(%artist%)", "|F"},
            {"$xor(%artist%,%title%)", "|F"},
            {"$xor(%artist%,%title%,%album%)", "|T"},
            {"$xor(%artist%,%nosuch%)", "|T"},
            {"$if($and(%artist%,$not(%nosuch%)),y,n)", "y|F"},
        },
        item.context);
}

// The condition's own truth is dropped: $if(%artist%,a) prints a literal and is false although the
// artist exists. $iflonger counts characters, not bytes: the accented sample has 3 characters in 5
// UTF-8 bytes, so it is not longer than 3. A $select index that is out of range or not a number
// gives nothing.
TEST_F(TitleformatFunctions, ControlFlowCarriesTheTruthOfTheBranchTaken) {
    expect_with_truth(
        {
            {"$if(%artist%,a)", "a|F"},
            {"$if(%nosuch%,a)", "|F"},
            {"$if(%nosuch%,a,%title%)", "T|T"},
            {"$if2(%nosuch%,%title%)", "T|T"},
            {"$if2(%album%,x)", "Al|T"},
            {"$if3(%nosuch%,%nope%,%title%,z)", "T|T"},
            {"$if3(%nosuch%,%nope%,z)", "z|F"},
            {"$if3(z)", "z|F"},
            {"$ifequal(%tracknumber%,5,%title%,n)", "T|T"},
            {"$ifequal(1,2,y,n)$ifequal(1,2,y)", "n|F"},
            {"$ifgreater(2,10,y,n)$ifgreater(-1,-2,g,n)", "ng|F"},
            {"$iflonger(h\u00e9\u00e9,3,L,S)$iflonger(h\u00e9\u00e9,2,L,S)", "SL|F"},
            {"$select(3,a,b,%title%)", "T|T"},
            {"$select(0,a,b)$select(-1,a)$select(x,a)", "|F"},
        },
        item.context);
}

// $put stores and prints, $puts just stores. $get is true when the variable holds text, even if a
// plain literal was stored, and false when it is unset or empty. Names ignore case and are
// evaluated first: $puts(%title%,v) stores under T, the title's value.
TEST_F(TitleformatFunctions, Variables) {
    expect_with_truth(
        {
            {"$put(x,abc)", "abc|F"},
            {"$put(x,%title%)", "T|T"},
            {"$puts(x,%title%)", "|F"},
            {"$puts(x,%title%)$get(x)", "T|T"},
            {"$get(nope)", "|F"},
            {"$puts(x,)$get(x)", "|F"},
            {"$puts(x,1)$puts(X,2)$get(x)", "2|T"},
            {"$get(x)$puts(x,1)$get(x)", "1|T"},
            {"$puts(%title%,v)$get(T)", "v|T"},
            {"$puts(a,1)$puts(b,2)$puts(a,3)$get(a)$get(b)", "32|T"},
        },
        item.context);
}

TEST_F(TitleformatFunctions, VariablesDoNotOutliveTheRun) {
    const auto s = compile("$get(x)$puts(x,set)$get(x)");
    EXPECT_EQ(s->format(item.context), "set");
    // Had the value survived the first run, the leading $get would print it too and the result
    // would be "setset".
    EXPECT_EQ(s->format(item.context), "set");
    // Another script must not see the variable either; the brackets vanish because $get is false.
    EXPECT_EQ(compile("[$get(x)]")->format(item.context), "");
}

}  // namespace
}  // namespace pelorine::titleformat::testing
