/*
 * Turns the command line's choice of player into one object the rest of the program drives. The
 * embedded player is built from the database, the options and the picture cache, and joins its
 * services to a desktop bus server through one shared set of change flags. MPD and MPRIS players
 * share a single template that forwards to their own services. For all three the expected order is
 * construction, registering services, start, then shutdown; what an option gets wrong is reported
 * before any object exists.
 */
#include "player/backends.h"

#include <cstdlib>
#include <optional>

#include "player/embedded/embedded_services.h"
#include "player/mpd/mpd_services.h"
#include "player/mpris/mpris_server.h"
#include "player/mpris/mpris_services.h"

namespace pelorine::player {
namespace {

// Member order matters here: changes_ and failures_ are built before media_ and desktop_, which
// refer to them, and are destroyed after them. The callbacks given to media_ and changes_ capture
// this, so the object has to stay at one address.
class embedded_backend final : public player_backend {
public:
    embedded_backend(event_loop& loop, sqlite3* db, const options& opts, art::art_cache* pictures)
        : changes_(loop), media_(db, loop, media_options_of(opts), true), desktop_(loop, changes_) {
        media_.set_change_sink([this](unsigned flags) { changes_.raise(flags); });
        // Observers read the playlists when told; with adds on their way that read would wait.
        changes_.set_hold([this] { return media_.busy(); });
        // Counterpart of the hold above: once media_ runs idle, the changes held back while it was
        // busy are let through.
        media_.set_idle_hook([this] { changes_.resume(); });
        media_.set_failures(&failures_);
        desktop_.set_art(pictures);
    }

    void register_services(const add_service& add) override { media_.register_services(add); }
    change_flags& changes() override { return changes_; }
    const play_failures* failures() const override { return &failures_; }
    /// On the desktop bus too, when there is one.
    void start() override { desktop_.start(); }
    void set_music_folders(std::function<std::string()> music_folders) override {
        desktop_.set_music_folders(std::move(music_folders));
    }
    void stop_adds() override { media_.stop_adds(); }
    // The desktop server goes first, so it is no longer running while the player behind it is
    // taken down.
    void shutdown() override {
        desktop_.stop();
        media_.shutdown();
    }

private:
    // Static because it runs in the initializer list, before media_ exists.
    static media_options media_options_of(const options& opts) {
        media_options m;
        m.audio_driver = opts.audio_driver;
        return m;
    }
    change_flags changes_;
    /// Before the player, which reports into it while it plays.
    play_failures failures_;
    embedded_services media_;
    mpris::server desktop_;
};

/// An external player (MPD, an MPRIS player) as the back end: its services, started and shut down
/// with it. Main thread only.
template <class services, class settings>
class external_backend final : public player_backend {
public:
    external_backend(event_loop& loop, console& out, settings s) : services_(loop, out, std::move(s)) {}

    void register_services(const add_service& add) override { services_.register_services(add); }
    change_flags& changes() override { return services_.changes(); }
    void start() override { services_.start(); }
    void shutdown() override { services_.shutdown(); }
    // Decided at compile time for each services type: one without an art() member still compiles
    // and yields null, which sends callers to the files for pictures.
    art::art_source* art() override {
        if constexpr (requires { services_.art(); })
            return services_.art();
        else
            return nullptr;
    }

private:
    services services_;
};

using mpd_backend = external_backend<mpd::services, mpd::settings>;
using mpris_backend = external_backend<mpris::services, mpris::settings>;

}  // namespace

// A player name other than "mpd" or "mpris" falls through to the embedded player, so a misspelt
// name is not reported here. Only that last case uses db and pictures.
host::expected<std::unique_ptr<player_backend>> make_backend(const options& opts, event_loop& loop, console& out,
                                                             sqlite3* db, art::art_cache* pictures) {
    if (opts.player == "mpd") {
        // getenv gives null for a variable that is not set, so choose_address has to cope with
        // nulls as well as with an empty option.
        auto address = mpd::choose_address(opts.mpd, std::getenv("MPD_HOST"), std::getenv("MPD_PORT"));
        if (!address) return host::unexpected(address.error());
        mpd::settings s;
        s.address = *address;
        s.music_directory = opts.mpd_music_directory;
        return std::unique_ptr<player_backend>(std::make_unique<mpd_backend>(loop, out, std::move(s)));
    }
    if (opts.player == "mpris") {
        mpris::settings s;
        s.name = opts.mpris;
        return std::unique_ptr<player_backend>(std::make_unique<mpris_backend>(loop, out, std::move(s)));
    }
    return std::unique_ptr<player_backend>(std::make_unique<embedded_backend>(loop, db, opts, pictures));
}

}  // namespace pelorine::player
