#include "player/embedded/embedded_services.h"

#include <random>

#include "player/embedded/add_queue.h"
#include "player/embedded/control_services.h"
#include "player/embedded/heap_policy.h"
#include "player/embedded/media_core.h"
#include "player/embedded/resolver.h"
#include "player/titleformat/host_script.h"

namespace pelorine::player {

embedded_services::embedded_services(sqlite3* db, event_loop& main, media_options options, bool adds_off_main)
    : adds_(std::make_shared<add_queue>(main, adds_off_main)),
      mpv_events_(main, [this] { core_->media.drain(); }),
      store_wrote_(main, [this] {
          // Drops what the database refused.
          core_->store.writing();
          if (idle_) idle_();
      }) {
    // A playlist of tens of thousands of items comes and goes: what it took goes back when it goes.
    keep_heap_lean();
    // mpv's thread and the writer's only schedule the events: shutdown() ends both before the
    // events go.
    core_ = std::make_shared<media_core>(
        db, options, [this] { mpv_events_.schedule(); }, std::random_device{}());
    if (adds_->runs_off_main()) {
        // Large adds are stored beside the loop; a query after them waits until they are stored.
        // Each stored (or refused) append wakes the loop.
        core_->store.set_wakeup([this] { store_wrote_.schedule(); });
        adds_->also_wait_for([core = core_.get()] { return core->store.writing(); });
    }
}

embedded_services::~embedded_services() { shutdown(); }

void embedded_services::register_services(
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

void embedded_services::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    stop_adds();
    core_->media.close();
    core_->store.detach();
    // mpv and the writer are gone: what they asked for before has nothing left to do.
    mpv_events_.cancel();
    store_wrote_.cancel();
}

void embedded_services::stop_adds() { adds_->stop(); }

bool embedded_services::busy() const { return adds_->runs_off_main() && adds_->busy(); }

void embedded_services::set_idle_hook(std::function<void()> idle) {
    adds_->on_all_landed(idle);
    idle_ = std::move(idle);
}

void embedded_services::set_change_sink(std::function<void(unsigned)> sink) {
    core_->lists.on_changes = sink;
    core_->media.on_changes = std::move(sink);
}

void embedded_services::set_failures(play_failures* failures) {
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

void embedded_services::set_track_observer(std::function<void(std::size_t playlist, std::size_t item)> observer) {
    core_->media.on_track_loaded = std::move(observer);
}

}  // namespace pelorine::player
