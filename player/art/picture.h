#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pelorine::player::art {

/// One picture as the pages and the desktop get it: its bytes, their media type and a validator
/// that changes with the bytes. Immutable once made; shared between threads.
struct picture {
    /// "image/jpeg", "image/png", "image/webp" or "image/gif".
    std::string type;
    std::string bytes;
    /// A strong validator: a hash of the bytes, as an HTTP entity tag without its quotes.
    std::string etag;

    /// The file name extension for this type ("jpg", "png", ...).
    std::string_view extension() const;
};

using picture_ptr = std::shared_ptr<const picture>;

/// The media type of an image by its first bytes; empty for anything else (a broken or foreign
/// picture is never served under a type the browser would guess at).
std::string_view sniff_image_type(std::string_view bytes);

/// A picture of these bytes with its type and validator; null when the bytes are no image.
picture_ptr make_picture(std::string bytes);

}  // namespace pelorine::player::art
