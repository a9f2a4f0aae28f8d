// Locations the phone sends, as every back end's resolver reads them as local paths.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/locations.h"

namespace {

using host::native_path_of_location;

TEST(local_path, OfALocationIsAbsoluteAndLocalOrNothing) {
    using namespace std::string_literals;
    struct row {
        std::string location;
        std::optional<std::string> native;
    };
    const row rows[] = {
        {"file:///m/a.flac", "/m/a.flac"},
        {"/m/a.flac", "/m/a.flac"},
        {"file:///m\\Jazz\\a.flac", "/m/Jazz/a.flac"},  // the phone's separators
        {"relative/a.flac", std::nullopt},
        {"http://radio/stream", std::nullopt},
        {"file://", std::nullopt},
        {"", std::nullopt},
        {"file:///m/a.flac\0/etc/passwd"s, std::nullopt},  // no path cut short at a NUL
    };
    for (const auto& r : rows) EXPECT_EQ(native_path_of_location(r.location), r.native) << r.location;
}

}  // namespace
