/*
 * Answers the library's queries by turning each into an MPD database command and building rows
 * from the reply. Every query that reaches MPD runs under one mutex on one connection, which
 * connection() opens lazily and keeps for later queries. Grouped counts are read pair by pair
 * through each_pair, and whole songs through songs(). MPD does none of the paging: the reply is
 * read in full, sorted here where a view needs an order, and cut by paged(). When a request fails,
 * failed() decides whether the connection survives, and the caller gets an empty optional or, from
 * status(), a default status.
 */
#include "player/mpd/mpd_library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "player/library/music_library.h"

namespace pelorine::player::mpd {
namespace {

using library::page;

constexpr unsigned timeout_ms = 3000;
// A search answers at most this many songs; its total says how many it found up to there.
constexpr unsigned search_cap = 5000;
// An album, an artist or a genre lists at most this many tracks.
constexpr unsigned tracks_cap = 100000;

/// Reads the pairs of an answer; false when the request failed.
bool each_pair(mpd_connection* c, const std::function<void(std::string_view, std::string_view)>& f) {
    // The name and value belong to the pair and die with mpd_return_pair, so a callback must copy
    // what it keeps. Each pair has to go back before the next one is received.
    while (auto* p = mpd_recv_pair(c)) {
        f(p->name, p->value);
        mpd_return_pair(c, p);
    }
    // A null pair means either the end of the answer or an error; only finishing the response
    // tells the two apart.
    return mpd_response_finish(c);
}

// Lower-cases ASCII letters only, as a sort key. The bytes of other UTF-8 characters stay as they
// are, so "É" and "é" remain different.
std::string fold(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Cuts one page out of the complete list, while total keeps the full count. With 10 rows, offset 8
// and count 5, end is min(10, 13) = 10, so two rows come back with a total of 10. An offset at or
// past the end gives no rows but still the total.
template <typename Row>
page<Row> paged(std::vector<Row> rows, std::size_t offset, std::size_t count) {
    page<Row> out;
    out.total = rows.size();
    if (offset < rows.size()) {
        auto end = std::min(rows.size(), offset + count);
        out.rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(offset)),
                        std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return out;
}

// MPD can hold several values for one tag: artists "A" and "B" become "A, B". A song without the
// tag gives an empty string.
std::string tag(const mpd_song* s, mpd_tag_type t) {
    std::string out;
    for (unsigned i = 0;; ++i) {
        const char* v = mpd_song_get_tag(s, t, i);
        if (!v) break;
        if (i) out += ", ";
        out += v;
    }
    return out;
}

// Reads leading digits only, so "3/12" gives 3, and an empty or non-numeric tag gives 0.
long number(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

/// Terms (each a parenthesised filter) as one of MPD's filter expressions: all of them must hold.
std::string all_of(const std::vector<std::string>& terms) {
    // One term is already a complete filter; two become "(t0 AND t1)". The list must not be empty,
    // which both callers check first.
    if (terms.size() == 1) return terms[0];
    std::string out = "(" + terms[0];
    for (std::size_t i = 1; i < terms.size(); ++i) out += " AND " + terms[i];
    return out + ")";
}

/// Songs in disc and track order, then by path.
void sort_tracks(std::vector<library::track_row>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const library::track_row& a, const library::track_row& b) {
        // Comparing numbers puts track "10" after "9", which text order would not. Songs without a
        // disc number count as disc 0 and come before disc 1.
        auto ka = std::tuple(number(a.disc), number(a.track), a.path);
        auto kb = std::tuple(number(b.disc), number(b.track), b.path);
        return ka < kb;
    });
}

}  // namespace

mpd_library::mpd_library(address where, std::string music_directory)
    : where_(std::move(where)), music_directory_(std::move(music_directory)) {}

mpd_library::~mpd_library() = default;

// This escapes for the filter language only, giving "AC\"DC" for AC"DC. libmpdclient quotes the
// whole expression again when it sends it as a command argument.
std::string mpd_library::quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

mpd_connection* mpd_library::connection() {
    if (connection_) return connection_.get();
    mpd_connection* c = mpd_connection_new(where_.host.c_str(), where_.is_local_socket() ? 0 : where_.port, timeout_ms);
    if (!c) return nullptr;
    // Owned from here on, so that each early return below frees the connection. It moves to
    // connection_ only once the password and "config" steps are through, so a half-prepared
    // connection is never kept.
    std::unique_ptr<mpd_connection, connection_closer> owned(c);
    // mpd_connection_new returns an object even when connecting failed; the error is held inside
    // it.
    if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) return nullptr;
    if (!where_.password.empty() && !mpd_run_password(c, where_.password.c_str())) return nullptr;
    // Asked only while the directory is unknown, so a value given to the constructor wins, and one
    // learned here is kept across reconnects.
    if (music_directory_.empty() && where_.is_local_socket() && mpd_send_command(c, "config", nullptr)) {
        each_pair(c, [&](std::string_view name, std::string_view value) {
            if (name == "music_directory") music_directory_ = std::string(value);
        });
        // An MPD that refuses "config" is still usable.
        if (mpd_connection_get_error(c) == MPD_ERROR_SERVER) mpd_connection_clear_error(c);
        if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) return nullptr;
    }
    connection_ = std::move(owned);
    return c;
}

