#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

/// A copy of one item's track information: tags (meta, several values per name), technical
/// fields (info, one text per name) and the length. Plain data; names compare case-insensitively
/// (ASCII letters): a lookup folds the name asked for once and compares it with each name folded
/// as it goes (no folded copy is kept: an item's information is held many thousand times). The technical fields are
/// held through a shared, immutable list (copied when one is set), so that the many items of one kind of file (an
/// album's tracks) can hold one list between them (share_info).
class file_info {
public:
    struct meta_entry {
        std::string name;
        std::vector<std::string> values;
    };
    struct info_entry {
        std::string name;
        std::string value;
    };

    /// Length in seconds; 0 when unknown.
    double get_length() const noexcept { return length_; }
    void set_length(double seconds) noexcept { length_ = seconds; }

    /// Values of a tag, or null when the tag is absent.
    const std::vector<std::string>* meta_get(std::string_view name) const;
    /// The first value of a tag, or null.
    const char* meta_get_first(std::string_view name) const;
    void meta_add(std::string_view name, std::string_view value);
    void meta_set(std::string_view name, std::string_view value);
    void meta_remove(std::string_view name);
    const std::vector<meta_entry>& meta() const noexcept { return meta_; }

    /// A technical field ("bitrate", "samplerate", "channels", "codec", ...), or null.
    const char* info_get(std::string_view name) const;
    void info_set(std::string_view name, std::string_view value);
    const std::vector<info_entry>& info() const noexcept;
    /// The technical fields as a shared list (null when there are none), and the same list given
    /// back, as one that equals it found elsewhere: the fields do not change, only who holds them.
    std::shared_ptr<const std::vector<info_entry>> shared_info() const noexcept { return info_; }
    void share_info(std::shared_ptr<const std::vector<info_entry>> same) noexcept { info_ = std::move(same); }

    void reset();
    /// Gives back the room the tag lists took beyond what they hold (once they are complete).
    void compact();

private:
    double length_ = 0;
    std::vector<meta_entry> meta_;
    std::shared_ptr<const std::vector<info_entry>> info_;
};

}  // namespace host
