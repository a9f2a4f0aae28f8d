// Raw tags and technical information, without the fallbacks of the fields. A missing or empty tag
// gives "" and false.

#include <optional>

#include "player/titleformat/fields.h"
#include "player/titleformat/functions.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

/// The tag's non-empty values, or null when there are none.
const std::vector<std::string>* values_of(const call_args& args, std::string_view name) {
    const host::file_info* info = args.context().item.info;
    return info ? info->meta_get(name) : nullptr;
}

// A null list counts as 0, so callers can pass the result of values_of straight in and treat a
// missing tag like one whose values are all empty.
std::size_t non_empty_count(const std::vector<std::string>* values) {
    std::size_t n = 0;
    if (values)
        for (const std::string& v : *values) n += !v.empty();
    return n;
}

// With one argument append_tag supplies the text; with two, the second picks a single value by its
// 0-based position.
bool meta(const call_args& args, std::string& out) {
    arg_value name(args, 0);
    if (args.size() == 1) return append_tag(args.context().item.info, name.text(), out) == value_state::present;
    arg_value n(args, 1);
    const std::int64_t wanted = n.number();
    const std::vector<std::string>* values = values_of(args, name.text());
    if (!values || wanted < 0) return false;
    std::int64_t index = 0;
    // Empty values take no position: with "A", "" and "B", position 1 gives "B".
    for (const std::string& v : *values) {
        if (v.empty()) continue;
        if (index++ == wanted) {
            out += v;
            return true;
        }
    }
    return false;
}

// "He, She, and It": sep between values, lastsep (when given) before the last one.
bool meta_sep(const call_args& args, std::string& out) {
    arg_value name(args, 0), sep(args, 1);
    std::optional<arg_value> last_sep;
    if (args.size() > 2) last_sep.emplace(args, 2);
    const std::vector<std::string>* values = values_of(args, name.text());
    std::size_t remaining = non_empty_count(values);
    // A null list ends here too, so the loop below can dereference values.
    if (remaining == 0) return false;
    bool first = true;
    for (const std::string& v : *values) {
        if (v.empty()) continue;
        // remaining still counts the value about to be written, so 1 means the last. With three
        // values it runs 3, 2, 1: no separator, then sep, then lastsep if given; with two values
        // lastsep alone appears.
        if (!first) out += remaining == 1 && last_sep ? last_sep->text() : sep.text();
        out += v;
        first = false;
        --remaining;
    }
    return true;
}

bool meta_num(const call_args& args, std::string& out) {
    arg_value name(args, 0);
    const std::size_t n = non_empty_count(values_of(args, name.text()));
    if (n == 0) return false;
    append_number(out, static_cast<std::int64_t>(n));
    return true;
}

// True only when each named tag has a non-empty value; the first that has none ends the test
// before anything is written.
bool meta_test(const call_args& args, std::string& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        arg_value name(args, i);
        if (non_empty_count(values_of(args, name.text())) == 0) return false;
    }
    out += '1';
    return true;
}

bool info(const call_args& args, std::string& out) {
    arg_value name(args, 0);
    return append_info(args.context().item.info, name.text(), out) == value_state::present;
}

bool channels(const call_args& args, std::string& out) {
    return append_channels(args.context().item.info, out) == value_state::present;
}

// Name, fewest and most arguments, function. The parser checks the counts before it makes a call
// piece, so the functions test args.size() only for their optional arguments.
constexpr function_def table[] = {
    {"channels", 0, 0, channels}, {"info", 1, 1, info},         {"meta", 1, 2, meta},
    {"meta_num", 1, 1, meta_num}, {"meta_sep", 2, 3, meta_sep}, {"meta_test", 1, any_count, meta_test},
};

}  // namespace

std::span<const function_def> meta_functions() { return table; }

}  // namespace pelorine::titleformat::detail
