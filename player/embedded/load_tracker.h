#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/embedded/mpv_engine.h"

namespace pelorine::player {

/// Follows one load through mpv's events and says when its file is loaded and when it ended,
/// whatever the order in which mpv's answer to the load and the entry's own events arrive: mpv
/// sends an entry's start-file, file-loaded and end-file in that order, but the answer that names
/// the entry comes on its own, and an end of the file that played before the load may come
/// between them. An entry's events that come before the answer are kept and applied when the
/// answer names that entry, dropped when it names another. Main thread (the player's).
class load_tracker {
public:
    /// What an event means for the tracked load, in the order the player applies them.
    struct outcome {
        enum class kind { loaded, ended, refused };
        kind what = kind::loaded;
        /// ended: mpv's end of the file (reason, error text).
        engine_event end;
        /// refused: why mpv gave no entry for the load.
        std::string error;
    };

    /// Tracks a new load (the engine's number, above 0); what was known of the one before is
    /// dropped. 0 tracks nothing.
    void track(std::uint64_t load);
    /// Tracks nothing: the events that follow belong to no load of the player.
    void clear() { track(0); }
    /// The entry mpv gave the load, once its answer came; -1 before.
    std::int64_t entry() const noexcept { return entry_; }
    bool loaded() const noexcept { return loaded_; }

    /// What one of mpv's events means for the tracked load; empty for events of other loads and
    /// entries. An end (or a refusal) is given once, and the load is then tracked no more.
    std::vector<outcome> on_event(const engine_event& e);

private:
    /// What came of one entry before the answer.
    struct early_events {
        std::int64_t entry = -1;
        bool loaded = false;
        std::optional<engine_event> end;
    };
    /// Entries whose events may come before an answer: the file that played before and the
    /// load's own, with room for loads replaced before mpv started them.
    static constexpr std::size_t early_entries_max = 8;

    void keep_early(const engine_event& e);
    std::vector<outcome> answered(const engine_event& answer);
    std::vector<outcome> apply(bool loaded, const std::optional<engine_event>& end);

    std::uint64_t load_ = 0;
    std::int64_t entry_ = -1;
    bool loaded_ = false;
    bool done_ = false;
    std::vector<early_events> early_;
};

}  // namespace pelorine::player
