/*
 * Answers the host's playlist questions from the name and playing item that the derived class
 * supplies.
 */
#include "player/external/one_playlist.h"

namespace pelorine::player::external {

bool one_playlist::playlist_get_name(std::size_t playlist, std::string& out) {
    if (playlist != 0) return false;
    out = list_name();
    return true;
}

bool one_playlist::get_playing_item_location(std::size_t* playlist, std::size_t* index) {
    std::size_t at = playing_item();
    // infinite_size stands for nothing playing, and both outputs then get it; either pointer may
    // be null.
    bool playing = at != host::infinite_size;
    if (playlist) *playlist = playing ? 0 : host::infinite_size;
    if (index) *index = at;
    return playing;
}

}  // namespace pelorine::player::external
