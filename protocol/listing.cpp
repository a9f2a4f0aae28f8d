#include "protocol/listing.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <unordered_set>
#include <utility>

#include "host/helpers.h"
#include "host/music_folders.h"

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

/// Levels deeper than this read the rest of their parent's entries ahead and close its
/// enumeration, so that a deep tree holds few descriptors; shallower levels keep theirs open and
/// so never hold more than one entry of a directory in memory.
constexpr std::size_t open_enumeration_levels = 32;
/// How often, in entries, a walk looks at its stop token between directories.
constexpr std::uint32_t stop_check_entries = 1024;
constexpr std::uint64_t no_child = ~std::uint64_t{0};

struct directory_id {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const directory_id&) const = default;
};

struct directory_id_hash {
    std::size_t operator()(const directory_id& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

/// Entries of a directory read ahead of the walk, packed: a flag byte (1 directory), the name, 0.
struct read_ahead {
    std::string packed;
    std::size_t next = 0;
};

/// One directory being listed: its open enumeration (positioned at the next entry) or what was
/// read ahead of it, and where its last child record stands.
struct walk_level {
    std::unique_ptr<host::uFindFile> find;
    read_ahead ahead;
    std::string search_path;  // phone form, ends in a backslash
    std::uint64_t last_child = no_child;
    std::uint64_t children = 0;
};

/// Writes one listing's records as it walks the file system, depth first, one directory open per
/// level. Owned by the thread that scans.
class listing_walk {
public:
    listing_walk(listing_records& out, const listing_limits& limits, std::stop_token stop)
        : out_(out), limits_(limits), stop_(std::move(stop)) {}

    /// Writes `name` as a child of the top level (or as the root, with no top level) and, when it
    /// can be enumerated, everything below it. False when it cannot be enumerated.
    bool add_root(const std::string& name, const std::string& parent_path, std::uint8_t code, bool recursive,
                  bool as_child) {
        recursive_ = recursive;
        std::string search_path = parent_path + name + phone_separator;
        auto find = open(search_path);
        if (!find) return false;
        if (as_child) {
            if (!write_child(top_, name, listing_kind_directory)) return true;
        } else {
            if (!fits(name)) {
                outcome_.cut_at_limit = true;
                return true;
            }
            out_.append(code, name);
        }
        visited_.clear();
        std::vector<walk_level> path;
        if (recursive_ && !first_meeting(*find)) return true;
        path.push_back({std::move(find), {}, std::move(search_path)});
        run(path);
        return true;
    }

    /// A root that stands for no directory, whose children are added with add_root(as_child).
    void open_top() {
        out_.append(listing_root_code, "");
        top_ = {};
    }
    void close_top() { finish(top_); }

    listing_outcome& outcome() { return outcome_; }

private:
    std::unique_ptr<host::uFindFile> open(const std::string& search_path) {
        errno = 0;
        auto find = host::uFindFirstFile((search_path + every_entry_pattern).c_str());
        if (!find && errno == ENAMETOOLONG) outcome_.cut_at_path_length = true;
        return find;
    }

    bool first_meeting(const host::uFindFile& find) {
        directory_id id{};
        if (!find.listed_directory(id.device, id.inode)) return true;
        return visited_.insert(id).second;
    }

    bool fits(std::string_view name) const {
        return out_.count() + 1 <= limits_.max_records && out_.bytes() + name.size() + 2 <= limits_.max_bytes;
    }

    bool halted() const { return outcome_.cut_at_limit || outcome_.stopped; }

    /// Writes a child record as the first or a middle one; finish() marks the last.
    bool write_child(walk_level& level, std::string_view name, std::uint8_t kind) {
        if (!fits(name)) {
            outcome_.cut_at_limit = true;
            return false;
        }
        const std::uint8_t position = level.children == 0 ? listing_position_first : listing_position_middle;
        level.last_child = out_.append(static_cast<std::uint8_t>(position | kind), name);
        ++level.children;
        return true;
    }

    void finish(walk_level& level) {
        if (level.children == 0) return;
        const std::uint8_t kind = out_.code_at(level.last_child) & listing_kind_mask;
        const std::uint8_t position = level.children == 1 ? listing_position_only : listing_position_last;
        out_.set_code_at(level.last_child, static_cast<std::uint8_t>(position | kind));
    }

    /// The next entry of a level: its name and whether it is a directory. False when none is left.
    static bool next_entry(walk_level& level, std::string& name, bool& directory) {
        if (level.find) {
            name = level.find->file_name() ? level.find->file_name() : "";
            directory = (level.find->attributes() & host::FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (!level.find->find_next()) level.find.reset();
            return true;
        }
        read_ahead& a = level.ahead;
        if (a.next >= a.packed.size()) return false;
        directory = a.packed[a.next] == '\1';
        const std::size_t end = a.packed.find('\0', a.next + 1);
        name.assign(a.packed, a.next + 1, end - a.next - 1);
        a.next = end + 1;
        return true;
    }

    static void read_rest_ahead(walk_level& level) {
        if (!level.find) return;
        std::string name;
        bool directory = false;
        while (level.find) {
            next_entry(level, name, directory);
            level.ahead.packed += directory ? '\1' : '\2';
            level.ahead.packed += name;
            level.ahead.packed += '\0';
        }
    }

    void run(std::vector<walk_level>& path) {
        std::string name;
        bool directory = false;
        std::uint32_t since_check = 0;
        while (!path.empty()) {
            walk_level& level = path.back();
            if (halted() || !next_entry(level, name, directory)) {
                finish(level);
                path.pop_back();
                continue;
            }
            if (++since_check == stop_check_entries) {
                since_check = 0;
                if (stop_.stop_requested()) outcome_.stopped = true;
            }
            if (!directory) {
                write_child(level, name, listing_kind_file);
                continue;
            }
            // Also drops "." and "..", and hidden folders such as .git with everything below them.
            if (name.empty() || name[0] == '.') continue;
            if (!recursive_) {
                write_child(level, name, listing_kind_unlisted_directory);
                continue;
            }
            if (stop_.stop_requested()) {
                outcome_.stopped = true;
                continue;
            }
            std::string child_path = level.search_path + name + phone_separator;
            auto find = open(child_path);
            if (!find) continue;  // cannot be enumerated: left out
            if (!write_child(level, name, listing_kind_directory)) continue;
            if (!first_meeting(*find)) continue;  // listed, but not entered again
            if (path.size() >= open_enumeration_levels) read_rest_ahead(level);
            path.push_back({std::move(find), {}, std::move(child_path)});  // `level` is not used past this point
        }
    }

    listing_records& out_;
    const listing_limits& limits_;
    std::stop_token stop_;
    bool recursive_ = true;
    walk_level top_;
    std::unordered_set<directory_id, directory_id_hash> visited_;
    listing_outcome outcome_;
};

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

listing_outcome write_directory_listing(listing_records& out, const std::string& name, const std::string& parent_path,
                                        std::uint8_t code, bool recursive, const listing_limits& limits,
                                        std::stop_token stop) {
    listing_walk walk(out, limits, std::move(stop));
    walk.outcome().listed = walk.add_root(name, parent_path, code, recursive, false);
    return walk.outcome();
}

listing_outcome write_music_folders_listing(listing_records& out, const std::string& music_directory,
                                            const listing_limits& limits, std::stop_token stop) {
    if (music_directory.find(';') == std::string::npos) {
        if (music_directory.empty()) return {};
        return write_directory_listing(out, music_directory, "", listing_root_code, true, limits, std::move(stop));
    }
    // With ";" the root stands for no folder and is always sent, even when no folder could be
    // listed: the phone tells a list of folders from a single folder by that empty root.
    listing_walk walk(out, limits, std::move(stop));
    walk.open_top();
    for (const std::string& folder : split_music_folders(music_directory)) {
        if (walk.outcome().cut_at_limit || walk.outcome().stopped) break;
        walk.add_root(folder, "", 0, true, true);
    }
    walk.close_top();
    walk.outcome().listed = true;
    return walk.outcome();
}

void append_listing_reply(message_buffer& buffer, listing_records& records) {
    buffer.append_string("LISTACK");
    if (buffer.reserve(buffer.used() + records.bytes() + end_marker_bytes)) {
        records.drain([&](const std::uint8_t* data, std::uint64_t size) {
            buffer.append_string(std::string_view(reinterpret_cast<const char*>(data), size));
        });
    }
    buffer.append_u8(0xFF);
    buffer.append_u8(0x00);
}

std::unique_ptr<listing_node> decode_listing(const std::vector<std::uint8_t>& records) {
    std::unique_ptr<listing_node> root;
    // The nodes whose list of children is still open, innermost last.
    std::vector<listing_node*> open;
    std::size_t at = 0;
    while (at < records.size()) {
        const std::uint8_t code = records[at];
        std::size_t end = at + 1;
        while (end < records.size() && records[end] != 0) ++end;
        auto node = make_listing_node(code, std::string(records.begin() + at + 1, records.begin() + end));
        at = end + 1;
        listing_node* raw = node.get();
        const std::uint8_t position = code & 0xF0;
        if (!root) {
            root = std::move(node);
        } else {
            if (open.empty()) break;  // records past the root's tree
            listing_node* parent = open.back();
            if (!parent->first_child)
                parent->first_child = std::move(node);
            else
                parent->other_children.push_back(std::move(node));
            if (position == listing_position_only || position == listing_position_last) open.pop_back();
        }
        // A directory with contents opens a list when the next record starts one.
        if ((code & listing_kind_mask) == listing_kind_directory && at < records.size()) {
            const std::uint8_t next = records[at] & 0xF0;
            if (next == listing_position_first || next == listing_position_only) {
                open.push_back(raw);
                continue;
            }
        }
    }
    return root;
}

std::unique_ptr<listing_node> scan_directory(const std::string& name, const std::string& parent_path, std::uint8_t code,
                                             bool recursive) {
    listing_records records;
    if (!write_directory_listing(records, name, parent_path, code, recursive).listed) return nullptr;
    return decode_listing(records.copy());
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
    listing_records records;
    if (!write_music_folders_listing(records, music_directory).listed) return nullptr;
    return decode_listing(records.copy());
}

}  // namespace pelorine
