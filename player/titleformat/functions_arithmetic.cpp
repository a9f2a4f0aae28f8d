// Arithmetic on 64-bit signed integers, saturating instead of overflowing, and the boolean
// functions. Several arguments fold left: $sub(a,b,c) = $sub($sub(a,b),c).

#include <algorithm>
#include <cstdint>
#include <limits>

#include "player/titleformat/functions.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

using i64 = std::int64_t;
__extension__ typedef __int128 i128;  // products of two 64-bit values
constexpr i64 i64_min = std::numeric_limits<i64>::min();
constexpr i64 i64_max = std::numeric_limits<i64>::max();

// The operations work in 128 bits and clamp here, so i64_max + 1 stays i64_max instead of
// wrapping.
i64 saturate(i128 v) { return v > i64_max ? i64_max : v < i64_min ? i64_min : static_cast<i64>(v); }

i64 add(i64 a, i64 b) { return saturate(static_cast<i128>(a) + b); }
i64 sub(i64 a, i64 b) { return saturate(static_cast<i128>(a) - b); }
i64 mul(i64 a, i64 b) { return saturate(static_cast<i128>(a) * b); }
// Division by zero leaves a unchanged; the quotient truncates toward zero, the remainder takes
// the sign of a.
i64 div(i64 a, i64 b) { return b == 0 ? a : saturate(static_cast<i128>(a) / b); }
// -1 is handled apart because i64_min % -1 overflows; the remainder is 0 for any a.
i64 mod(i64 a, i64 b) { return b == 0 ? a : b == -1 ? 0 : a % b; }
i64 min(i64 a, i64 b) { return std::min(a, b); }
i64 max(i64 a, i64 b) { return std::max(a, b); }

// The first argument seeds the result, so $sub(10,3,2) goes 10, 7, 5 and a single argument comes
// back as its own number. Clamping happens at each step, and later arguments work on the clamped
// value. The result is true when any argument was.
template <i64 (*op)(i64, i64)>
bool fold(const call_args& args, std::string& out) {
    bool truth = false;
    i64 acc = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        arg_value v(args, i);
        truth |= v.truth();
        acc = i == 0 ? v.number() : op(acc, v.number());
    }
    append_number(out, acc);
    return truth;
}

// a*b/c rounded to nearest, halves away from zero; the product cannot overflow in 128 bits.
bool muldiv(const call_args& args, std::string& out) {
    arg_value a(args, 0), b(args, 1), c(args, 2);
    const i128 product = static_cast<i128>(a.number()) * b.number();
    const i128 divisor = c.number();
    if (divisor == 0) {
        out += "-1";
    } else {
        i128 q = product / divisor;
        const i128 r = product % divisor;
        const i128 abs_r = r < 0 ? -r : r, abs_d = divisor < 0 ? -divisor : divisor;
        // 7*1/2 gives q 3 and r 1; twice 1 reaches 2, so q becomes 4. The direction comes from the
        // signs of the operands because q may be 0: -1*1/2 must round to -1.
        if (2 * abs_r >= abs_d) q += (product < 0) == (divisor < 0) ? 1 : -1;
        append_number(out, saturate(q));
    }
    return a.truth() || b.truth() || c.truth();
}

// Comparisons and boolean functions write no text; their answer is the returned truth alone.
bool greater(const call_args& args, std::string&) {
    arg_value a(args, 0), b(args, 1);
    return a.number() > b.number();
}

bool and_(const call_args& args, std::string&) {
    bool all = true;
    // &= does not stop at the first false argument, so a $put in a later one still takes effect.
    // or_ and xor_ evaluate all their arguments in the same way.
    for (std::size_t i = 0; i < args.size(); ++i) all &= args.truth(i);
    return all;
}

bool or_(const call_args& args, std::string&) {
    bool any = false;
    for (std::size_t i = 0; i < args.size(); ++i) any |= args.truth(i);
    return any;
}

bool not_(const call_args& args, std::string&) { return !args.truth(0); }

// True for an odd number of true arguments, so three true ones give true.
bool xor_(const call_args& args, std::string&) {
    bool odd = false;
    for (std::size_t i = 0; i < args.size(); ++i) odd ^= args.truth(i);
    return odd;
}

// The implementations index their arguments without checking, so each minimum must cover the
// highest index read: muldiv reads 0 to 2 and needs 3.
constexpr function_def table[] = {
    {"add", 1, any_count, fold<add>}, {"and", 1, any_count, and_},
    {"div", 1, any_count, fold<div>}, {"greater", 2, 2, greater},
    {"max", 1, any_count, fold<max>}, {"min", 1, any_count, fold<min>},
    {"mod", 1, any_count, fold<mod>}, {"mul", 1, any_count, fold<mul>},
    {"muldiv", 3, 3, muldiv},         {"not", 1, 1, not_},
    {"or", 1, any_count, or_},        {"sub", 1, any_count, fold<sub>},
    {"xor", 1, any_count, xor_},
};

}  // namespace

std::span<const function_def> arithmetic_functions() { return table; }

}  // namespace pelorine::titleformat::detail
