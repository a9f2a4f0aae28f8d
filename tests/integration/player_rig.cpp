/*
 * Builds an embedded player in a temporary folder, puts the control and protocol engine over it,
 * and lets a test send commands as bytes. Arguments go into an in-memory link, the engine reads
 * them and writes its reply to the same link. The state readers ask the host's services instead of
 * the engine, so a reply can be checked against a second source. Teardown runs in a fixed order
 * because the engine, the player and the database depend on each other.
 */
#include "tests/integration/player_rig.h"

#include <algorithm>
#include <stdexcept>

#include "host/core.h"

namespace integration {
namespace fs = std::filesystem;

// The length goes first, high byte before low: a 300-byte text starts with 0x01 0x2C. Sixteen bits
// hold at most 65535, so a longer text would carry a wrong length.
bytes string_argument(std::string_view text) {
    // Sized once: inserting into the two-byte vector makes GCC 12 -O3 warn falsely (-Warray-bounds).
    bytes out(2 + text.size());
    out[0] = static_cast<std::uint8_t>(text.size() >> 8);
    out[1] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

bytes be32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

bytes be16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

std::uint32_t read_be32(const bytes& data, std::size_t offset) {
    // A field that ends exactly at the last byte still passes: offset 8 needs at least 12 bytes.
    if (offset + 4 > data.size()) throw std::out_of_range("reply too short for a 32-bit field");
    return static_cast<std::uint32_t>(data[offset]) << 24 | static_cast<std::uint32_t>(data[offset + 1]) << 16 |
           static_cast<std::uint32_t>(data[offset + 2]) << 8 | static_cast<std::uint32_t>(data[offset + 3]);
}

player_rig::player_rig(bool untimed, std::shared_ptr<temp_dir> reuse)
    : folder(reuse ? std::move(reuse) : std::make_shared<temp_dir>("integration")) {
    // The database lies in the shared folder beside the music, so a rig given an earlier folder
    // opens the same profile.
    const std::string db_path = (folder->path() / "profile.sqlite").string();
    if (sqlite3_open(db_path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("could not open " + db_path);
    pelorine::player::media_options options;
    options.audio_driver = "null";
    options.untimed = untimed;
    media_ = std::make_unique<pelorine::player::embedded_services>(db_, main.get(), options);
    media_->register_services([this](const host::guid& class_guid, host::service_ptr<host::service_base> service) {
        host.add_service(class_guid, std::move(service));
    });

    auto owned = std::make_unique<fakes::memory_connection>();
    // Taken before the move, because ownership then passes to the engine; the pointer is valid
    // only as long as protocol_ lives.
    link = owned.get();
    protocol_ = std::make_unique<pelorine::remote_protocol>(std::move(owned), control);
    protocol_->set_music_directory(music_folder());
    control.set_title_format(default_title_format);
    fs::create_directories(music_folder());
}

player_rig::~player_rig() {
    // The engine goes first, while the control and the player under it still exist.
    protocol_->set_active(false);
    protocol_.reset();
    media_->shutdown();
    // Work that mpv queued before it ended finds a closed player.
    main.run_pending();
    // Reset by hand: left to member destruction, the player would outlive the database handle
    // closed on the next line.
    media_.reset();
    sqlite3_close(db_);
}

std::string player_rig::make_wav(const std::string& relative, double seconds, int sample_rate, int channels,
                                 const std::map<std::string, std::string>& tags) {
    std::string path = (fs::path(music_folder()) / relative).string();
    write_wav(path, seconds, sample_rate, channels);
    if (!tags.empty()) tag_wav_id3(path, tags);
    return path;
}

std::string player_rig::music_folder() const { return (folder->path() / "music").string(); }

bytes player_rig::command(std::string_view code, const bytes& arguments) {
    // Drops the previous reply, so that the returned bytes belong to this command alone.
    link->clear_output();
    if (!arguments.empty()) link->feed(arguments);
    protocol_->process_command(code_of(code));
    return link->output();
}

bool player_rig::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return main.run_until(done, limit);
}

host::service_ptr<host::playback_control> player_rig::playback() const {
    return host::standard_api_create<host::playback_control>();
}

host::service_ptr<host::playlist_manager> player_rig::playlists() const {
    return host::standard_api_create<host::playlist_manager>();
}

std::size_t player_rig::active_count() const {
    auto pm = playlists();
    return pm->playlist_get_item_count(pm->get_active_playlist());
}

std::size_t player_rig::playing_index() const {
    // Both start at infinite_size, which is what the caller gets if the host writes no location.
    std::size_t playlist = host::infinite_size, index = host::infinite_size;
    playlists()->get_playing_item_location(&playlist, &index);
    return index;
}

std::string player_rig::active_order() const {
    auto pm = playlists();
    const char* name = pm->playback_order_get_name(pm->playback_order_get_active());
    return name ? name : "";
}

void player_rig::set_host_order(std::string_view name) {
    auto pm = playlists();
    for (std::size_t i = 0; i < pm->playback_order_get_count(); ++i)
        if (name == pm->playback_order_get_name(i)) pm->playback_order_set_active(i);
    // An unknown name matches nothing in the loop and leaves the order as it was; reading it back
    // turns that into an exception.
    if (active_order() != name) throw std::runtime_error("the host has no playback order " + std::string(name));
}

std::vector<std::string> player_rig::errors() const {
    std::vector<std::string> out;
    for (auto& line : host.lines())
        if (line.starts_with("ERROR : ")) out.push_back(line);
    return out;
}

}  // namespace integration