void mpd_library::failed() {
    // A refusal of the request leaves the connection usable; anything else drops it.
    if (connection_ && mpd_connection_get_error(connection_.get()) == MPD_ERROR_SERVER &&
        mpd_connection_clear_error(connection_.get()))
        return;
    // Also reached when connection() returned null, where the reset does nothing. The next request
    // then connects afresh.
    connection_.reset();
}

std::string mpd_library::native_of(const char* uri) const {
    // Streams and other URIs with a scheme are no files under the music directory, and without a
    // known directory there is nothing to join, so both pass unchanged. Otherwise "/music/" and
    // "a/b.flac" give "/music/a/b.flac".
    if (music_directory_.empty() || std::strstr(uri, "://")) return uri;
    std::string root = music_directory_;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + "/" + uri;
}

library::track_row mpd_library::row_of(const mpd_song* s) const {
    library::track_row r;
    r.path = native_of(mpd_song_get_uri(s));
    // Without any slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the
    // name.
    r.name = r.path.substr(r.path.rfind('/') + 1);
    r.length = mpd_song_get_duration_ms(s) / 1000.0;
    r.artist = tag(s, MPD_TAG_ARTIST);
    r.album_artist = tag(s, MPD_TAG_ALBUM_ARTIST);
    r.album = tag(s, MPD_TAG_ALBUM);
    r.title = tag(s, MPD_TAG_TITLE);
    r.track = tag(s, MPD_TAG_TRACK);
    r.disc = tag(s, MPD_TAG_DISC);
    r.date = tag(s, MPD_TAG_DATE);
    r.genre = tag(s, MPD_TAG_GENRE);
    r.composer = tag(s, MPD_TAG_COMPOSER);
    return r;
}

library::library_status mpd_library::status() {
    library::library_status st;
    std::lock_guard lock(mutex_);
    auto* c = connection();
    mpd_stats* stats = c ? mpd_run_stats(c) : nullptr;
    if (!stats) {
        failed();
        return st;
    }
    st.state = "ready";
    st.files = mpd_stats_get_number_of_songs(stats);
    mpd_stats_free(stats);
    return st;
}

std::optional<std::pair<std::size_t, std::size_t>> mpd_library::totals() {
    std::lock_guard lock(mutex_);
    auto* c = connection();
    mpd_stats* stats = c ? mpd_run_stats(c) : nullptr;
    if (!stats) {
        failed();
        return std::nullopt;
    }
    std::pair<std::size_t, std::size_t> out{mpd_stats_get_number_of_artists(stats),
                                            mpd_stats_get_number_of_albums(stats)};
    mpd_stats_free(stats);
    return out;
}

std::optional<page<library::artist_row>> mpd_library::artists(std::size_t offset, std::size_t count) {
    std::lock_guard lock(mutex_);
    auto* c = connection();
    std::map<std::string, library::artist_row> rows;
    std::string current;
    // Two requests fill one map: song counts grouped by artist, then the album list grouped by
    // artist. MPD sends each group's Artist line ahead of its values, so `current` names the
    // artist that the following lines belong to.
    auto ok = c && mpd_count_db_songs(c) && mpd_search_add_group_tag(c, MPD_TAG_ARTIST) && mpd_search_commit(c) &&
              each_pair(c, [&](std::string_view name, std::string_view value) {
                  if (name == "Artist") {
                      current = value;
                      rows[current].name = current;
                  } else if (name == "songs") {
                      rows[current].name = current;
                      rows[current].tracks =
                          static_cast<std::size_t>(std::strtoull(std::string(value).c_str(), nullptr, 10));
                  }
              });
    ok = ok && mpd_search_db_tags(c, MPD_TAG_ALBUM) && mpd_search_add_group_tag(c, MPD_TAG_ARTIST) &&
         mpd_search_commit(c) && each_pair(c, [&](std::string_view name, std::string_view value) {
             if (name == "Artist")
                 current = value;
             else if (name == "Album" && rows.count(current))
                 ++rows[current].albums;
         });
    if (!ok) {
        failed();
        return std::nullopt;
    }
    std::vector<library::artist_row> list;
    for (auto& [name, row] : rows) list.push_back(std::move(row));
    // The map hands over names in byte order, and the stable sort keeps that order among names
    // equal but for case: "ABBA" stays before "Abba".
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return fold(a.name) < fold(b.name); });
    return paged(std::move(list), offset, count);
}

