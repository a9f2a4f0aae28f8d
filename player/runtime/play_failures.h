#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace pelorine::player {

/// Why items could not be played: the last reason per location, kept until that location plays,
/// so that the pages can show it beside the item and not only on the console. At most
/// `max_kept` locations are kept (the oldest go first). Main thread only.
class play_failures {
public:
    static constexpr std::size_t max_kept = 1024;

    struct failure {
        std::string location;
        std::string reason;
    };

    /// The player could not play `location`, for `reason`; replaces what was kept for it.
    void failed(const std::string& location, std::string reason);
    /// `location` plays: what was kept for it goes.
    void played(const std::string& location);

    /// The reason kept for `location`; null when there is none.
    const std::string* reason(const std::string& location) const;
    /// The newest failure still kept; nothing when none is.
    std::optional<failure> newest() const;
    bool empty() const noexcept { return reasons_.empty(); }

private:
    struct kept {
        std::string reason;
        std::uint64_t serial = 0;
    };
    std::map<std::string, kept> reasons_;
    /// Locations by the serial of their failure, oldest first; stale entries (a location failed
    /// again or played since) are skipped when met.
    std::deque<std::pair<std::uint64_t, std::string>> order_;
    std::uint64_t next_serial_ = 1;
};

}  // namespace pelorine::player
