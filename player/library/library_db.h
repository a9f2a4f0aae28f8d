#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorine::player::library {

/// One indexed file. `path` is the native path's bytes, which need not be UTF-8; every text field
/// is UTF-8 (tags as TagLib reads them, `name` the file name with bytes that are not UTF-8
/// replaced). Tags with several values are joined with ", ".
struct track_row {
    std::string path;
    std::uint64_t size = 0;
    /// Modification time, nanoseconds since the epoch.
    std::int64_t mtime_ns = 0;
    /// Seconds; 0 when unknown.
    double length = 0;
    std::string name, artist, album_artist, album, title, track, disc, date, genre, composer;
    bool picture = false;
};

/// What the index holds of a file when it was last read, to tell whether it changed.
struct file_stamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const file_stamp&) const = default;
};

/// An artist of the library: the album artist where a track has one, else its artist.
struct artist_row {
    std::string name;
    std::size_t albums = 0, tracks = 0;
};

struct album_row {
    std::string name, artist, date;
    std::size_t tracks = 0;
    /// Seconds, all tracks.
    double length = 0;
    /// The album's first track, for its picture.
    std::string first_path;
};

struct genre_row {
    std::string name;
    std::size_t tracks = 0;
};

/// A page of rows and how many there are in all.
template <typename Row>
struct page {
    std::vector<Row> rows;
    std::size_t total = 0;
};

/// The library's own SQLite database in the profile ("library.db"), apart from the host's
/// settings and playlists so that nothing done to it can touch them. A connection either writes
/// (the scanner's) or only reads (the queries'); WAL lets the readers go on while the writer
/// works. A database that cannot be opened, fails its quick check or has another schema is moved
/// aside and made anew: the index is rebuilt from the disk, never trusted.
///
/// Threads: one connection per object, used by one thread at a time.
class library_db {
public:
    /// The writer: opens (or makes anew) the database at `file`. `note` receives what was done
    /// about a damaged database, for the console. Null only when no database can be made there.
    static std::unique_ptr<library_db> open_writer(const std::filesystem::path& file, std::string& note);
    /// A reader of a database that a writer has opened; null when it cannot be opened.
    static std::unique_ptr<library_db> open_reader(const std::filesystem::path& file);

    ~library_db();
    library_db(const library_db&) = delete;
    library_db& operator=(const library_db&) = delete;

    // The writer's calls.

    /// Every indexed path under `root` (the root itself excluded) with its stamp, in byte order.
    std::vector<std::pair<std::string, file_stamp>> stamps_under(std::string_view root);
    /// Stores the rows (new or replacing the ones of their paths) in one transaction, with their
    /// words in the text index, or (index_text false, within a bulk change) without.
    bool put(std::span<const track_row> rows, bool index_text = true);
    /// Removes the paths in one transaction.
    bool remove(std::span<const std::string> paths);
    /// Removes everything that is neither one of `roots` nor below one.
    bool keep_only_under(std::span<const std::string> roots);
    /// A bulk change (a first scan): the views' indexes are dropped while the rows go in and made
    /// once at its end, and the log is not copied into the database until then. Rows may go in
    /// without their words (index_text false), which rebuild_text_index() at the end puts in at
    /// once, or with them, and finish_bulk() ends it. Until its end the change is marked in the
    /// database, so that a change cut short (a killed host) is finished at the next start.
    bool begin_bulk();
    bool text_index_stale();
    /// Every row's words into the text index, and the views' indexes; ends a bulk change.
    bool rebuild_text_index();
    /// Ends a bulk change whose rows went in with their words: the views' indexes are made.
    bool finish_bulk();
    /// Copies the log into the database and empties it (after a bulk change, off its clock).
    void checkpoint();
    /// Gives the page cache's memory back (after a scan).
    void release_memory();

    // The readers' calls (the writer may make them too). Offsets and counts page the answers.

    std::size_t track_count();
    page<artist_row> artists(std::size_t offset, std::size_t count);
    /// Albums of an artist (as artists() names them); every album when `artist` is empty.
    page<album_row> albums(std::optional<std::string_view> artist, std::size_t offset, std::size_t count);
    /// Tracks of an album (and of an artist, when given), in disc and track order; of an artist
    /// alone when `album` is empty; of a genre when `genre` is given.
    page<track_row> tracks(std::optional<std::string_view> album, std::optional<std::string_view> artist,
                           std::optional<std::string_view> genre, std::size_t offset, std::size_t count);
    page<genre_row> genres(std::size_t offset, std::size_t count);
    /// Tracks whose tags or file name hold every word of `text` (the last word also as the start
    /// of a word, for search as you type), case and accents ignored, best matches first (of a
    /// search that matches more than 4,000 tracks, the first 4,000 found are ranked and paged;
    /// `total` still counts them all).
    page<track_row> search(std::string_view text, std::size_t offset, std::size_t count);

    /// Why the last change failed (SQLite's message, read before the rollback reset it).
    const std::string& last_error() const noexcept { return error_; }

    /// The words of a search as an FTS5 query: each word a quoted string (so that nothing in the
    /// text is read as FTS5 syntax), the last one a prefix; empty when there is no word.
    static std::string match_expression(std::string_view text);

private:
    struct writer_statements;

    explicit library_db(sqlite3* db);
    bool fail();
    /// The writer's statements, prepared at their first use and kept; null when they cannot be.
    writer_statements* prepared();
    bool unindex_text(writer_statements& p, std::string_view path);

    sqlite3* db_;
    std::unique_ptr<writer_statements> prepared_;
    std::string error_;
};

}  // namespace pelorine::player::library
