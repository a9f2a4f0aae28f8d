// The ";"-separated wildcards a location resolver keeps or drops files by.

#include <gtest/gtest.h>

#include "host/locations.h"

namespace {

/// Whether an add with these masks keeps the file.
bool name_passes(const char* restrict_mask, const char* exclude_mask, const char* name) {
    return host::name_masks::parse(restrict_mask, exclude_mask).keeps(name);
}

TEST(file_masks, KeepTheRestrictedAndDropTheExcluded) {
    struct row {
        const char* restrict_mask;
        const char* exclude_mask;
        const char* name;
        bool kept;
    };
    const row rows[] = {
        {nullptr, nullptr, "a.mp3", true},          // no masks: every file
        {"", "", "a.mp3", true},                    // empty masks: every file
        {"*.mp3", nullptr, "a.mp3", true},          // restricted to what matches
        {"*.mp3", nullptr, "a.flac", false},        // and nothing else
        {"*.MP3", nullptr, "a.mp3", true},          // any case
        {"*.ogg; *.mp3 ", nullptr, "a.mp3", true},  // blanks around each mask
        {";;*.mp3", nullptr, "a.mp3", true},        // empty masks are passed over
        {" ; ", nullptr, "a.mp3", false},           // only empty masks: nothing matches
        {nullptr, "*.mp3", "a.mp3", false},         // excluded
        {nullptr, "b*", "a.mp3", true},             // not excluded
        {"*.mp3", "secret*", "secret.mp3", false},  // excluding wins
    };
    for (const auto& r : rows)
        EXPECT_EQ(name_passes(r.restrict_mask, r.exclude_mask, r.name), r.kept)
            << (r.restrict_mask ? r.restrict_mask : "null") << " / " << (r.exclude_mask ? r.exclude_mask : "null")
            << " / " << r.name;
}

}  // namespace
