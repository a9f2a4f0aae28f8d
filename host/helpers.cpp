#include "host/helpers.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "host/utf8.h"

namespace host {

namespace {

constexpr std::string_view all_entries_pattern = "*.*";

bool is_separator(char c) { return c == '/' || c == '\\'; }

/// The process's own locale is usually "C", whose towupper knows ASCII only; case mapping of
/// names needs the Unicode tables, so one UTF-8 locale object is made for the whole process.
class unicode_ctype {
public:
    unicode_ctype() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
    ~unicode_ctype() {
        if (locale_) ::freelocale(locale_);
    }
    unicode_ctype(const unicode_ctype&) = delete;
    unicode_ctype& operator=(const unicode_ctype&) = delete;

    char32_t upper(char32_t cp) const {
        auto w = static_cast<wint_t>(cp);
        return static_cast<char32_t>(locale_ ? ::towupper_l(w, locale_) : ::towupper(w));
    }

private:
    locale_t locale_;
};

const unicode_ctype& ctype() {
    static const unicode_ctype instance;
    return instance;
}

}  // namespace

std::string native_path(std::string_view phone) {
    std::string out(phone);
    std::replace(out.begin(), out.end(), '\\', '/');
    // Only a whole last component "*.*" lists a directory; "Jazz*.*" stays a name.
    if (out.ends_with(all_entries_pattern)) {
        std::size_t stem = out.size() - all_entries_pattern.size();
        if (stem == 0 || is_separator(out[stem - 1])) out.resize(stem);
    }
    return out;
}

std::string phone_path(std::string_view native) {
    std::string out(native);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    return out;
}

void uAddStringUpper(std::string& out, const char* text, std::size_t length) {
    if (!text) return;
    std::string_view rest(text, length);
    out.reserve(out.size() + length);
    while (!rest.empty()) {
        auto c = static_cast<unsigned char>(rest.front());
        if (c < 0x80) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
            rest.remove_prefix(1);
            continue;
        }
        const utf8_char d = decode_utf8(rest);
        if (!d.valid) {
            // Not UTF-8: the byte goes through as it is, so nothing of the text is lost.
            out += rest.front();
            rest.remove_prefix(1);
            continue;
        }
        char32_t up = ctype().upper(d.code);
        append_utf8(out, is_scalar_value(up) ? up : d.code);
        rest.remove_prefix(d.size);
    }
}

}  // namespace host
