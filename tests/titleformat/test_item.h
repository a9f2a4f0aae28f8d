#pragma once

// An item to format in the tests: owns its track information and playback state, and hands out
// the item_context that points at them.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "host/services/file_info.h"
#include "player/titleformat/titleformat.h"

namespace pelorine::titleformat::testing {

struct test_item {
    host::file_info info;
    std::string path = "/m/jazz/song.mp3";
    playback_info playback;
    item_context context;

    test_item() {
        context.info = &info;
        context.path = path;
    }
    test_item(const test_item&) = delete;
    test_item& operator=(const test_item&) = delete;

    /// tag("artist", {"He", "She"}) adds both values.
    test_item& tag(std::string_view name, std::initializer_list<std::string_view> values) {
        for (std::string_view v : values) info.meta_add(name, v);
        return *this;
    }
    test_item& tag(std::string_view name, std::string_view value) { return tag(name, {value}); }
    test_item& tech(std::string_view name, std::string_view value) {
        info.info_set(name, value);
        return *this;
    }
    test_item& at(std::string p) {
        path = std::move(p);
        context.path = path;
        return *this;
    }
    test_item& now_playing() {
        context.playback = &playback;
        return *this;
    }
    test_item& without_info() {
        context.info = nullptr;
        return *this;
    }
};

/// The item most function tables run against.
inline void tag_standard(test_item& i) {
    i.tag("artist", {"He", "She", "It"})
        .tag("title", "T")
        .tag("album", "Al")
        .tag("tracknumber", "5")
        .tag("composer", {"A", "B"})
        .tag("genre", "")
        .tech("codec", "MP3")
        .tech("bitrate", "320")
        .tech("channels", "2");
}

inline std::string format(std::string_view script_text, const item_context& item) {
    return compile(script_text)->format(item);
}

/// The script's text and truth in one string: "text|T" or "text|F".
inline std::string format_with_truth(std::string_view script_text, const item_context& item) {
    std::string out;
    const bool truth = compile(script_text)->evaluate(item, out);
    return out + (truth ? "|T" : "|F");
}

struct script_case {
    std::string_view script;
    std::string_view expected;  // with "|T" or "|F" for the truth when the table checks truth
};

/// Formats every case against item; expected texts carry the truth ("text|T").
inline void expect_with_truth(std::initializer_list<script_case> cases, const item_context& item) {
    for (const script_case& c : cases) EXPECT_EQ(format_with_truth(c.script, item), c.expected) << c.script;
}

}  // namespace pelorine::titleformat::testing
