// Arbitrary bytes through the UTF-8 codec that every layer shares: decoding steps over the whole
// input, each valid character encodes back to the bytes it came from, the validity check agrees
// with the decoder, and re-encoding what was decoded always gives valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool all_valid = true;
    std::string again;
    for (std::size_t i = 0; i < text.size();) {
        const host::utf8_char c = host::decode_utf8(text, i);
        if (c.size < 1 || c.size > 4 || i + c.size > text.size()) std::abort();
        if (c.valid) {
            if (!host::is_scalar_value(c.code)) std::abort();
            std::string bytes;
            host::append_utf8(bytes, c.code);
            if (bytes != text.substr(i, c.size)) std::abort();
        } else if (c.size != 1 || c.code != host::replacement_character) {
            std::abort();
        }
        all_valid = all_valid && c.valid;
        host::append_utf8(again, c.code);
        i += c.size;
    }
    if (host::is_valid_utf8(text) != all_valid) std::abort();
    if (!host::is_valid_utf8(again)) std::abort();
    if (all_valid && again != text) std::abort();
    return 0;
}
