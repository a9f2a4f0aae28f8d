#pragma once

// The player control and the protocol engine over the real embedded player: its services run on a
// real SQLite file and libmpv's null audio output, registered in the fake host; the work that the
// player hands to the main thread runs on the host's own loop, which the test turns. Audio files are real PCM
// WAV files written here and tagged with TagLib.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/foobar_control.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "player/embedded/embedded_services.h"
#include "protocol/remote_protocol.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/memory_connection.h"
#include "tests/support/loop_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace integration {

using fakes::bytes;
using fakes::bytes_of;
using fakes::code_of;
using fakes::hex;
using namespace std::chrono_literals;

/// Long enough for the player to load a file on a loaded two-core machine.
inline constexpr std::chrono::milliseconds wait_limit = 20s;
/// The title format that a fresh installation uses.
inline constexpr std::string_view default_title_format = "$if2(%artist% - %title%, %_filename_ext%)";

using test_support::tag_wav_id3;
using test_support::temp_dir;
using test_support::write_wav;

/// The host's main loop: the player's work (mpv's wakeups) runs there, on the test's thread.
using main_queue = test_support::bounded_loop;

/// The bytes of a string argument: a 16-bit big-endian length and the text.
bytes string_argument(std::string_view text);
/// A 32-bit value, big-endian.
bytes be32(std::uint32_t value);
/// A 16-bit value, big-endian.
bytes be16(std::uint16_t value);
/// The 32-bit big-endian value at offset.
std::uint32_t read_be32(const bytes& data, std::size_t offset);

/// One embedded player with the control and the protocol engine over it. Construct on the test's
/// thread, which becomes the host's main thread.
class player_rig {
public:
    /// untimed: the null output plays as fast as it decodes (nothing waits in real time); otherwise
    /// it plays in real time, so that a long file stays playing while the test looks at it.
    /// `reuse`: the folder (database and music) of an earlier rig, which must be gone by now, so
    /// that this one starts as the host does after a restart; a fresh folder when null.
    explicit player_rig(bool untimed, std::shared_ptr<temp_dir> reuse = nullptr);
    ~player_rig();
    player_rig(const player_rig&) = delete;
    player_rig& operator=(const player_rig&) = delete;

    /// A WAV file under the music folder (with an ID3v2 chunk when tags are given); returns its
    /// native path.
    std::string make_wav(const std::string& relative, double seconds, int sample_rate = 8000, int channels = 1,
                         const std::map<std::string, std::string>& tags = {});
    /// The music folder that the protocol engine accepts paths in.
    std::string music_folder() const;

    /// Runs one command: queues its argument bytes, runs process_command and returns what it wrote
    /// to the link.
    bytes command(std::string_view code, const bytes& arguments = {});
    /// Pumps the player's main-thread work until done() holds; false when the time ran out.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = wait_limit);

    /// The host's services, as the host itself reports them.
    host::service_ptr<host::playback_control> playback() const;
    host::service_ptr<host::playlist_manager> playlists() const;
    /// Item count of the host's active playlist.
    std::size_t active_count() const;
    /// Index of the playing item in its playlist, or infinite_size.
    std::size_t playing_index() const;
    /// Name of the host's active playback order.
    std::string active_order() const;
    /// Makes the host's order of that name active.
    void set_host_order(std::string_view name);
    /// Console error lines, with their "ERROR : " prefix.
    std::vector<std::string> errors() const;

    pelorine::remote_protocol& protocol() { return *protocol_; }

    /// Holds the database and the music folder; shared with a later rig that reuses it.
    std::shared_ptr<temp_dir> folder;
    fakes::fake_host host;
    main_queue main;
    pelorine::foobar_control control;
    /// Owned by the protocol engine.
    fakes::memory_connection* link = nullptr;

private:
    sqlite3* db_ = nullptr;
    std::unique_ptr<pelorine::player::embedded_services> media_;
    std::unique_ptr<pelorine::remote_protocol> protocol_;
};

}  // namespace integration
