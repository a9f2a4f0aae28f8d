/*
 * Encodes text as a QR code and draws it either as an SVG image or as lines for a terminal.
 * make_qr() leaves the encoding to libqrencode and copies the modules into a qr_matrix, from which
 * both drawing functions work, each adding its own light margin.
 */
#include "player/web/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace pelorine::player::web {

std::optional<qr_matrix> make_qr(const std::string& text) {
    // Version 0 lets the library choose the smallest size that fits. It returns null when it
    // cannot encode the text, for example when it is too long.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code) return std::nullopt;
    qr_matrix m;
    m.size = code->width;
    m.dark.resize(static_cast<std::size_t>(m.size) * m.size);
    // Only the lowest bit says whether a module is dark; the library uses the others for its own
    // marks.
    for (int i = 0; i < m.size * m.size; ++i) m.dark[i] = code->data[i] & 1;
    return m;
}

std::string qr_svg(const qr_matrix& code) {
    constexpr int quiet = 4;
    const int full = code.size + 2 * quiet;
    std::string path;
    // Each dark module becomes a unit square: the one at 0, 0 gives "M4 4h1v1h-1z".
    for (int y = 0; y < code.size; ++y)
        for (int x = 0; x < code.size; ++x)
            if (code.at(x, y)) {
                // Appended piece by piece: GCC 12 at -O3 takes "literal" + temporary for an
                // overlapping copy (-Wrestrict).
                path += 'M';
                path += std::to_string(x + quiet);
                path += ' ';
                path += std::to_string(y + quiet);
                path += "h1v1h-1z";
            }
    const auto n = std::to_string(full);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + n + " " + n +
           "\" shape-rendering=\"crispEdges\"><rect width=\"" + n + "\" height=\"" + n +
           "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>";
}

std::vector<std::string> qr_terminal_lines(const qr_matrix& code) {
    // Black blocks on bright white, whatever the terminal's own colours: the blocks are the dark
    // modules, two rows to a line.
    constexpr int quiet = 2;
    std::vector<std::string> lines;
    // With 21 modules, y runs from -2 to 22 and makes 13 lines. Coordinates leave the matrix on
    // all sides, so at() has to answer false there.
    for (int y = -quiet; y < code.size + quiet; y += 2) {
        std::string line = "\x1b[30;107m";
        for (int x = -quiet; x < code.size + quiet; ++x) {
            const bool top = code.at(x, y), bottom = code.at(x, y + 1);
            if (top && bottom)
                line += "\u2588";
            else if (top)
                line += "\u2580";
            else if (bottom)
                line += "\u2584";
            else
                line += " ";
        }
        line += "\x1b[0m";
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace pelorine::player::web
