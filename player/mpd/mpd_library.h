#pragma once

#include <mpd/client.h>

#include <memory>
#include <mutex>
#include <string>

#include "player/library/library_source.h"
#include "player/mpd/mpd_address.h"

namespace pelorine::player::mpd {

/// The library's views from MPD's own database, so that no second index is built: `list`,
/// `count`, `find` and `search` with MPD's tags, on a connection of its own. Artists are MPD's
/// Artist tag. Paths are native (MPD's music directory joined with the song's URI) where the
/// music directory is known, so that the playlist routes take them.
///
/// Threads: any thread; one request at a time goes to MPD, each bounded by the time-out, so a
/// stalled MPD holds the asking request, never the main loop.
class mpd_library final : public library::library_source {
public:
    /// music_directory: MPD's, when the command line gives it; over a local socket MPD says it.
    mpd_library(address where, std::string music_directory);
    ~mpd_library() override;

    library::library_status status() override;
    std::optional<std::pair<std::size_t, std::size_t>> totals() override;
    std::optional<library::page<library::artist_row>> artists(std::size_t offset, std::size_t count) override;
    std::optional<library::page<library::album_row>> albums(std::optional<std::string_view> artist, std::size_t offset,
                                                            std::size_t count) override;
    std::optional<library::page<library::track_row>> tracks(std::optional<std::string_view> album,
                                                            std::optional<std::string_view> artist,
                                                            std::optional<std::string_view> genre, std::size_t offset,
                                                            std::size_t count) override;
    std::optional<library::page<library::genre_row>> genres(std::size_t offset, std::size_t count) override;
    std::optional<library::page<library::track_row>> search(std::string_view text, std::size_t offset,
                                                            std::size_t count) override;

    /// A filter expression's quoted value: backslash before `"`, `'` and `\`.
    static std::string quoted(std::string_view value);

private:
    struct connection_closer {
        void operator()(mpd_connection* c) const { mpd_connection_free(c); }
    };
    /// The connection, made when there is none; null when MPD cannot be reached. Under mutex_.
    mpd_connection* connection();
    /// After a failed request: the connection is dropped, and made anew by the next one.
    void failed();
    /// The songs that MPD's find (exact) or search gives for a filter expression, at most `cap`;
    /// nothing when the request failed.
    std::optional<std::vector<library::track_row>> songs(const std::string& expression, bool exact, unsigned cap);
    std::string native_of(const char* uri) const;
    library::track_row row_of(const mpd_song* song) const;

    const address where_;
    std::string music_directory_;
    std::mutex mutex_;
    std::unique_ptr<mpd_connection, connection_closer> connection_;
};

}  // namespace pelorine::player::mpd
