#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelorine::player::web {

/// A QR code's modules, row by row (true: dark), without the quiet zone.
struct qr_matrix {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < size && y < size && dark[y * size + x]; }
};

/// The QR code of a text (libqrencode, 8-bit mode, error correction level M); nothing when the
/// text is too long for a code. Any thread.
std::optional<qr_matrix> make_qr(const std::string& text);

/// The code as an SVG image: one path of the dark modules, a 4-module quiet zone, white behind.
std::string qr_svg(const qr_matrix& code);

/// The code for a terminal: two rows of modules per line in Unicode half blocks, dark on light
/// whatever the terminal's colours (the quiet zone drawn as light blocks).
std::vector<std::string> qr_terminal_lines(const qr_matrix& code);

}  // namespace pelorine::player::web
