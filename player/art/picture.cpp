/*
 * Recognises an image by its leading bytes and wraps it with its type and a tag hashed from its
 * content. make_picture() refuses what sniff_image_type() does not know, so extension() can take
 * the one type it does not test for, JPEG, as its default.
 */
#include "player/art/picture.h"

#include <cstdint>
#include <cstdio>

namespace pelorine::player::art {

std::string_view picture::extension() const {
    if (type == "image/png") return "png";
    if (type == "image/webp") return "webp";
    if (type == "image/gif") return "gif";
    return "jpg";
}

std::string_view sniff_image_type(std::string_view b) {
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "image/png";
    // Bytes 4 to 7 hold the RIFF size, which varies, so they are not compared.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
    return {};
}

picture_ptr make_picture(std::string bytes) {
    auto type = sniff_image_type(bytes);
    if (type.empty()) return nullptr;
    // FNV-1a over the bytes: the same picture has the same tag across runs and hosts.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
    // Sixteen hex digits and the terminating null; zero padding keeps the length fixed.
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
    auto p = std::make_shared<picture>();
    p->type = std::string(type);
    p->bytes = std::move(bytes);
    p->etag = tag;
    return p;
}

}  // namespace pelorine::player::art
