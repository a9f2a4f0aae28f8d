#include "player/media/media_services.h"

#include <atomic>
#include <random>

#include "player/media/add_queue.h"
#include "player/media/heap_policy.h"
#include "player/media/media_core.h"
#include "player/media/resolver.h"
#include "player/media/services.h"
#include "player/titleformat/host_script.h"

namespace pelorine::player {

/// Hands mpv's wakeups to the main thread: at most one drain is queued at a time. `core` is
/// written and read on the main thread only; `pending` is the one field mpv's thread touches.
struct media_wakeup : std::enable_shared_from_this<media_wakeup> {
    std::function<void(std::function<void()>)> post;
    /// Main thread: runs when the adds and the store's background writes are all done.
    std::function<void()> idle;
    std::atomic<bool> pending{false};
    std::weak_ptr<media_core> core;

    void wake() {
        if (!post || pending.exchange(true)) return;
        post([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before draining, so that an event queued meanwhile posts a new drain.
            self->pending = false;
            if (auto c = self->core.lock()) c->media.drain();
        });
    }
};

media_services::media_services(sqlite3* db, std::function<void(std::function<void()>)> post_to_main,
                               media_options options, run_main_until_fn run_main_until)
    : adds_(std::make_shared<add_queue>(post_to_main, std::move(run_main_until))),
      wakeup_(std::make_shared<media_wakeup>()) {
    // A playlist of tens of thousands of items comes and goes: what it took goes back when it goes.
    keep_heap_lean();
    wakeup_->post = std::move(post_to_main);
    core_ = std::make_shared<media_core>(
        db, options, [w = wakeup_] { w->wake(); }, std::random_device{}());
    wakeup_->core = core_;
    if (adds_->runs_off_main()) {
        // Large adds are stored beside the loop; a query after them waits until they are stored.
        // Each stored (or refused) append wakes the loop, which drops what the database refused.
        core_->store.set_wakeup([post = wakeup_->post, weak = std::weak_ptr<media_wakeup>(wakeup_)] {
            post([weak] {
                auto self = weak.lock();
                if (!self) return;
                if (auto core = self->core.lock()) core->store.writing();
                if (self->idle) self->idle();
            });
        });
        adds_->also_wait_for([core = core_.get()] { return core->store.writing(); });
    }
}

media_services::~media_services() { shutdown(); }

void media_services::register_services(
    const std::function<void(const host::guid&, host::service_ptr<host::service_base>)>& add) {
    auto as_base = [](auto ptr) { return host::service_ptr<host::service_base>(ptr.get()); };
    auto playback = host::make_service<playback_control_service>(core_, adds_);
    auto playlists = host::make_service<playlist_manager_service>(core_, adds_);
    auto resolver = host::make_service<location_resolver_service>(0, adds_);
    auto compiler = host::make_service<titleformat_compiler_service>();
    add(host::playback_control::class_guid, as_base(host::service_ptr<host::playback_control>(playback)));
    add(host::playlist_manager::class_guid, as_base(host::service_ptr<host::playlist_manager>(playlists)));
    add(host::location_resolver::class_guid, as_base(host::service_ptr<host::location_resolver>(resolver)));
    add(host::titleformat_compiler::class_guid, as_base(host::service_ptr<host::titleformat_compiler>(compiler)));
}

void media_services::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    stop_adds();
    core_->media.close();
    core_->store.detach();
}

void media_services::stop_adds() { adds_->stop(); }

bool media_services::busy() const { return adds_->runs_off_main() && adds_->busy(); }

void media_services::set_idle_hook(std::function<void()> idle) {
    adds_->on_all_landed(idle);
    wakeup_->idle = std::move(idle);
}

void media_services::set_change_sink(std::function<void(unsigned)> sink) {
    core_->lists.on_changes = sink;
    core_->media.on_changes = std::move(sink);
}

void media_services::set_failures(play_failures* failures) {
    if (!failures) {
        core_->media.on_track_failed = nullptr;
        core_->media.on_track_played = nullptr;
        return;
    }
    core_->media.on_track_failed = [failures](const std::string& location, const std::string& reason) {
        failures->failed(location, reason);
    };
    core_->media.on_track_played = [failures](const std::string& location) { failures->played(location); };
}

void media_services::set_track_observer(std::function<void(std::size_t playlist, std::size_t item)> observer) {
    core_->media.on_track_loaded = std::move(observer);
}

}  // namespace pelorine::player
