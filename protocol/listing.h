#pragma once

// The tree of directories and files that answers "LIST" and "DLST", the scan that builds it from
// the file system, and its wire form.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

/// Scans the directory `parent_path` + `name` (phone-style: `parent_path` is empty or ends in a
/// backslash) into a tree whose root has `name` and `code`. Recursive: subdirectories with their
/// contents (kind 1); otherwise subdirectories without contents (kind 3). Directories whose name
/// begins with "." are left out, files are all listed, in the order the file system gives them.
/// A subdirectory that cannot be enumerated is left out; one that is already being scanned higher
/// up the same path (a loop through a symbolic link) is listed as an empty directory, so the scan
/// always ends. Null when the directory itself cannot be enumerated. Caller's thread; touches no
/// shared state.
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

/// The root of a "LIST" reply for the setting: without ";" the scan of the one folder (code 0x01,
/// name = the setting); with ";" a root 0x01 with empty name and one child per folder (0x11 /
/// 0x31, last 0x41 or only 0x21). Empty segments (";;", leading/trailing ";") and an empty setting
/// are skipped, not scanned as the root of the file system. Null when a setting without ";" names no folder that can be
/// listed.
std::unique_ptr<listing_node> scan_music_folders(const std::string& music_directory);

}  // namespace pelorine
