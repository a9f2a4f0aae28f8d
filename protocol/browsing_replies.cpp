#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "host/core.h"
#include "host/helpers.h"
#include "host/music_folders.h"
#include "protocol/listing.h"
#include "protocol/message_buffer.h"
#include "protocol/remote_protocol.h"

namespace pelorine {
namespace {

constexpr std::uint32_t listing_initial_bytes = 65536;
constexpr std::string_view file_scheme = "file://";

/// The size of the file at a host location, or 0 when it names no plain file.
std::uint64_t file_size_of(std::string location) {
    if (location.starts_with(file_scheme)) location.erase(0, file_scheme.size());
    if (location.empty()) return 0;
    auto found = host::uFindFirstFile(location.c_str());
    if (!found || (found->attributes() & host::FILE_ATTRIBUTE_DIRECTORY)) return 0;
    return found->file_size();
}

}  // namespace

bool remote_protocol::accept_phone_path(const std::string& path) const {
    if (is_inside_music_folders(music_directory_, path)) return true;
    host::console::error("Refused a path outside the music folders: " + host::printable(path));
    return false;
}

void remote_protocol::send_music_listing(const std::string& music_directory, std::stop_token stop) {
    listing_records records;
    listing_outcome outcome;
    try {
        outcome = write_music_folders_listing(records, music_directory, listing_limits_, stop);
    } catch (const std::bad_alloc&) {
        // A listing too large for memory: the phone still gets an answer, the empty listing.
        records.clear();
        host::console::error("The music listing does not fit in memory; sent an empty listing");
    }
    // Stopped by deactivation: the link is about to close, and a half listing helps no one.
    if (outcome.stopped) return;
    report_listing(outcome);
    message_buffer buffer(listing_initial_bytes);
    append_listing_reply(buffer, records);
    send_reply(buffer);
    buffer.release();
}

void remote_protocol::report_listing(const listing_outcome& outcome) const {
    if (outcome.cut_at_path_length)
        host::console::error("The music listing leaves out folders whose path is too long to open");
    if (outcome.cut_at_limit)
        host::console::error("The music listing was cut at " + std::to_string(listing_limits_.max_records) +
                             " entries or " + std::to_string(listing_limits_.max_bytes) +
                             " bytes, the most a phone is sent");
}

void remote_protocol::send_directory_listing(const std::string& path) {
    listing_records records;
    if (accept_phone_path(path))
        report_listing(write_directory_listing(records, path, std::string(), 0x01, false, listing_limits_));
    message_buffer buffer(listing_initial_bytes);
    append_listing_reply(buffer, records);
    send_reply(buffer);
    buffer.release();
}

void remote_protocol::send_file_info(const std::string& /*path*/) {
    // The argument was read only to keep the link in step; the answer is about what plays.
    const std::uint64_t size = file_size_of(player_.get_now_playing_path());
    message_buffer buffer(11);
    buffer.append_string("FINFACK");
    buffer.append_u32(byte_swap32(static_cast<std::uint32_t>(size)));
    send_reply(buffer);
    buffer.release();
}

}  // namespace pelorine
