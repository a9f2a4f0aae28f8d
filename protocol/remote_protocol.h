#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/control.h"
#include "link/connection.h"

namespace pelorine {

class message_buffer;

/// The phone protocol engine: reads each command's arguments from the link, carries the command
/// out on the player and writes its reply. Owns the link, not the player.
///
/// Main thread only, except where a member says otherwise. The one other thread is the listing
/// worker of "LIST", which builds its reply from a copy of the music folders taken on the main
/// thread and writes it under the link lock; every reply takes that lock for all of its writes, so
/// replies of the two threads never interleave on the link.
class remote_protocol {
public:
    remote_protocol(std::unique_ptr<connection> link, control& player);
    /// Waits for a running listing worker, then destroys the link.
    ~remote_protocol();
    remote_protocol(const remote_protocol&) = delete;
    remote_protocol& operator=(const remote_protocol&) = delete;

    /// Runs one command. `code` holds the four code bytes as received, the first in the lowest 8
    /// bits. Codes outside the command table are dropped without reading, writing or logging.
    void process_command(std::uint32_t code);
    /// false: waits, without a time limit, for a running listing worker to finish its reply.
    void set_active(bool active);
    /// The music folders setting: folders separated by ";".
    void set_music_directory(std::string text);
    /// Whether "NEXT" may jump to a random track while a shuffle order is active.
    void set_random_next(bool on);

    connection& link() { return *link_; }
    control& player() { return player_; }
    bool random_next() const { return random_next_; }
    const std::string& music_directory() const { return music_directory_; }

    // Reply builders; each assembles its reply and hands it to the link in one piece.
    void send_version();
    void send_volume();
    void send_playlist_length();
    void send_song_info();
    /// The "INFO" reply followed by a 0x00 byte, both under one hold of the link lock.
    void send_song_info2();
    void send_detailed_info();
    void send_playlist();
    /// The listing of every music folder in `music_directory` (a copy owned by the caller). Runs on
    /// the listing worker.
    void send_music_listing(const std::string& music_directory);
    /// One level of a directory the phone names; refused (empty listing) outside the music folders.
    void send_directory_listing(const std::string& path);
    /// The size of the now-playing file; `path` is the command's argument and is not used.
    void send_file_info(const std::string& path);
    /// The one byte "Y" that answers a link check.
    void send_check();

    /// Body of the listing worker thread: sends the listing of `music_directory`. Never throws.
    /// Returns the thread's exit code, 0.
    static int listing_worker_entry(remote_protocol& protocol, std::string music_directory) noexcept;

    /// Starts the listing worker after the previous one has finished. Main thread.
    void start_listing_worker();

    /// False (with one console error line naming the path) when a phone path lies outside the music
    /// folders, so that the command that carries it is not acted on.
    bool accept_phone_path(const std::string& path) const;

private:
    /// Sends one assembled reply under the link lock.
    void send_reply(const message_buffer& buffer);
    /// Writes a bare reply under the link lock.
    void write_reply(const void* bytes, std::uint32_t count);
    void join_worker();

    std::unique_ptr<connection> link_;
    control& player_;
    /// Held for every write of one reply, by the main thread and by the listing worker.
    std::mutex link_mutex_;
    std::thread worker_;
    std::string music_directory_;
    bool random_next_ = false;
};

}  // namespace pelorine
