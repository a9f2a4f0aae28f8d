/*
 * Turns a request answered by callback into a blocking call with a time limit. Waiter and callback
 * share one state, whose mutex guards the answer; the first answer stays.
 */
#include "player/art/art_source.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace pelorine::player::art {

struct awaited_answer::state {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<art_answer> answer;
};

awaited_answer::awaited_answer() : state_(std::make_shared<state>()) {}

std::function<void(art_answer)> awaited_answer::callback() const {
    // The captured pointer keeps the state alive for an answer that comes after the awaited_answer
    // is gone.
    return [s = state_](art_answer a) {
        {
            std::lock_guard lock(s->mutex);
            if (s->answer) return;
            s->answer = std::move(a);
        }
        s->cv.notify_all();
    };
}

art_answer awaited_answer::wait(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The predicate also catches an answer stored before the wait began.
    if (!state_->cv.wait_for(lock, limit, [&] { return state_->answer.has_value(); }))
        return art_answer{art_answer::outcome::busy, nullptr};
    return *state_->answer;
}

art_answer fetch_and_wait(art_source& source, track_ref track, std::chrono::milliseconds limit) {
    awaited_answer answer;
    source.fetch(std::move(track), answer.callback());
    return answer.wait(limit);
}

}  // namespace pelorine::player::art
