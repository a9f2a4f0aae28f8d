// Lengths, cutting, comparing and trimming. Lengths and positions count characters (code points).
// A function that transforms a text carries that text's truth, so [$left(%album%,3)] vanishes
// like [%album%] does.

#include <algorithm>
#include <utility>

#include "player/titleformat/functions.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

/// The first n characters; 0 gives "", negative or past the end gives all.
std::string_view left_part(std::string_view s, std::int64_t n) {
    // Tested before the cast, which would turn -1 into a huge unsigned count.
    if (n < 0) return s;
    return s.substr(0, byte_offset(s, static_cast<std::size_t>(n)));
}

bool left(const call_args& args, std::string& out) {
    arg_value s(args, 0), n(args, 1);
    out += left_part(s.text(), n.number());
    return s.truth();
}

bool right(const call_args& args, std::string& out) {
    arg_value s(args, 0), n(args, 1);
    const std::int64_t count = n.number();
    const auto length = static_cast<std::int64_t>(char_count(s.text()));
    // Ruling out these counts first keeps length - count positive for the cast. $right(hello,2)
    // skips 5 - 2 = 3 characters and gives "lo".
    if (count < 0 || count >= length)
        out += s.text();
    else
        out += s.text().substr(byte_offset(s.text(), static_cast<std::size_t>(length - count)));
    return s.truth();
}

// 1-based and inclusive; both ends are clamped to the text.
bool substr(const call_args& args, std::string& out) {
    arg_value s(args, 0), from(args, 1), to(args, 2);
    const auto length = static_cast<std::int64_t>(char_count(s.text()));
    const std::int64_t first = std::max<std::int64_t>(from.number(), 1);
    const std::int64_t last = std::min(to.number(), length);
    // Clamping can leave the range empty, as when from lies past the end; then nothing is added.
    // $substr(hello,2,4) takes the bytes from offset 1 up to but not including 4 and gives "ell".
    if (first <= last) {
        const std::size_t begin = byte_offset(s.text(), static_cast<std::size_t>(first - 1));
        const std::size_t end = byte_offset(s.text(), static_cast<std::size_t>(last));
        out += s.text().substr(begin, end - begin);
    }
    return s.truth();
}

// x after the n-th character: n <= 0 puts it first, past the end last.
bool insert(const call_args& args, std::string& out) {
    arg_value s(args, 0), x(args, 1), n(args, 2);
    const std::int64_t after = std::max<std::int64_t>(n.number(), 0);
    // $insert(abcd,X,2) splits at byte 2 and gives "abXcd".
    const std::size_t at = byte_offset(s.text(), static_cast<std::size_t>(after));
    out += s.text().substr(0, at);
    out += x.text();
    out += s.text().substr(at);
    // Either text is enough to make the result true, unlike the functions here that carry the
    // truth of s alone.
    return s.truth() || x.truth();
}

// Keeps what precedes the first CR or LF and adds a marker for the rest; a text without a break
// passes unchanged.
bool fix_eol(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    const auto brk = s.text().find_first_of("\r\n");
    if (brk == std::string_view::npos) {
        out += s.text();
        return s.truth();
    }
    out += s.text().substr(0, brk);
    // The caller's marker is evaluated straight into out, and only when there was a break; its
    // truth is dropped, as the result carries that of s.
    if (args.size() > 1)
        args.eval(1, out);
    else
        out += " (...)";
    return s.truth();
}

bool len(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    // An empty text still writes "0"; the truth comes from the text, not from the count.
    append_number(out, static_cast<std::int64_t>(char_count(s.text())));
    return s.truth();
}

bool len2(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    append_number(out, static_cast<std::int64_t>(display_width(s.text())));
    return s.truth();
}

// Answers only through its truth and writes no text; equal lengths give false.
bool longer(const call_args& args, std::string&) {
    arg_value a(args, 0), b(args, 1);
    return char_count(a.text()) > char_count(b.text());
}

/// The first argument whose length wins against all earlier ones.
template <bool longest>
bool pick_by_length(const call_args& args, std::string& out) {
    scratch best(args.context()), current(args.context());
    bool best_truth = false;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        current.str().clear();
        const bool truth = args.eval(i, current.str());
        const std::size_t length = char_count(current.str());
        // The first argument must win outright: no length is below the initial 0, and an empty
        // first text is not above it. The strict comparisons then keep the earlier of equals, so
        // $longest(ab,cd,e) gives "ab".
        if (i == 0 || (longest ? length > best_length : length < best_length)) {
            // Swapping keeps the winner without copying it; the other buffer is cleared and reused
            // for the next argument.
            std::swap(best.str(), current.str());
            best_truth = truth;
            best_length = length;
        }
    }
    out += best.str();
    return best_truth;
}

// Compares the bytes exactly, so case counts; the "1" gives a match a text as well as a truth.
bool strcmp_(const call_args& args, std::string& out) {
    arg_value a(args, 0), b(args, 1);
    if (a.text() != b.text()) return false;
    out += '1';
    return true;
}

bool stricmp_(const call_args& args, std::string& out) {
    arg_value a(args, 0), b(args, 1);
    if (!equal_ignoring_case(a.text(), b.text())) return false;
    out += '1';
    return true;
}

bool trim(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    // Only this view shrinks, so nothing is copied before the append. Where char is signed, the
    // casts below keep bytes above 127 from turning negative.
    std::string_view t = s.text();
    while (!t.empty() && is_space(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && is_space(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    out += t;
    return s.truth();
}

// cut and left are one function under two names; longest and shortest are the two forms of
// pick_by_length.
constexpr function_def table[] = {
    {"cut", 2, 2, left},       {"fix_eol", 1, 2, fix_eol},
    {"insert", 3, 3, insert},  {"left", 2, 2, left},
    {"len", 1, 1, len},        {"len2", 1, 1, len2},
    {"longer", 2, 2, longer},  {"longest", 1, any_count, pick_by_length<true>},
    {"right", 2, 2, right},    {"shortest", 1, any_count, pick_by_length<false>},
    {"strcmp", 2, 2, strcmp_}, {"stricmp", 2, 2, stricmp_},
    {"substr", 3, 3, substr},  {"trim", 1, 1, trim},
};

}  // namespace

std::span<const function_def> string_functions() { return table; }

}  // namespace pelorine::titleformat::detail
