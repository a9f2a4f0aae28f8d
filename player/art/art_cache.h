#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "player/art/art_files.h"
#include "player/art/art_source.h"
#include "player/art/file_identity.h"

namespace pelorine::player::art {

/// What an art_cache keeps and takes.
struct cache_limits {
    /// Bytes of pictures kept in memory.
    std::size_t memory_bytes = 32 * 1024 * 1024;
    /// Tracks remembered (with a picture or without).
    std::size_t entries = 4096;
    /// Requests waiting for the worker; more are answered busy at once.
    std::size_t queued = 64;
};

/// The pictures of local files: read (picture_reader), sized for the page (picture_scaler) and
/// kept in memory by the file's identity, all on one worker thread of its own; a file that changes
/// is read again, and a track without a picture is looked at again once its folder changes.
///
/// Threads: fetch() and fetch_file() from any thread, the main thread included (they never wait);
/// the answers run on the worker. The destructor (on the thread that made it) answers what is
/// still queued with busy and joins the worker.
class art_cache final : public art_source {
public:
    /// Pictures for fetch_file() are written under files_folder (none without one).
    explicit art_cache(std::filesystem::path files_folder = {}, cache_limits l = cache_limits());
    ~art_cache() override;
    art_cache(const art_cache&) = delete;
    art_cache& operator=(const art_cache&) = delete;

    /// The picture of the file that track names (its native path, else its location's).
    void fetch(track_ref track, std::function<void(art_answer)> done) override;
    /// The same picture written as a file in the files folder: its path, or empty when the track
    /// has none (or it cannot be written).
    void fetch_file(track_ref track, std::function<void(std::filesystem::path)> done);

    /// Pictures read from their files so far (not from memory): for the tests and benchmarks.
    std::size_t reads() const;

private:
    struct entry {
        file_identity identity;
        /// The folder image it came from, or the folder looked at when there was none; empty
        /// for an embedded picture.
        std::string looked_at;
        std::optional<file_identity> looked_at_identity;
        picture_ptr image;
        std::list<std::string>::iterator use;
    };
    struct job {
        track_ref track;
        std::function<void(art_answer)> done;
    };

    void run(std::stop_token stop);
    art_answer answer(const track_ref& track);
    /// The picture of a file that the player named for a track.
    art_answer answer_picture_file(const std::string& file);
    void remember(const std::string& path, entry e);

    cache_limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<job> jobs_;
    std::size_t reads_ = 0;

    // Owned by the worker.
    std::unordered_map<std::string, entry> entries_;
    /// Most recently used first.
    std::list<std::string> uses_;
    std::size_t bytes_ = 0;
    std::optional<art_files> files_;

    std::jthread worker_;
};

}  // namespace pelorine::player::art
