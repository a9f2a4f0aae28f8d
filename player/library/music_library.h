#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/library/library_db.h"
#include "player/library/library_source.h"

namespace pelorine::player::library {

/// What the library is doing, for the page and the API.
struct library_status {
    /// "scanning" while a scan reads the disk, "ready" after it, "off" without an index.
    std::string state = "off";
    /// Files in the index.
    std::size_t files = 0;
    /// Of the scan under way (or the last one): files whose tags had to be read, and how many of
    /// them are read.
    std::size_t to_read = 0, read = 0;
    /// Tag reads since the host started (a start with nothing changed adds none).
    std::uint64_t tag_reads = 0;
    /// Folders watched for changes; 0 with `timer` set when the kernel's watch limit was reached
    /// and changes are looked for on a timer instead.
    std::size_t watched_folders = 0;
    bool timer = false;
};

/// The library of the music folders: an index of every audio file's tags in the profile's
/// library database, built and kept true by a worker of its own: a scan at start and whenever the
/// music folders change (reading only files whose size or modification time changed), then
/// inotify on every folder, its events batched and applied on the worker. Queries read the index
/// through a connection of their own, so they never wait for a scan.
///
/// Threads: any thread may call every member; the callbacks run on the worker (is_audio on its
/// walking threads).
class music_library final : public library_source {
public:
    struct callbacks {
        /// A console line (error: an error line). Called on the worker.
        std::function<void(bool error, const std::string& text)> console;
        /// The index or the status changed (at most a few times a second while scanning).
        std::function<void()> changed;
        /// Whether a file name is of an audio type the player plays. Called on the worker's
        /// walking threads, several at once.
        std::function<bool(std::string_view name)> is_audio;
    };

    /// The index lives in `database`; `threads` read tags (0: one per core, at most 8). The worker
    /// starts at once and waits for the music folders.
    music_library(std::filesystem::path database, callbacks cb, unsigned threads = 0);
    ~music_library() override;
    music_library(const music_library&) = delete;
    music_library& operator=(const music_library&) = delete;

    /// The music folders to index (native paths); a change re-indexes what changed, the first
    /// call starts the first scan.
    void set_folders(std::vector<std::string> folders);

    library_status status() override;

    /// Runs `query` with the index's reader; false when there is no index.
    bool read(const std::function<void(library_db&)>& query);

    std::optional<std::pair<std::size_t, std::size_t>> totals() override;
    std::optional<page<artist_row>> artists(std::size_t offset, std::size_t count) override;
    std::optional<page<album_row>> albums(std::optional<std::string_view> artist, std::size_t offset,
                                          std::size_t count) override;
    std::optional<page<track_row>> tracks(std::optional<std::string_view> album, std::optional<std::string_view> artist,
                                          std::optional<std::string_view> genre, std::size_t offset,
                                          std::size_t count) override;
    std::optional<page<genre_row>> genres(std::size_t offset, std::size_t count) override;
    std::optional<page<track_row>> search(std::string_view text, std::size_t offset, std::size_t count) override;

private:
    class worker;
    std::filesystem::path database_;
    std::unique_ptr<worker> worker_;
    mutable std::mutex reader_mutex_;
    std::unique_ptr<library_db> reader_;
};

}  // namespace pelorine::player::library
