#pragma once

// Real directory trees for the listing tests, and readable forms of listings.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/helpers.h"
#include "protocol/listing.h"
#include "protocol/message_buffer.h"
#include "tests/support/temp_dir.h"

namespace pelorine::testing {

/// A folder under /tmp that the test fills (test_support::temp_dir), readable by others too: one
/// test reads the tree under another file-system user.
class temp_tree : public test_support::temp_dir {
public:
    temp_tree() : temp_dir("listing", "/tmp") { std::filesystem::permissions(path(), std::filesystem::perms(0755)); }

    /// The native path of the tree ("/tmp/pelorine-listing-abc123").
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    using temp_dir::path;

private:
    std::string root_ = path().string();
};

/// The names in a native directory in the order the directory enumeration gives them, without
/// "." and "..": the order a scan lists them in.
inline std::vector<std::string> enumeration_order(const std::string& native_dir) {
    std::vector<std::string> names;
    auto find = host::uFindFirstFile((host::phone_path(native_dir) + "\\*.*").c_str());
    if (!find) return names;
    do {
        std::string n = find->file_name();
        if (n != "." && n != "..") names.push_back(n);
    } while (find->find_next());
    return names;
}

/// The children of a node in order.
inline std::vector<const listing_node*> children_of(const listing_node& node) {
    std::vector<const listing_node*> out;
    if (node.first_child) out.push_back(node.first_child.get());
    for (const auto& c : node.other_children) out.push_back(c.get());
    return out;
}

inline std::vector<std::string> child_names(const listing_node& node) {
    std::vector<std::string> out;
    for (const listing_node* c : children_of(node)) out.push_back(c->name);
    return out;
}

inline std::vector<std::uint8_t> child_codes(const listing_node& node) {
    std::vector<std::uint8_t> out;
    for (const listing_node* c : children_of(node)) out.push_back(c->code);
    return out;
}

inline const listing_node* child_named(const listing_node& node, const std::string& name) {
    for (const listing_node* c : children_of(node))
        if (c->name == name) return c;
    return nullptr;
}

/// The positions of n siblings, first to last.
inline std::vector<std::uint8_t> positions_of(std::size_t n) {
    switch (n) {
        case 0:
            return {};
        case 1:
            return {0x20};
        default: {
            std::vector<std::uint8_t> p(n, 0x30);
            p.front() = 0x10;
            p.back() = 0x40;
            return p;
        }
    }
}

/// One wire record: code, name, 0x00.
inline std::string record(std::uint8_t code, const std::string& name) {
    std::string r(1, static_cast<char>(code));
    r += name;
    r += '\0';
    return r;
}

inline std::string buffer_bytes(const message_buffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.used());
}

/// The bytes of a "LISTACK" reply carrying the tree, assembled the way the reply builders do.
inline std::string listack_reply(const listing_node* root) {
    message_buffer buffer(65536);
    buffer.append_string("LISTACK");
    append_listing(buffer, root);
    buffer.append_u8(0xFF);
    buffer.append_u8(0x00);
    return buffer_bytes(buffer);
}

inline const std::string listack_empty = std::string("LISTACK\xFF", 8) + '\0';

}  // namespace pelorine::testing
