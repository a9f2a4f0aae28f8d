#include "protocol/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "host/helpers.h"
#include "protocol/music_folders.h"

namespace pelorine {

namespace {

constexpr char phone_separator = '\\';
constexpr const char* every_entry_pattern = "*.*";
/// Bytes kept free behind the records for the caller's end marker (0xFF 0x00).
constexpr std::uint64_t end_marker_bytes = 2;

/// Destroys a detached subtree without recursion and without allocating: the nodes waiting to be
/// taken apart are chained through their own first_child, which has been emptied before a node
/// is put on that chain.
void destroy_subtree(std::unique_ptr<listing_node> node) {
    std::unique_ptr<listing_node> waiting;
    while (node) {
        std::unique_ptr<listing_node> child;
        if (node->first_child) {
            child = std::move(node->first_child);
        } else if (!node->other_children.empty()) {
            child = std::move(node->other_children.back());
            node->other_children.pop_back();
        }
        if (child) {
            node->first_child = std::move(waiting);
            waiting = std::move(node);
            node = std::move(child);
            continue;
        }
        node.reset();  // a leaf now: its own destructor has nothing left to do
        if (waiting) {
            node = std::move(waiting);
            waiting = std::move(node->first_child);
        }
    }
}

/// Which directory a search path names, to notice a directory entered again on the same path.
struct directory_id {
    dev_t device;
    ino_t inode;
    bool operator==(const directory_id&) const = default;
};

std::optional<directory_id> identify(const std::string& search_path) {
    struct stat st {};
    if (::stat(host::native_path(search_path).c_str(), &st) != 0) return std::nullopt;
    return directory_id{st.st_dev, st.st_ino};
}

/// A directory whose entries have been read and whose subdirectories are being scanned in turn.
struct directory_scan {
    listing_node* node;
    std::string search_path;
    std::vector<std::unique_ptr<listing_node>> children;
    std::size_t next_child = 0;
    std::optional<directory_id> id;
};

/// Reads every entry of the directory in one pass of its enumeration, so that only one
/// enumeration is open at any time however deep the tree. False when it cannot be enumerated.
bool read_entries(const std::string& search_path, bool recursive,
                  std::vector<std::unique_ptr<listing_node>>& children) {
    auto find = host::uFindFirstFile((search_path + every_entry_pattern).c_str());
    if (!find) return false;
    do {
        const char* name = find->file_name();
        if (name == nullptr) continue;
        bool directory = (find->attributes() & host::FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Also drops "." and "..", and hidden folders such as .git with everything below them.
        if (directory && name[0] == '.') continue;
        std::uint8_t kind = !directory  ? listing_kind_file
                            : recursive ? listing_kind_directory
                                        : listing_kind_unlisted_directory;
        children.push_back(make_listing_node(kind, name));
    } while (find->find_next());
    return true;
}

/// Gives the present children their positions and hangs them under the node; the null ones
/// (subdirectories that could not be enumerated) are left out before positions are counted.
void attach_children(listing_node& node, std::vector<std::unique_ptr<listing_node>>& children) {
    std::erase(children, nullptr);
    const std::size_t count = children.size();
    if (count == 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t position = count == 1       ? listing_position_only
                                : i == 0         ? listing_position_first
                                : i == count - 1 ? listing_position_last
                                                 : listing_position_middle;
        children[i]->code = static_cast<std::uint8_t>(position | (children[i]->code & listing_kind_mask));
    }
    node.first_child = std::move(children.front());
    children.erase(children.begin());
    node.other_children = std::move(children);
}

bool on_current_path(const std::vector<directory_scan>& path, const directory_id& id) {
    return std::any_of(path.begin(), path.end(), [&](const directory_scan& d) { return d.id == id; });
}

bool append_record(message_buffer& buffer, const listing_node& node) {
    const std::uint64_t record_bytes = node.name.size() + 2;
    if (!buffer.reserve(buffer.used() + record_bytes + end_marker_bytes)) return false;
    buffer.append_u8(node.code);
    buffer.append_string(node.name);
    buffer.append_u8(0x00);
    return true;
}

}  // namespace

listing_node::~listing_node() {
    if (first_child) destroy_subtree(std::move(first_child));
    while (!other_children.empty()) {
        std::unique_ptr<listing_node> child = std::move(other_children.back());
        other_children.pop_back();
        if (child) destroy_subtree(std::move(child));
    }
}

std::unique_ptr<listing_node> make_listing_node(std::uint8_t code, std::string name) {
    return std::unique_ptr<listing_node>(new listing_node{code, nullptr, {}, std::move(name)});
}

std::unique_ptr<listing_node> scan_directory(const std::string& name, const std::string& parent_path, std::uint8_t code,
                                             bool recursive) {
    auto root = make_listing_node(code, name);
    std::vector<directory_scan> path;
    path.push_back({root.get(), parent_path + name + phone_separator, {}, 0, std::nullopt});
    if (!read_entries(path.back().search_path, recursive, path.back().children)) return nullptr;
    if (recursive) path.back().id = identify(path.back().search_path);

    // Depth first, in the order of the entries; `path` holds the directories from the root down
    // to the one being read.
    while (!path.empty()) {
        directory_scan& current = path.back();
        std::size_t i = current.next_child;
        while (i < current.children.size() && (current.children[i]->code & listing_kind_mask) != listing_kind_directory)
            ++i;
        if (i == current.children.size()) {
            attach_children(*current.node, current.children);
            path.pop_back();
            continue;
        }
        current.next_child = i + 1;
        listing_node* child = current.children[i].get();
        std::string child_path = current.search_path + child->name + phone_separator;
        std::optional<directory_id> id = identify(child_path);
        // A loop through a symbolic link: listed, but not entered again.
        if (id && on_current_path(path, *id)) continue;
        directory_scan below{child, std::move(child_path), {}, 0, id};
        if (!read_entries(below.search_path, true, below.children)) {
            current.children[i].reset();
            continue;
        }
        path.push_back(std::move(below));  // `current` is not used past this point
    }
    return root;
}

void free_listing(std::unique_ptr<listing_node> node) { node.reset(); }

void append_listing(message_buffer& buffer, const listing_node* node) {
    if (node == nullptr) return;
    // Pre-order with an explicit stack: a node, then its first child's subtree, then the others'.
    std::vector<const listing_node*> pending{node};
    while (!pending.empty()) {
        const listing_node* n = pending.back();
        pending.pop_back();
        if (!append_record(buffer, *n)) return;
        for (auto it = n->other_children.rbegin(); it != n->other_children.rend(); ++it)
            if (*it) pending.push_back(it->get());
        if (n->first_child) pending.push_back(n->first_child.get());
    }
}

std::uint64_t listing_bytes(const listing_node* node) {
    std::uint64_t total = 0;
    std::vector<const listing_node*> pending;
    if (node) pending.push_back(node);
    while (!pending.empty()) {
        const listing_node* n = pending.back();
        pending.pop_back();
        total += 2 + n->name.size();
        for (const auto& child : n->other_children)
            if (child) pending.push_back(child.get());
        if (n->first_child) pending.push_back(n->first_child.get());
    }
    return total;
}

void append_listing_reply(message_buffer& buffer, const listing_node* root) {
    buffer.append_string("LISTACK");
    buffer.reserve(buffer.used() + listing_bytes(root) + end_marker_bytes);
    append_listing(buffer, root);
    buffer.append_u8(0xFF);
    buffer.append_u8(0x00);
}

std::unique_ptr<listing_node> scan_music_folders(const std::string& music_directory) {
    if (music_directory.find(';') == std::string::npos) {
        if (music_directory.empty()) return nullptr;
        return scan_directory(music_directory, "", listing_root_code, true);
    }
    std::vector<std::unique_ptr<listing_node>> folders;
    for (const std::string& folder : split_music_folders(music_directory)) {
        std::uint8_t code = folders.empty() ? listing_position_first | listing_kind_directory
                                            : listing_position_middle | listing_kind_directory;
        if (auto scanned = scan_directory(folder, "", code, true)) folders.push_back(std::move(scanned));
    }
    // With ";" the root stands for no folder and is always sent, even when no folder could be
    // listed: the phone tells a list of folders from a single folder by that empty root.
    auto root = make_listing_node(listing_root_code, "");
    attach_children(*root, folders);
    return root;
}

}  // namespace pelorine
