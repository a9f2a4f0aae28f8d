#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "player/art/picture.h"

namespace pelorine::player::art {

/// How the pages get a picture: a JPEG or PNG is decoded once (so that a broken one is known
/// before it is served); one that is small in bytes and in pixels is served as it is, a larger one
/// as a JPEG whose longest side is page_side_px. WebP and GIF are served as they are.
struct scale_limits {
    /// The longest side, in pixels, of a picture made for the page.
    static constexpr int page_side_px = 600;
    /// A picture is served as it is up to this many bytes and page_side_px * 2 on its longest side.
    static constexpr std::size_t as_is_bytes = 512 * 1024;
    /// A picture of more pixels than this is taken for broken and never decoded.
    static constexpr std::uint64_t max_pixels = 200'000'000;
    /// Memory a JPEG's decoding may take: a progressive one holds all its coefficients (some 3 bytes
    /// a pixel), so one of more than about 40 million pixels is taken for broken.
    static constexpr long jpeg_memory_bytes = 128L * 1024 * 1024;
    /// The quality of the JPEGs made for the page.
    static constexpr int jpeg_quality = 85;
};

/// The picture for the page made of an image's bytes (see scale_limits); null when the bytes are
/// no image or a broken one (cut short, undecodable). Memory used is bounded whatever the
/// picture's size. Any thread.
picture_ptr page_picture(std::string bytes);

}  // namespace pelorine::player::art
