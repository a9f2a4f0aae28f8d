#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "player/embedded/track_info.h"
#include "player/library/folder_walk.h"
#include "player/library/library_db.h"

namespace pelorine::player::library {

/// A file's row of the index from its tags as the player reads them: the one place where tags
/// become the index's fields, with whether the file has a picture.
track_row row_of(const found_file& file, const track_info& info, bool picture);

/// Reads the tags of files on several threads and hands their rows over a chunk at a time as
/// they are read, so that the rows are stored while the rest are still being read. At most a few
/// thousand rows wait to be taken: readers that are that far ahead wait.
///
/// Threads: made and taken from by one thread; the readers are its own.
class tag_reading {
public:
    /// Starts reading `files` (which must outlive this) on `threads` threads (at least one).
    tag_reading(std::span<const found_file> files, unsigned threads, std::stop_token stop);
    /// Stops the readers (what they read is dropped) and joins them.
    ~tag_reading();
    tag_reading(const tag_reading&) = delete;
    tag_reading& operator=(const tag_reading&) = delete;

    /// Appends every row read since the last call to `rows`, waiting for one chunk at least;
    /// false (and nothing appended) once every row has been taken or a stop was requested.
    bool take(std::vector<track_row>& rows);

private:
    void read(std::stop_token stop);

    const std::span<const found_file> files_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::vector<std::vector<track_row>> chunks_;
    std::size_t next_ = 0, reading_ = 0;
    bool closing_ = false;
    std::vector<std::jthread> readers_;
};

}  // namespace pelorine::player::library
