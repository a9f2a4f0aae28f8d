/*
 * Answers requests for track pictures on one worker thread, from memory where it can. fetch() puts
 * a job in a bounded queue, run() takes the jobs in order, and answer() finds the picture in the
 * cache or reads it and passes it to remember(). The mutex guards just the queue and the read
 * counter; the cache belongs to the worker, so files are read without holding the lock.
 */
#include "player/art/art_cache.h"

#include "host/locations.h"
#include "player/art/picture_reader.h"
#include "player/art/picture_scaler.h"

namespace pelorine::player::art {

art_cache::art_cache(std::filesystem::path files_folder, cache_limits l) : limits_(l) {
    if (!files_folder.empty()) files_.emplace(std::move(files_folder));
    // Started last, since the worker uses files_ without a lock.
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

art_cache::~art_cache() {
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
    std::deque<job> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(jobs_);
    }
    for (auto& j : left) j.done(art_answer{art_answer::outcome::busy, nullptr});
}

void art_cache::fetch(track_ref track, std::function<void(art_answer)> done) {
    {
        std::lock_guard lock(mutex_);
        // The job in work has already left the queue and does not count against the limit. Once a
        // stop is requested, new jobs are refused.
        if (jobs_.size() < limits_.queued && !worker_.get_stop_token().stop_requested()) {
            jobs_.push_back(job{std::move(track), std::move(done)});
            wake_.notify_one();
            return;
        }
    }
    // Runs on the calling thread, after the lock is released, so done may itself call fetch().
    done(art_answer{art_answer::outcome::busy, nullptr});
}

void art_cache::fetch_file(track_ref track, std::function<void(std::filesystem::path)> done) {
    // Runs on the worker, like the answer it follows, so files_ stays the worker's.
    fetch(std::move(track), [this, done = std::move(done)](art_answer a) {
        // A busy answer can come on the caller's thread, where files_ must not be touched; it
        // gives an empty path.
        if (a.what != art_answer::outcome::found || !files_ || worker_.get_id() != std::this_thread::get_id())
            return done({});
        done(files_->file_of(*a.image));
    });
}

std::size_t art_cache::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

void art_cache::run(std::stop_token stop) {
    for (;;) {
        job j;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
            j = std::move(jobs_.front());
            jobs_.pop_front();
        }
        j.done(answer(j.track));
    }
}

art_answer art_cache::answer(const track_ref& track) {
    if (!track.picture_path.empty()) {
        auto named = answer_picture_file(track.picture_path);
        if (named.what == art_answer::outcome::found) return named;
    }
    std::string path = track.native_path;
    if (path.empty()) {
        auto native = host::native_path_of_location(track.location);
        if (!native) return {};
        path = std::move(*native);
    }
    // Taken before the read: if the file changes meanwhile, the entry holds the older identity and
    // the next request reads again.
    auto identity = identity_of(path);
    if (!identity) return {};
    auto found = entries_.find(path);
    if (found != entries_.end()) {
        auto& e = found->second;
        // A hit needs the track unchanged and also the folder image or folder it depended on. A
        // folder image deleted since then has no identity, which differs from the stored one.
        if (e.identity == *identity && (e.looked_at.empty() || identity_of(e.looked_at) == e.looked_at_identity)) {
            // splice moves the node without invalidating e.use.
            uses_.splice(uses_.begin(), uses_, e.use);
            if (!e.image) return {};
            return art_answer{art_answer::outcome::found, e.image};
        }
    }
    {
        std::lock_guard lock(mutex_);
        ++reads_;
    }
    entry e;
    e.identity = *identity;
    auto picture = read_track_picture(path);
    if (picture) {
        e.image = page_picture(std::move(picture->bytes));
        if (!picture->image_file.empty()) e.looked_at = picture->image_file.string();
    }
    // A picture that came from the folder, or none at all, depends on what the folder holds.
    if (!picture || !picture->image_file.empty()) {
        if (e.looked_at.empty()) e.looked_at = std::filesystem::path(path).parent_path().string();
        e.looked_at_identity = identity_of(e.looked_at);
    }
    // Held apart from the entry, because remember() may decline to keep it and the caller still
    // gets the picture.
    auto image = e.image;
    remember(path, std::move(e));
    if (!image) return {};
    return art_answer{art_answer::outcome::found, std::move(image)};
}

art_answer art_cache::answer_picture_file(const std::string& file) {
    // Kept apart from the tracks' own entries: the same path may also be a track's folder image.
    const auto key = "picture:" + file;
    auto identity = identity_of(file);
    if (!identity) return {};
    if (auto found = entries_.find(key); found != entries_.end() && found->second.identity == *identity) {
        uses_.splice(uses_.begin(), uses_, found->second.use);
        if (!found->second.image) return {};
        return art_answer{art_answer::outcome::found, found->second.image};
    }
    {
        std::lock_guard lock(mutex_);
        ++reads_;
    }
    entry e;
    e.identity = *identity;
    if (auto bytes = read_picture_file(file)) e.image = page_picture(std::move(*bytes));
    auto image = e.image;
    remember(key, std::move(e));
    if (!image) return {};
    return art_answer{art_answer::outcome::found, std::move(image)};
}

void art_cache::remember(const std::string& path, entry e) {
    if (auto old = entries_.find(path); old != entries_.end()) {
        if (old->second.image) bytes_ -= old->second.image->bytes.size();
        uses_.erase(old->second.use);
        entries_.erase(old);
    }
    const auto size = e.image ? e.image->bytes.size() : 0;
    // Larger than the whole budget, it would push out everything else. The old entry is already
    // gone, so the next request reads the file again.
    if (size > limits_.memory_bytes) return;
    // Drops the least recently used until both limits hold: with a 32 MiB limit and 30 MiB kept, a
    // 5 MiB picture evicts until at most 27 MiB remain. uses_ and entries_ hold the same keys, so
    // the find succeeds.
    while (!uses_.empty() && (entries_.size() >= limits_.entries || bytes_ + size > limits_.memory_bytes)) {
        auto last = entries_.find(uses_.back());
        if (last->second.image) bytes_ -= last->second.image->bytes.size();
        entries_.erase(last);
        uses_.pop_back();
    }
    uses_.push_front(path);
    e.use = uses_.begin();
    bytes_ += size;
    entries_.emplace(path, std::move(e));
}

}  // namespace pelorine::player::art
