#include "player/mpd/mpd_art.h"

#include <memory>
#include <mutex>
#include <vector>

#include "player/art/picture_reader.h"
#include "player/art/picture_scaler.h"
#include "player/mpd/mpd_client.h"

namespace pelorine::player::mpd {
namespace {

/// The chunk asked of MPD (binarylimit), and so the buffer each chunk is read into.
constexpr unsigned chunk_bytes = 256 * 1024;

/// The answer of one fetch, given once: a command dropped without running (MPD went away, the host
/// stops) answers busy as it goes. Any thread.
class once_answer {
public:
    explicit once_answer(std::function<void(art::art_answer)> done) : done_(std::move(done)) {}
    ~once_answer() { give(art::art_answer{art::art_answer::outcome::busy, nullptr}); }
    once_answer(const once_answer&) = delete;
    once_answer& operator=(const once_answer&) = delete;

    void give(art::art_answer a) {
        std::function<void(art::art_answer)> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(done_);
        }
        if (done) done(std::move(a));
    }

private:
    std::mutex mutex_;
    std::function<void(art::art_answer)> done_;
};

/// A refusal of MPD (no such song, no picture, an MPD without the command) is an answer here, not
/// a failure of the connection: it is cleared, so that the worker says nothing of it.
void forgive(mpd_connection* c) {
    if (mpd_connection_get_error(c) == MPD_ERROR_SERVER) mpd_connection_clear_error(c);
}

/// One picture read in MPD's chunks: embedded (readpicture) or the folder's (albumart). Empty when
/// there is none, MPD refused, or it is larger than a picture may be.
std::string read_picture(mpd_connection* c, const std::string& uri, bool embedded, std::vector<char>& buffer) {
    std::string out;
    for (;;) {
        const auto offset = static_cast<unsigned>(out.size());
        const int n = embedded ? mpd_run_readpicture(c, uri.c_str(), offset, buffer.data(), buffer.size())
                               : mpd_run_albumart(c, uri.c_str(), offset, buffer.data(), buffer.size());
        if (n < 0) {
            forgive(c);
            return {};
        }
        if (n == 0) return out;
        out.append(buffer.data(), static_cast<std::size_t>(n));
        if (out.size() > art::max_picture_bytes) return {};
    }
}

}  // namespace

picture_source::picture_source(client& mpd, std::function<std::string(const std::string&)> uri_of)
    : mpd_(mpd), uri_of_(std::move(uri_of)) {}

void picture_source::fetch(art::track_ref track, std::function<void(art::art_answer)> done) {
    auto answer = std::make_shared<once_answer>(std::move(done));
    auto uri = uri_of_(track.location);
    // A song whose file the host cannot name (MPD's music directory unknown) keeps MPD's own URI
    // as its location.
    if (uri.empty() && track.native_path.empty() && !track.location.empty() && track.location.front() != '/' &&
        track.location.find("://") == std::string::npos)
        uri = track.location;
    if (uri.empty()) return answer->give({});
    // MPD away: busy at once, without the console line of a command refused for it.
    if (!mpd_.connected()) return;
    // Not kept when MPD is not connected: the answer then goes busy with it.
    mpd_.run("readpicture", [uri, answer](mpd_connection* c) {
        // Larger chunks than MPD's default of 8 KiB: fewer round trips for a large picture. An
        // MPD without binarylimit keeps its own size, which the buffer holds as well.
        if (!mpd_run_binarylimit(c, chunk_bytes)) forgive(c);
        std::vector<char> buffer(chunk_bytes);
        for (bool embedded : {true, false}) {
            auto bytes = read_picture(c, uri, embedded, buffer);
            if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) return false;
            if (bytes.empty()) continue;
            if (auto image = art::page_picture(std::move(bytes))) {
                answer->give({art::art_answer::outcome::found, std::move(image)});
                return true;
            }
        }
        answer->give({});
        return true;
    });
}

}  // namespace pelorine::player::mpd
