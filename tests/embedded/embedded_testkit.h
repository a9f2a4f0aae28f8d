#pragma once

// A real main loop for the media tests and benchmarks, the host's own with a bound on each run,
// and a fixture that runs the media services against a real SQLite file and libmpv's null
// output. Their folders and audio files come from tests/support.

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

#include "host/services/location_resolver.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "host/services/titleformat_compiler.h"
#include "player/embedded/embedded_services.h"
#include "tests/fakes/fake_host.h"
#include "tests/support/loop_wait.h"

namespace embedded_testkit {

/// The host's main loop, with a bound on each run.
using main_loop = test_support::bounded_loop;

/// An open SQLite file; closed on destruction.
class database {
public:
    explicit database(const std::string& path);
    ~database();
    database(const database&) = delete;
    database& operator=(const database&) = delete;
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

/// The media services on a real database file, with the null audio output, registered in a fake
/// host that collects console lines.
class media_host {
public:
    media_host(const std::string& db_path, bool untimed = true);
    ~media_host();

    fakes::fake_host host;
    main_loop loop;
    database db;
    std::unique_ptr<pelorine::player::embedded_services> media;
    host::playback_control* playback = nullptr;
    host::playlist_manager* playlists = nullptr;
    host::location_resolver* resolver = nullptr;
    host::titleformat_compiler* compiler = nullptr;

    /// Resolves locations and appends the items to a playlist; the number appended.
    std::size_t add(std::size_t playlist, const std::vector<std::string>& locations, bool select = false);
    /// Index of the playing item, or infinite_size.
    std::size_t playing_index();
    /// Error lines so far.
    std::vector<std::string> errors();

private:
    std::vector<host::service_ptr<host::service_base>> held_;
};

}  // namespace embedded_testkit
