#include "player/art/art_source.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace pelorine::player::art {

art_answer fetch_and_wait(art_source& source, track_ref track, std::chrono::milliseconds limit) {
    // Shared with the callback, which may run after the waiter gave up.
    struct state {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<art_answer> answer;
    };
    auto s = std::make_shared<state>();
    source.fetch(std::move(track), [s](art_answer a) {
        {
            std::lock_guard lock(s->mutex);
            s->answer = std::move(a);
        }
        s->cv.notify_all();
    });
    std::unique_lock lock(s->mutex);
    if (!s->cv.wait_for(lock, limit, [&] { return s->answer.has_value(); }))
        return art_answer{art_answer::outcome::busy, nullptr};
    return std::move(*s->answer);
}

}  // namespace pelorine::player::art
