// Finding and replacing text, and the article prefixes ("The Prodigy" -> "Prodigy, The").

#include <optional>
#include <vector>

#include "player/titleformat/functions.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

/// The search and replacement texts of $replace: the first few live on the stack, so the usual
/// call allocates nothing; more go to the heap.
class replace_pairs {
public:
    explicit replace_pairs(const call_args& args) : count_((args.size() - 1) / 2) {
        for (std::size_t i = 0; i < 2 * count_; ++i)
            if (i < inline_texts)
                inline_[i].emplace(args, i + 1);
            else
                extra_.emplace_back(args, i + 1);
    }

    std::size_t size() const noexcept { return count_; }
    std::string_view from(std::size_t k) { return text(2 * k); }
    std::string_view to(std::size_t k) { return text(2 * k + 1); }

private:
    static constexpr std::size_t inline_texts = 16;
    std::string_view text(std::size_t i) {
        return i < inline_texts ? inline_[i]->text() : extra_[i - inline_texts].text();
    }

    std::size_t count_;
    std::optional<arg_value> inline_[inline_texts];
    std::vector<arg_value> extra_;
};

// All pairs in one pass: at each position the first pair whose (non-empty) search text matches
// is replaced, and the scan goes on after the match, so replacements are never replaced again.
// A last search text without its replacement is ignored.
bool replace(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    replace_pairs pairs(args);
    const std::string_view text = s.text();
    for (std::size_t i = 0; i < text.size() && out.size() < max_text_bytes;) {
        bool replaced = false;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const std::string_view from = pairs.from(k);
            if (!from.empty() && text.substr(i, from.size()) == from) {
                out += pairs.to(k);
                i += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return s.truth();
}

/// 1-based character position of c's first character in s (the last one when from_end); 0 when
/// absent or c is empty.
std::int64_t find_char(std::string_view s, std::string_view c, bool from_end) {
    if (c.empty()) return 0;
    const std::string_view wanted = c.substr(0, decode_at(c, 0).size);
    std::int64_t found = 0, index = 0;
    for (std::size_t i = 0; i < s.size(); ++index) {
        const std::uint8_t size = decode_at(s, i).size;
        if (s.substr(i, size) == wanted) {
            found = index + 1;
            if (!from_end) break;
        }
        i += size;
    }
    return found;
}

// The position is the text, and found is the truth, so $if($strstr(...),...) tests presence.
bool append_position(std::int64_t position, std::string& out) {
    append_number(out, position);
    return position > 0;
}

bool strchr_(const call_args& args, std::string& out) {
    arg_value s(args, 0), c(args, 1);
    return append_position(find_char(s.text(), c.text(), false), out);
}

bool strrchr_(const call_args& args, std::string& out) {
    arg_value s(args, 0), c(args, 1);
    return append_position(find_char(s.text(), c.text(), true), out);
}

bool strstr_(const call_args& args, std::string& out) {
    arg_value s(args, 0), t(args, 1);
    const auto at = t.text().empty() ? std::string_view::npos : s.text().find(t.text());
    return append_position(at == std::string_view::npos ? 0 : static_cast<std::int64_t>(char_index(s.text(), at)) + 1,
                           out);
}

/// The length in bytes of the prefix of s that p matches (ignoring case) when a space and more
/// text follow it; 0 otherwise.
std::size_t prefix_length(std::string_view s, std::string_view p) {
    if (p.empty() || s.size() <= p.size() + 1 || s[p.size()] != ' ') return 0;
    return equal_ignoring_case(s.substr(0, p.size()), p) ? p.size() : 0;
}

/// The prefix length of the first prefix that s begins with: the arguments after the first, or
/// "A" and "The" when there are none.
std::size_t matched_prefix(const call_args& args, std::string_view s) {
    if (args.size() == 1) {
        for (std::string_view p : {"A", "The"})
            if (const std::size_t n = prefix_length(s, p)) return n;
        return 0;
    }
    scratch p(args.context());
    for (std::size_t i = 1; i < args.size(); ++i) {
        p.str().clear();
        args.eval(i, p.str());
        if (const std::size_t n = prefix_length(s, p.str())) return n;
    }
    return 0;
}

bool stripprefix(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    const std::size_t n = matched_prefix(args, s.text());
    out += n ? s.text().substr(n + 1) : s.text();
    return s.truth();
}

bool swapprefix(const call_args& args, std::string& out) {
    arg_value s(args, 0);
    const std::size_t n = matched_prefix(args, s.text());
    if (n) {
        out += s.text().substr(n + 1);
        out += ", ";
        out += s.text().substr(0, n);
    } else {
        out += s.text();
    }
    return s.truth();
}

constexpr function_def table[] = {
    {"replace", 3, any_count, replace}, {"strchr", 2, 2, strchr_}, {"stripprefix", 1, any_count, stripprefix},
    {"strrchr", 2, 2, strrchr_},        {"strstr", 2, 2, strstr_}, {"swapprefix", 1, any_count, swapprefix},
};

}  // namespace

std::span<const function_def> search_functions() { return table; }

}  // namespace pelorine::titleformat::detail
