#include "host/helpers.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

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

/// Decodes one well-formed UTF-8 sequence at the start of s (no overlong forms, no surrogates,
/// nothing above U+10FFFF). Returns its length, or 0 when the first byte does not begin one.
std::size_t decode_utf8(std::string_view s, char32_t& cp) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = b(0);
    std::size_t len;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void encode_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool encodable(char32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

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
        char32_t cp;
        std::size_t len = decode_utf8(rest, cp);
        if (len == 0) {
            // Not UTF-8: the byte goes through as it is, so nothing of the text is lost.
            out += rest.front();
            rest.remove_prefix(1);
            continue;
        }
        char32_t up = ctype().upper(cp);
        encode_utf8(out, encodable(up) ? up : cp);
        rest.remove_prefix(len);
    }
}

}  // namespace host
