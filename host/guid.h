/*
 * Defines the identifier as a plain value with equality, text conversion and a hash for unordered
 * containers. Literals are read by make during compilation, so a malformed one stops the build,
 * while text that arrives at run time goes through parse, which returns an empty optional instead.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host {

/// A 128-bit identifier in the usual registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
/// Identifies services, settings and preference pages across the component boundary.
struct guid {
    // The first three fields are numbers, while data4 keeps its bytes in the order they are
    // written.
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend constexpr bool operator==(const guid&, const guid&) = default;

    /// Upper-case registry form with braces.
    std::string to_string() const;

    /// Accepts the registry form with or without braces, any letter case.
    static std::optional<guid> parse(std::string_view text);

    /// Compile-time form for literals: make("{3A288ADA-2D70-419F-9A23-117590C800A9}").
    static consteval guid make(const char (&text)[39]) {
        auto hex = [](char c) -> std::uint32_t {
            if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
            if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
            if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
            // Reaching a throw means the call is no constant expression, which the compiler
            // reports as an error.
            throw "guid literal holds a character that is not a hex digit";
        };
        // Reads digits from left to right: field(10, 4) over "2D70" gives 0x2D70.
        auto field = [&](int from, int digits) {
            std::uint32_t v = 0;
            for (int i = 0; i < digits; ++i) v = v * 16 + hex(text[from + i]);
            return v;
        };
        // The array type already fixes the length at 38 characters plus the null. Dash positions
        // are one higher than in parse, because the opening brace is still counted here.
        if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
            text[37] != '}')
            throw "guid literal is not in registry form";
        guid g;
        g.data1 = field(1, 8);
        g.data2 = static_cast<std::uint16_t>(field(10, 4));
        g.data3 = static_cast<std::uint16_t>(field(15, 4));
        g.data4[0] = static_cast<std::uint8_t>(field(20, 2));
        g.data4[1] = static_cast<std::uint8_t>(field(22, 2));
        // The last six bytes start at 25, just past the dash at 24, and end with the digits at 35
        // and 36.
        for (int i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<std::uint8_t>(field(25 + 2 * i, 2));
        return g;
    }
};

// Mixes in every field that equality compares, so equal guids hash alike; the unsigned arithmetic
// simply wraps.
struct guid_hash {
    std::size_t operator()(const guid& g) const noexcept {
        std::size_t h = g.data1;
        h = h * 1000003u ^ g.data2;
        h = h * 1000003u ^ g.data3;
        for (auto b : g.data4) h = h * 131u ^ b;
        return h;
    }
};

}  // namespace host
