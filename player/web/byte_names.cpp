/*
 * Writes a name's bytes as text with %XX escapes and reads that text back to the same bytes;
 * put_name adds the escaped form when the plain text is not valid UTF-8.
 */
#include "player/web/byte_names.h"

#include "host/utf8.h"

namespace pelorine::player::web {

std::string exact_name(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = host::decode_utf8(bytes, i);
        // A valid "%" is escaped too: a name holding "%41" goes out as "%2541", or it would come
        // back as "A".
        if (c.valid && bytes[i] != '%') {
            out.append(bytes.substr(i, c.size));
        } else {
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        i += c.size;
    }
    return out;
}

std::optional<std::string> bytes_of_exact_name(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape takes three characters, so "%4" at the end is refused before text[i + 2] is
        // read.
        if (text.size() - i < 3) return std::nullopt;
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

void put_name(nlohmann::json& j, const std::string& key, const std::string& name) {
    j[key] = name;
    // j[key] still holds the invalid bytes, and nlohmann's dump() throws on them unless told to
    // replace or ignore them.
    if (!host::is_valid_utf8(name)) j[key + "_bytes"] = exact_name(name);
}

}  // namespace pelorine::player::web
