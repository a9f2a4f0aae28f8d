#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "player/library/library_db.h"

namespace pelorine::player::library {

struct library_status;

/// What the library's views read: the host's own index, or a player's database (MPD's). Each
/// answer is a page of rows, or nothing while the source cannot answer (no index yet, the player
/// unreachable).
///
/// Threads: any thread; an implementation serialises what it must.
class library_source {
public:
    virtual ~library_source() = default;

    virtual library_status status() = 0;
    /// Artists and albums in all, for the state; nothing when not known cheaply.
    virtual std::optional<std::pair<std::size_t, std::size_t>> totals() = 0;
    virtual std::optional<page<artist_row>> artists(std::size_t offset, std::size_t count) = 0;
    virtual std::optional<page<album_row>> albums(std::optional<std::string_view> artist, std::size_t offset,
                                                  std::size_t count) = 0;
    virtual std::optional<page<track_row>> tracks(std::optional<std::string_view> album,
                                                  std::optional<std::string_view> artist,
                                                  std::optional<std::string_view> genre, std::size_t offset,
                                                  std::size_t count) = 0;
    virtual std::optional<page<genre_row>> genres(std::size_t offset, std::size_t count) = 0;
    virtual std::optional<page<track_row>> search(std::string_view text, std::size_t offset, std::size_t count) = 0;
};

}  // namespace pelorine::player::library
