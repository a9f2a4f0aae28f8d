#pragma once

// The tree of directories and files that answers "LIST" and "DLST", the scan that builds it from
// the file system, and its wire form.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/listing_records.h"
#include "protocol/message_buffer.h"

namespace pelorine {

/// One node of a directory listing. Owns its children. Owned by the thread that built it.
///
/// `code` holds the position among the siblings in the high 4 bits (0 root, 1 first, 2 only,
/// 3 middle, 4 last) and the kind in the low 4 bits (1 directory with its contents, 2 file,
/// 3 directory listed without contents). A node has children only when its kind is 1.
struct listing_node {
    std::uint8_t code;  // position (high 4 bits) and kind (low 4 bits)
    std::unique_ptr<listing_node> first_child;
    std::vector<std::unique_ptr<listing_node>> other_children;
    std::string name;

    /// Destroys the descendants without recursion, so that a tree of any depth can be freed on a
    /// thread with an ordinary stack.
    ~listing_node();
};

inline constexpr std::uint8_t listing_kind_mask = 0x0F;
inline constexpr std::uint8_t listing_kind_directory = 0x01;
inline constexpr std::uint8_t listing_kind_file = 0x02;
inline constexpr std::uint8_t listing_kind_unlisted_directory = 0x03;

inline constexpr std::uint8_t listing_position_first = 0x10;
inline constexpr std::uint8_t listing_position_only = 0x20;
inline constexpr std::uint8_t listing_position_middle = 0x30;
inline constexpr std::uint8_t listing_position_last = 0x40;

/// Code of the root of every reply's tree.
inline constexpr std::uint8_t listing_root_code = 0x01;

/// A node without children. (listing_node has no move constructor, so make_unique of a braced
/// node does not compile; this is the one way to make one on the heap.)
std::unique_ptr<listing_node> make_listing_node(std::uint8_t code, std::string name);

/// Bounds of one listing. The phone keeps the whole listing in memory, so a listing stops at a size
/// a phone can take: 2,097,152 records or 64 MiB of records, whichever comes first (a collection
/// of 100,000 tracks makes about 3.5 MB).
struct listing_limits {
    std::uint64_t max_records = 2097152;
    std::uint64_t max_bytes = 64u << 20;
};

/// How a listing walk ended, for the console lines of its caller.
struct listing_outcome {
    bool listed = false;              // the root (or, with ";", the root of folders) was written
    bool cut_at_limit = false;        // stopped at listing_limits; what was written is well formed
    bool cut_at_path_length = false;  // some folder's path was too long to be opened
    bool stopped = false;             // the stop token asked for an end; the records are unfinished
};

/// Writes the records of the scan of the directory `parent_path` + `name` (phone-style:
/// `parent_path` is empty or ends in a backslash) as the walk goes: the root record (`name`,
/// `code`), then its entries in pre-order. Recursive: subdirectories with their contents (kind 1);
/// otherwise subdirectories without contents (kind 3). Directories whose name begins with "." are
/// left out, files are all listed, in the order the file system gives them. A subdirectory that
/// cannot be enumerated is left out. Each directory (device, inode) is entered once per walk: a
/// second meeting (a loop or a second link to it) is listed as an empty directory, so the walk
/// always ends. Nothing is written when the directory itself cannot be enumerated. Caller's
/// thread; touches no shared state.
listing_outcome write_directory_listing(listing_records& out, const std::string& name, const std::string& parent_path,
                                        std::uint8_t code, bool recursive, const listing_limits& limits = {},
                                        std::stop_token stop = {});

/// The records of a "LIST" reply for the setting: without ";" the scan of the one folder (code
/// 0x01, name = the setting); with ";" a root 0x01 with empty name and one child per folder (0x11 /
/// 0x31, last 0x41 or only 0x21). Empty segments (";;", leading/trailing ";") and an empty setting
/// are skipped, not scanned as the root of the file system. Nothing when a setting without ";"
/// names no folder that can be listed.
listing_outcome write_music_folders_listing(listing_records& out, const std::string& music_directory,
                                            const listing_limits& limits = {}, std::stop_token stop = {});

/// A whole "LISTACK" reply: the ACK word, the records (which are used up) and the end marker. When
/// the buffer cannot take all of it, the reply carries no records.
void append_listing_reply(message_buffer& buffer, listing_records& records);

/// The tree that records describe; null for no records. The inverse of append_listing.
std::unique_ptr<listing_node> decode_listing(const std::vector<std::uint8_t>& records);

/// The tree of write_directory_listing, for callers that want the tree itself. Null when the
/// directory cannot be enumerated.
std::unique_ptr<listing_node> scan_directory(const std::string& name, const std::string& parent_path, std::uint8_t code,
                                             bool recursive);

/// Destroys a tree; iterative, so any depth is safe.
void free_listing(std::unique_ptr<listing_node> node);

/// Appends the records of the tree in pre-order: code byte, name bytes unconverted, 0x00. Nothing
/// for a null node. Records are written whole: when the buffer cannot grow the listing stops
/// before the first record that does not fit, and two bytes are always kept free behind the
/// records so that the caller's end marker still fits.
void append_listing(message_buffer& buffer, const listing_node* node);
/// The bytes append_listing writes for the tree; 0 for a null node.
std::uint64_t listing_bytes(const listing_node* node);
/// A whole "LISTACK" reply: the ACK word, the records of the tree (none without one) and the
/// end marker 0xFF 0x00. Room for all of it is taken before the records are appended.
void append_listing_reply(message_buffer& buffer, const listing_node* root);

/// The tree of write_music_folders_listing.
std::unique_ptr<listing_node> scan_music_folders(const std::string& music_directory);

}  // namespace pelorine