std::optional<page<library::album_row>> mpd_library::albums(std::optional<std::string_view> artist, std::size_t offset,
                                                            std::size_t count) {
    std::lock_guard lock(mutex_);
    auto* c = connection();
    std::vector<library::album_row> rows;
    bool ok = c && mpd_count_db_songs(c);
    // An empty artist is MPD's own spelling of songs without the tag.
    if (ok && artist) ok = mpd_search_add_expression(c, ("(Artist == " + quoted(*artist) + ")").c_str());
    // Each Album line opens a row, and the songs and playtime lines after it fill that row.
    // Without an artist filter the row's artist stays empty.
    ok = ok && mpd_search_add_group_tag(c, MPD_TAG_ALBUM) && mpd_search_commit(c) &&
         each_pair(c, [&](std::string_view name, std::string_view value) {
             if (name == "Album") {
                 rows.push_back({});
                 rows.back().name = value;
                 rows.back().artist = artist.value_or("");
             } else if (!rows.empty() && name == "songs") {
                 rows.back().tracks = static_cast<std::size_t>(std::strtoull(std::string(value).c_str(), nullptr, 10));
             } else if (!rows.empty() && name == "playtime") {
                 rows.back().length = std::strtod(std::string(value).c_str(), nullptr);
             }
         });
    if (!ok) {
        failed();
        return std::nullopt;
    }
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return fold(a.name) < fold(b.name); });
    return paged(std::move(rows), offset, count);
}

std::optional<page<library::track_row>> mpd_library::tracks(std::optional<std::string_view> album,
                                                            std::optional<std::string_view> artist,
                                                            std::optional<std::string_view> genre, std::size_t offset,
                                                            std::size_t count) {
    std::vector<std::string> terms;
    if (album) terms.push_back("(Album == " + quoted(*album) + ")");
    if (artist) terms.push_back("(Artist == " + quoted(*artist) + ")");
    if (genre) terms.push_back("(Genre == " + quoted(*genre) + ")");
    if (terms.empty()) return page<library::track_row>{};
    // songs() takes the mutex itself, and it is not recursive, so neither this method nor search()
    // may hold it here. The cap applies before the sort.
    auto rows = songs(all_of(terms), true, tracks_cap);
    if (!rows) return std::nullopt;
    sort_tracks(*rows);
    return paged(std::move(*rows), offset, count);
}

std::optional<std::vector<library::track_row>> mpd_library::songs(const std::string& expression, bool exact,
                                                                  unsigned cap) {
    std::lock_guard lock(mutex_);
    auto* c = connection();
    std::vector<library::track_row> rows;
    // "find" compares exactly; "search" is the same with case ignored.
    bool ok = c && mpd_search_db_songs(c, exact) && mpd_search_add_expression(c, expression.c_str()) &&
              mpd_search_add_window(c, 0, cap) && mpd_search_commit(c);
    while (ok) {
        auto* song = mpd_recv_song(c);
        // Null means the end or an error, as with pairs; mpd_response_finish below decides, and
        // rows already read are discarded on failure.
        if (!song) break;
        rows.push_back(row_of(song));
        mpd_song_free(song);
    }
    if (!ok || !mpd_response_finish(c)) {
        failed();
        return std::nullopt;
    }
    return rows;
}

std::optional<page<library::genre_row>> mpd_library::genres(std::size_t offset, std::size_t count) {
    std::lock_guard lock(mutex_);
    auto* c = connection();
    std::vector<library::genre_row> rows;
    auto ok = c && mpd_count_db_songs(c) && mpd_search_add_group_tag(c, MPD_TAG_GENRE) && mpd_search_commit(c) &&
              each_pair(c, [&](std::string_view name, std::string_view value) {
                  if (name == "Genre") {
                      rows.push_back({std::string(value), 0});
                  } else if (!rows.empty() && name == "songs") {
                      rows.back().tracks =
                          static_cast<std::size_t>(std::strtoull(std::string(value).c_str(), nullptr, 10));
                  }
              });
    if (!ok) {
        failed();
        return std::nullopt;
    }
    // Songs without a genre arrive as a group with an empty name. It is removed before paging so
    // that the total counts named genres only.
    std::erase_if(rows, [](auto& g) { return g.name.empty(); });
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return fold(a.name) < fold(b.name); });
    return paged(std::move(rows), offset, count);
}

// Splits the text at white space and requires every word, though each may match a different tag:
// abba gold becomes ((any contains "abba") AND (any contains "gold")). Blank text gives an empty
// page without asking MPD. Rows keep the order MPD sends.
std::optional<page<library::track_row>> mpd_library::search(std::string_view text, std::size_t offset,
                                                            std::size_t count) {
    std::vector<std::string> terms;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) terms.push_back("(any contains " + quoted(word) + ")");
        word.clear();
    };
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')
            flush();
        else
            word += ch;
    }
    flush();
    if (terms.empty()) return page<library::track_row>{};
    auto rows = songs(all_of(terms), false, search_cap);
    if (!rows) return std::nullopt;
    return paged(std::move(*rows), offset, count);
}

}  // namespace pelorine::player::mpd
