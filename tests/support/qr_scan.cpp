/*
 * Turns drawn codes back into a grid of '#' and '.' and has an outside decoder read that grid. The
 * terminal and SVG readers are separate ways to the same rows, and both give up at the first thing
 * they do not expect, so a drawing that is slightly off is refused, not half read. scan_qr paints
 * such rows into a greyscale image in a temporary folder and runs zbarimg on it: an image without
 * a readable code gives an empty answer, a tool that fails gives an exception.
 */
#include "tests/support/qr_scan.h"

#include <charconv>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string_view>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

/// The width of a terminal line in modules and its two rows, or nothing.
bool read_terminal_line(const std::string& line, std::string& top, std::string& bottom) {
    // Colour sequences take no room on the screen, so they must go before characters are counted
    // as modules.
    static const std::regex escape("\x1b\\[[0-9;]*[A-Za-z]");
    const std::string text = std::regex_replace(line, escape, "");
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            top += '.';
            bottom += '.';
            ++i;
            continue;
        }
        // The three blocks are U+2580, U+2584 and U+2588: E2 96 80/84/88 in UTF-8.
        if (text.compare(i, 2, "\xe2\x96") != 0 || i + 2 >= text.size()) return false;
        // Where char is signed, the byte 0x88 is negative and would match none of these cases
        // without the cast.
        switch (static_cast<unsigned char>(text[i + 2])) {
            case 0x88:
                top += '#';
                bottom += '#';
                break;
            case 0x80:
                top += '#';
                bottom += '.';
                break;
            case 0x84:
                top += '.';
                bottom += '#';
                break;
            default:
                return false;
        }
        i += 3;
    }
    return true;
}

}  // namespace

std::optional<qr_rows> qr_rows_of_terminal(const std::vector<std::string>& lines) {
    qr_rows rows;
    for (const auto& line : lines) {
        std::string top, bottom;
        if (!read_terminal_line(line, top, bottom)) return std::nullopt;
        // Checking top is enough: both halves grow by one module per character.
        if (!rows.empty() && top.size() != rows.front().size()) return std::nullopt;
        rows.push_back(std::move(top));
        rows.push_back(std::move(bottom));
    }
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return rows;
}

std::optional<qr_rows> qr_rows_of_svg(const std::string& svg) {
    // Read by hand: std::regex recurses per character, and a path is tens of kilobytes.
    std::size_t at = 0;
    // Moves `at` past the text only on a match, so after a failure another literal can be tried at
    // the same place.
    auto literal = [&](std::string_view text) {
        if (svg.compare(at, text.size(), text) != 0) return false;
        at += text.size();
        return true;
    };
    // from_chars skips no spaces and reports a number too large for int as an error; a minus sign
    // parses, hence the test for negative values.
    auto number = [&](int& value) {
        const char* first = svg.data() + at;
        auto [end, ec] = std::from_chars(first, svg.data() + svg.size(), value);
        if (ec != std::errc() || value < 0) return false;
        at += static_cast<std::size_t>(end - first);
        return true;
    };
    int size = 0, high = 0;
    if (!literal("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ") || !number(size) || !literal(" ") ||
        !number(high) || high != size || size == 0 || size > 1000 || !literal("\""))
        return std::nullopt;
    // Whatever other attributes the svg tag has are skipped; the background must follow its '>'
    // directly.
    at = svg.find('>', at);
    if (at == std::string::npos) return std::nullopt;
    ++at;
    const std::string side = std::to_string(size);
    if (!literal("<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"#fff\"/><path fill=\"#000\" d=\""))
        return std::nullopt;
    qr_rows rows(static_cast<std::size_t>(size), std::string(static_cast<std::size_t>(size), '.'));
    // Each turn reads one rectangle: "M4 5h3v1h-3z" darkens columns 4 to 6 of row 5. A path
    // without rectangles leaves the grid all light.
    while (!literal("\"/></svg>")) {
        int x = 0, y = 0, w = 0, h = 0, back = 0;
        if (!literal("M") || !number(x) || !literal(" ") || !number(y) || !literal("h") || !number(w) ||
            !literal("v") || !number(h) || !literal("h-") || !number(back) || !literal("z"))
            return std::nullopt;
        // The stroke back must be as long as the one out, or the shape is no rectangle. With size
        // 29, x = 25 and w = 4 just fit.
        if (back != w || x + w > size || y + h > size) return std::nullopt;
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col)
                rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = '#';
    }
    if (at != svg.size()) return std::nullopt;
    return rows;
}

std::optional<std::string> scan_qr(const qr_rows& rows, int margin, bool dark_margin) {
    constexpr int scale = 8;
    const int modules_high = static_cast<int>(rows.size()) + 2 * margin;
    const int modules_wide = (rows.empty() ? 0 : static_cast<int>(rows.front().size())) + 2 * margin;
    temp_dir dir("qr-scan");
    const auto image = dir.path() / "code.pgm";
    {
        // The inner block closes the stream, so the whole image is on disk before zbarimg opens
        // it.
        std::ofstream out(image, std::ios::binary);
        out << "P5\n" << modules_wide * scale << ' ' << modules_high * scale << "\n255\n";
        for (int y = 0; y < modules_high * scale; ++y)
            for (int x = 0; x < modules_wide * scale; ++x) {
                // Dividing before subtracting keeps the margin negative: with margin 4, pixels 0
                // to 7 give -4 and pixel 32 gives module 0.
                const int row = y / scale - margin, col = x / scale - margin;
                const bool inside = row >= 0 && col >= 0 && row < static_cast<int>(rows.size()) &&
                                    col < static_cast<int>(rows[static_cast<std::size_t>(row)].size());
                const bool dark =
                    inside ? rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] == '#' : dark_margin;
                out.put(dark ? '\0' : '\xff');
            }
        if (!out) throw std::runtime_error("cannot write " + image.string());
    }
    run_result r;
    try {
        r = run_to_end("/usr/bin/zbarimg",
                       {"--quiet", "--raw", "--nodbus", "-Sdisable", "-Sqrcode.enable", image.string()});
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("zbarimg (zbar-tools, from scripts/install-deps) did not run: ") +
                                 e.what());
    }
    // zbarimg exits 4 when the image holds no code it can read.
    if (r.status == 4) return std::nullopt;
    // Success without any output is treated as a failure too.
    if (r.status != 0 || r.out.empty())
        throw std::runtime_error("zbarimg failed with status " + std::to_string(r.status) + ": " + r.err);
    std::string text;
    // The output arrives split into lines; joining them restores line breaks inside the decoded
    // text.
    for (std::size_t i = 0; i < r.out.size(); ++i) text += (i ? "\n" : "") + r.out[i];
    return text;
}

}  // namespace test_support
