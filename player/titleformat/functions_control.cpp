// Control flow and variables. The branch functions evaluate only the branch they take, straight
// into the output, and carry that branch's truth.

#include "player/titleformat/functions.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

/// The branch at index i, or "" and false when the call has no such argument.
bool branch(const call_args& args, std::size_t i, std::string& out) { return i < args.size() && args.eval(i, out); }

// The condition's text is dropped and only its truth counts. Without a third argument a false
// condition gives "" and false.
bool if_(const call_args& args, std::string& out) { return branch(args, args.truth(0) ? 1 : 2, out); }

bool if2(const call_args& args, std::string& out) {
    const std::size_t mark = out.size();
    if (args.eval(0, out)) return true;
    // A false argument may still have written text, such as the "?" of a missing field, which has
    // to go before the alternative is appended.
    out.resize(mark);
    return args.eval(1, out);
}

bool if3(const call_args& args, std::string& out) {
    const std::size_t mark = out.size();
    // The last argument is left out of the loop because it is the fallback: its text stays even
    // when it is false.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args.eval(i, out)) return true;
        out.resize(mark);
    }
    return args.eval(args.size() - 1, out);
}

bool ifequal(const call_args& args, std::string& out) {
    arg_value i(args, 0), j(args, 1);
    // Arguments 0 and 1 are the numbers compared, so the branches sit at 2 and 3.
    return branch(args, i.number() == j.number() ? 2 : 3, out);
}

bool ifgreater(const call_args& args, std::string& out) {
    arg_value i(args, 0), j(args, 1);
    return branch(args, i.number() > j.number() ? 2 : 3, out);
}

bool iflonger(const call_args& args, std::string& out) {
    arg_value s(args, 0), n(args, 1);
    const auto length = static_cast<std::int64_t>(char_count(s.text()));
    return branch(args, length > n.number() ? 2 : 3, out);
}

bool select(const call_args& args, std::string& out) {
    arg_value n(args, 0);
    const std::int64_t index = n.number();
    // Argument 0 is the number itself, so the choices run from 1 to size - 1: $select(2,a,b) gives
    // "b". Anything outside gives "" and false.
    if (index < 1 || index >= static_cast<std::int64_t>(args.size())) return false;
    return args.eval(static_cast<std::size_t>(index), out);
}

// The value is evaluated before the variable is stored, so it can read the old one:
// $put(n,$add($get(n),1)) counts up.
bool put(const call_args& args, std::string& out) {
    arg_value name(args, 0), value(args, 1);
    args.context().set_variable(name.text(), value.text());
    out += value.text();
    return value.truth();
}

// Stores like put but prints nothing and is false whatever the value's truth.
bool puts(const call_args& args, std::string&) {
    arg_value name(args, 0), value(args, 1);
    args.context().set_variable(name.text(), value.text());
    return false;
}

// A variable never stored and one holding "" look the same to the script: no text, and false.
bool get(const call_args& args, std::string& out) {
    arg_value name(args, 0);
    const std::string* value = args.context().variable(name.text());
    if (!value) return false;
    out += *value;
    return !value->empty();
}

constexpr function_def table[] = {
    {"get", 1, 1, get},           {"if", 2, 3, if_},
    {"if2", 2, 2, if2},           {"if3", 1, any_count, if3},
    {"ifequal", 3, 4, ifequal},   {"ifgreater", 3, 4, ifgreater},
    {"iflonger", 3, 4, iflonger}, {"put", 2, 2, put},
    {"puts", 2, 2, puts},         {"select", 2, any_count, select},
};

}  // namespace

std::span<const function_def> control_functions() { return table; }

}  // namespace pelorine::titleformat::detail
