#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/guid.h"
#include "host/service.h"
#include "host/services/track.h"

namespace host {

/// "No playlist" and "no item" in the playlist manager's answers.
inline constexpr std::size_t infinite_size = static_cast<std::size_t>(-1);

/// A set of item indices, read by index.
class bit_array {
public:
    virtual bool get(std::size_t index) const = 0;

protected:
    ~bit_array() = default;
};

class bit_array_true final : public bit_array {
public:
    bool get(std::size_t) const override { return true; }
};
class bit_array_false final : public bit_array {
public:
    bool get(std::size_t) const override { return false; }
};
class bit_array_one final : public bit_array {
public:
    explicit bit_array_one(std::size_t index) : index_(index) {}
    bool get(std::size_t i) const override { return i == index_; }

private:
    std::size_t index_;
};
class bit_array_table final : public bit_array {
public:
    explicit bit_array_table(std::vector<bool> bits) : bits_(std::move(bits)) {}
    bool get(std::size_t i) const override { return i < bits_.size() && bits_[i]; }

private:
    std::vector<bool> bits_;
};

/// The host's playlists and playback orders. Playlists and items are addressed by 0-based index;
/// infinite_size stands for none. Main thread only.
class playlist_manager : public service_base {
public:
    using service_type = playlist_manager;
    static constexpr guid class_guid = guid::make("{D8D51855-D79D-49B8-97A8-065785FA2426}");

    virtual std::size_t get_playlist_count() = 0;
    /// The active playlist, or infinite_size when none is active.
    virtual std::size_t get_active_playlist() = 0;
    /// Makes a playlist active; an index that names no playlist changes nothing.
    virtual void set_active_playlist(std::size_t playlist) = 0;
    virtual bool playlist_get_name(std::size_t playlist, std::string& out) = 0;
    /// Creates an empty playlist at the end and returns its index.
    virtual std::size_t create_playlist(std::string_view name) = 0;
    virtual bool remove_playlist(std::size_t playlist) = 0;
    /// Gives a playlist a new name; false when the index names no playlist or the player cannot
    /// rename (the default).
    virtual bool playlist_rename(std::size_t /*playlist*/, std::string_view /*name*/) { return false; }

    /// What the player can do to its playlists beyond reading, adding, removing items and playing,
    /// so that a page offers only that.
    enum ability : unsigned { can_create = 1, can_rename = 2, can_remove = 4, can_move = 8 };
    virtual unsigned playlist_abilities() { return can_create | can_remove; }
    /// Moves the items `from` (ascending, distinct, in range) so that they stand together, in their
    /// order, from index `to` of the result (0 to count - from.size()). False when an index is out
    /// of range or the player cannot move items (the default).
    virtual bool playlist_move_items(std::size_t /*playlist*/, const std::vector<std::size_t>& /*from*/,
                                     std::size_t /*to*/) {
        return false;
    }

    virtual std::size_t playlist_get_item_count(std::size_t playlist) = 0;
    virtual bool playlist_get_item_handle(track_ptr& out, std::size_t playlist, std::size_t item) = 0;
    /// Every item of a playlist, in order, in one call.
    virtual std::vector<track_ptr> playlist_get_all_items(std::size_t playlist) = 0;
    /// The title of every item of a playlist formatted with a compiled script, handed to `take`
    /// in order, each valid only during the call; a missing item or a null script gives an empty
    /// title, so that title i stays item i. `take` must not change the playlists. A player that
    /// holds its items walks them in place (the default copies the handles and formats each).
    virtual void playlist_format_titles(std::size_t playlist, const titleformat_object_ptr& script,
                                        const std::function<void(std::string_view)>& take) {
        std::string title;
        for (const auto& item : playlist_get_all_items(playlist)) {
            title.clear();
            if (item) item->format_title(nullptr, title, script, nullptr);
            take(title);
        }
    }
    /// Inserts items before index base (infinite_size or the count: at the end); the inserted items
    /// become selected when `select` is true. Returns the index of the first inserted item, or
    /// infinite_size when nothing was inserted.
    virtual std::size_t playlist_insert_items(std::size_t playlist, std::size_t base,
                                              const std::vector<track_ptr>& items, bool select) = 0;
    /// Removes the items whose index the mask holds.
    virtual bool playlist_remove_items(std::size_t playlist, const bit_array& mask) = 0;
    /// Replaces the selection with the items the mask holds.
    virtual void playlist_set_selection(std::size_t playlist, const bit_array& mask) = 0;
    virtual bool playlist_is_item_selected(std::size_t playlist, std::size_t item) = 0;
    virtual void playlist_set_focus_item(std::size_t playlist, std::size_t item) = 0;
    /// The focus item, or infinite_size.
    virtual std::size_t playlist_get_focus_item(std::size_t playlist) = 0;
    /// Runs the default action on an item: plays it. False when the item does not exist.
    virtual bool playlist_execute_default_action(std::size_t playlist, std::size_t item) = 0;
    /// Playlist and index of the playing item; false, with both set to infinite_size, when nothing
    /// plays from a playlist.
    virtual bool get_playing_item_location(std::size_t* playlist, std::size_t* index) = 0;

    /// Playback orders, in the host's fixed order; names are zero-terminated UTF-8 that live as
    /// long as the service.
    virtual std::size_t playback_order_get_count() = 0;
    virtual const char* playback_order_get_name(std::size_t index) = 0;
    virtual std::size_t playback_order_get_active() = 0;
    virtual void playback_order_set_active(std::size_t index) = 0;

protected:
    ~playlist_manager() = default;
};

}  // namespace host
