#include "player/library/tag_reading.h"

#include <algorithm>
#include <iterator>

#include "host/utf8.h"
#include "player/art/picture_reader.h"

namespace pelorine::player::library {
namespace {

// Files a reader claims at a time, and how many read chunks may wait for the writer: enough to
// keep the readers going while the writer commits a large transaction.
constexpr std::size_t chunk_files = 32;
constexpr std::size_t waiting_chunks = 768;

std::string joined(const host::file_info& info, std::string_view name) {
    std::string out;
    if (auto* values = info.meta_get(name)) {
        for (auto& v : *values) {
            if (!out.empty()) out += ", ";
            out += v;
        }
    }
    return host::valid_utf8(out);
}

}  // namespace

track_row row_of(const found_file& f, const track_info& t, bool picture) {
    track_row r;
    r.picture = picture;
    r.path = f.path;
    r.size = f.stamp.size;
    r.mtime_ns = f.stamp.mtime_ns;
    r.length = t.info.get_length();
    r.name = host::valid_utf8(f.path.substr(f.path.rfind('/') + 1));
    r.artist = joined(t.info, "artist");
    r.album_artist = joined(t.info, "album artist");
    r.album = joined(t.info, "album");
    r.title = joined(t.info, "title");
    r.track = joined(t.info, "tracknumber");
    r.disc = joined(t.info, "discnumber");
    r.date = joined(t.info, "date");
    r.genre = joined(t.info, "genre");
    r.composer = joined(t.info, "composer");
    return r;
}

tag_reading::tag_reading(std::span<const found_file> files, unsigned threads, std::stop_token stop) : files_(files) {
    // Below a few dozen files a thread costs more than it saves.
    threads = static_cast<unsigned>(std::clamp<std::size_t>(files.size() / chunk_files + 1, 1, std::max(threads, 1u)));
    reading_ = threads;
    readers_.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) readers_.emplace_back([this, stop] { read(stop); });
}

tag_reading::~tag_reading() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    room_.notify_all();
    readers_.clear();
}

void tag_reading::read(std::stop_token stop) {
    std::vector<track_row> rows;
    for (;;) {
        std::size_t at;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return closing_ || chunks_.size() < waiting_chunks; });
            if (closing_ || stop.stop_requested() || next_ >= files_.size()) break;
            at = next_;
            next_ = std::min(files_.size(), next_ + chunk_files);
        }
        const auto end = std::min(files_.size(), at + chunk_files);
        rows.reserve(end - at);
        // Whether each has a picture: its folder's image (looked for once for a chunk's run of
        // one folder), else one in its tags; nothing is decoded.
        std::vector<std::string> paths;
        paths.reserve(end - at);
        for (auto i = at; i < end; ++i) paths.push_back(files_[i].path);
        const auto pictures = art::have_pictures(paths, 1, stop);
        for (auto i = at; i < end && !stop.stop_requested(); ++i)
            rows.push_back(row_of(files_[i], read_track_info(files_[i].path, stop), pictures[i - at]));
        std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(rows));
        rows = {};
        ready_.notify_one();
    }
    std::lock_guard lock(mutex_);
    --reading_;
    ready_.notify_one();
}

bool tag_reading::take(std::vector<track_row>& rows) {
    std::vector<std::vector<track_row>> chunks;
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !chunks_.empty() || reading_ == 0; });
        chunks.swap(chunks_);
    }
    room_.notify_all();
    for (auto& c : chunks)
        rows.insert(rows.end(), std::make_move_iterator(c.begin()), std::make_move_iterator(c.end()));
    return !chunks.empty();
}

}  // namespace pelorine::player::library
