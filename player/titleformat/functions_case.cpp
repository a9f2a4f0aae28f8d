// Changing case and shortening words. Words are separated by white space.

#include "player/titleformat/functions.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

bool is_paren(char32_t c) { return c == '(' || c == ')'; }

/// Each word that begins with a letter or digit shrinks to that character; other words stay whole.
/// Spaces and parentheses are left out, so "(12-inch" counts as beginning with a digit.
void abbreviate(std::string_view s, std::string& out) {
    bool in_word = false;
    bool keep_word = false;
    for (std::size_t i = 0; i < s.size();) {
        const decoded_char d = decode_at(s, i);
        const std::string_view bytes = s.substr(i, d.size);
        i += d.size;
        if (d.code == ' ') {
            in_word = false;
            continue;
        }
        if (is_paren(d.code)) continue;
        if (!in_word) {
            in_word = true;
            keep_word = !(d.valid && is_alnum(d.code));
            out += bytes;
        } else if (keep_word) {
            out += bytes;
        }
    }
}

bool abbr(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    if (args.size() > 1) {
        arg_value n(args, 1);
        if (static_cast<std::int64_t>(char_count(s.text())) <= n.number()) {
            out += s.text();
            return s.truth();
        }
    }
    abbreviate(s.text(), out);
    return s.truth();
}

/// The first letter or digit of each word upper case; the rest lower case when lower_rest.
void capitalize(std::string_view s, bool lower_rest, std::string& out) {
    bool word_started = false;  // a letter or digit of this word was seen
    for (std::size_t i = 0; i < s.size();) {
        const decoded_char d = decode_at(s, i);
        if (!d.valid) {
            out += s[i];
        } else if (is_space(d.code)) {
            word_started = false;
            out += s[i];
        } else if (!word_started && is_alnum(d.code)) {
            word_started = true;
            append_utf8(out, to_upper(d.code));
        } else {
            append_utf8(out, word_started && lower_rest ? to_lower(d.code) : d.code);
        }
        i += d.size;
    }
}

bool caps(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    capitalize(s.text(), true, out);
    return s.truth();
}

bool caps2(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    capitalize(s.text(), false, out);
    return s.truth();
}

bool lower(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    append_mapped(out, s.text(), to_lower);
    return s.truth();
}

bool upper(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    append_mapped(out, s.text(), to_upper);
    return s.truth();
}

bool rot13(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    for (char c : s.text()) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>('A' + (c - 'A' + 13) % 26);
        out += c;
    }
    return s.truth();
}

constexpr function_def table[] = {
    {"abbr", 1, 2, abbr},   {"caps", 1, 1, caps},   {"caps2", 1, 1, caps2},
    {"lower", 1, 1, lower}, {"rot13", 1, 1, rot13}, {"upper", 1, 1, upper},
};

}  // namespace

std::span<const function_def> case_functions() { return table; }

}  // namespace pelorine::titleformat::detail
