#include "protocol/ascii.h"

#include <cstddef>
#include <cstdint>

#include "host/utf8.h"

namespace pelorine {
namespace {

constexpr char replacement = '?';

}  // namespace

void append_ascii(std::string& out, std::string_view utf8) {
    std::size_t at = 0;
    while (at < utf8.size()) {
        // Runs of plain ASCII, the common case, are copied whole.
        std::size_t run = at;
        while (run < utf8.size() && static_cast<unsigned char>(utf8[run]) - 1u < 0x7Fu) ++run;
        out.append(utf8.data() + at, run - at);
        at = run;
        if (at == utf8.size()) break;
        // A NUL, an invalid byte and a whole character above U+007F each become one "?".
        out.push_back(replacement);
        at += host::decode_utf8(utf8, at).size;
    }
}

}  // namespace pelorine
