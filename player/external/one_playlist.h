#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/services/playlist_manager.h"

namespace pelorine::player::external {

/// The playlist manager of an external player that has one list (a queue, a track list): the one
/// playlist is always there and active, none can be made or removed, and the playing item's
/// place is that list's. Main thread, as the back end that derives from it.
class one_playlist : public host::playlist_manager {
public:
    std::size_t get_playlist_count() override { return 1; }
    std::size_t get_active_playlist() override { return 0; }
    void set_active_playlist(std::size_t) override {}
    bool playlist_get_name(std::size_t playlist, std::string& out) override;
    std::size_t create_playlist(std::string_view) override { return host::infinite_size; }
    bool remove_playlist(std::size_t) override { return false; }
    unsigned playlist_abilities() override { return 0; }
    bool get_playing_item_location(std::size_t* playlist, std::size_t* index) override;

protected:
    /// The one playlist's name as the phone shows it.
    virtual std::string list_name() = 0;
    /// The playing item's place in the list; infinite_size when nothing plays.
    virtual std::size_t playing_item() = 0;
};

}  // namespace pelorine::player::external
