#pragma once

#include <string>

namespace pelorine::player {

/// How the embedded player's audio goes out.
struct media_options {
    /// mpv's audio output driver ("ao"): empty for mpv's automatic choice, "null" in tests.
    std::string audio_driver;
    /// The null output without waiting in real time (ao-null-untimed), for tests that must not wait.
    bool untimed = false;
};

}  // namespace pelorine::player
