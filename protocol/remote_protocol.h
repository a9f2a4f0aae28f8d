#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "control/control.h"
#include "link/connection.h"
#include "protocol/listing.h"

namespace pelorine {

class message_buffer;

/// The phone protocol engine: reads each command's arguments from the link, carries the command
/// out on the player and writes its reply. Owns the link, not the player.
///
/// Main thread only, except where a member says otherwise. The one other thread is the listing
/// worker of "LIST", which builds its replies, one "LIST" after the other in the order asked, from
/// copies of the music folders taken on the main thread and writes each under the link lock;
/// every reply takes that lock for all of its writes, so replies of the two threads never
/// interleave on the link.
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
    /// false: stops a running listing (within a directory or a thousand entries of the walk), drops
    /// the ones still waiting, and waits for the worker; a reply already being written is finished.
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
    /// The listing of every music folder in `music_directory` (a copy owned by the caller); nothing
    /// when `stop` ends it early. Runs on the listing worker.
    void send_music_listing(const std::string& music_directory, std::stop_token stop = {});
    /// One level of a directory the phone names; refused (empty listing) outside the music folders.
    void send_directory_listing(const std::string& path);
    /// The size of the now-playing file; `path` is the command's argument and is not used.
    void send_file_info(const std::string& path);
    /// The one byte "Y" that answers a link check.
    void send_check();

    /// Body of the listing worker thread: sends the listings asked for, in order, until none is
    /// waiting or `stop` is asked. Never throws: an error ends the listings with a console line.
    /// Returns the thread's exit code, 0.
    static int listing_worker_entry(remote_protocol& protocol, std::stop_token stop) noexcept;

    /// Queues a listing of the music folders as they are set now, and starts the listing worker
    /// when none runs. Never waits. Main thread.
    void start_listing_worker();
    /// Waits until every listing asked for has been written. Main thread.
    void wait_for_listings();

    /// Bounds of each listing; the defaults unless a test sets smaller ones. Main thread, while no
    /// listing runs.
    void set_listing_limits(const listing_limits& limits) { listing_limits_ = limits; }

    /// Listings that may wait behind the running one; a "LIST" beyond that is refused with a
    /// console line (a phone waits for one listing before it asks for the next).
    static constexpr std::size_t max_waiting_listings = 8;

    /// False (with one console error line naming the path) when a phone path lies outside the music
    /// folders, so that the command that carries it is not acted on.
    bool accept_phone_path(const std::string& path) const;

private:
    /// Sends one assembled reply under the link lock.
    void send_reply(const message_buffer& buffer);
    /// Writes a bare reply under the link lock.
    void write_reply(const void* bytes, std::uint32_t count);
    void stop_worker();
    /// Console lines for a listing that was cut. Any thread.
    void report_listing(const listing_outcome& outcome) const;

    std::unique_ptr<connection> link_;
    control& player_;
    /// Held for every write of one reply, by the main thread and by the listing worker.
    std::mutex link_mutex_;
    /// Guards waiting_listings_ and worker_running_.
    std::mutex queue_mutex_;
    std::condition_variable listings_done_;
    /// Music folders settings of the "LIST" commands not yet started, oldest first.
    std::deque<std::string> waiting_listings_;
    /// True from the start of a worker until it has found the queue empty.
    bool worker_running_ = false;
    listing_limits listing_limits_;
    std::jthread worker_;
    std::string music_directory_;
    bool random_next_ = false;
};

}  // namespace pelorine
