#pragma once

// QR codes read back the way a phone reads them: the modules of a drawing (the terminal's half
// blocks, the panel's SVG) recovered as rows, and those rows drawn as an image that zbarimg
// (zbar-tools) decodes.

#include <optional>
#include <string>
#include <vector>

namespace test_support {

/// The modules of a drawn code, quiet zone included: one text per row, '#' dark, '.' light.
using qr_rows = std::vector<std::string>;

/// The modules of a terminal drawing: each line two rows of half blocks ("\u2588" both dark,
/// "\u2580" the upper, "\u2584" the lower, a space neither), colour escapes ignored. Nothing when
/// a line holds any other character or the lines differ in width.
std::optional<qr_rows> qr_rows_of_terminal(const std::vector<std::string>& lines);

/// The modules of an SVG drawing: a square viewBox "0 0 N N" of unit modules, light behind, and
/// one path of rectangles ("Mx yhWvHh-Wz") on whole modules that are the dark ones. Nothing when
/// the image says anything else.
std::optional<qr_rows> qr_rows_of_svg(const std::string& svg);

/// What a camera reads from the rows drawn at 8 pixels a module, surrounded by `margin` more
/// modules dark or light (a terminal's own background may be either): the decoded text, or nothing
/// when zbarimg finds no code. Throws when zbarimg cannot be run.
std::optional<std::string> scan_qr(const qr_rows& rows, int margin = 4, bool dark_margin = false);

}  // namespace test_support
