#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pelorine::player {

/// The playback orders, in the host's fixed order.
enum class playback_order : std::size_t {
    default_,
    repeat_playlist,
    repeat_track,
    random,
    shuffle_tracks,
    shuffle_albums,
    shuffle_folders,
};

inline constexpr std::array<const char*, 7> playback_order_names = {
    "Default",          "Repeat (playlist)", "Repeat (track)",   "Random",
    "Shuffle (tracks)", "Shuffle (albums)",  "Shuffle (folders)"};

/// The order named exactly so, if any.
std::optional<playback_order> playback_order_by_name(std::string_view name);

/// Why the player asks for another item.
enum class order_step {
    next,          ///< the user asked for the next item
    previous,      ///< the user asked for the previous item
    end_of_track,  ///< the playing item reached its end
};

/// Chooses the item that plays after the current one, under the active playback order. The
/// shuffle orders keep a history (rounds of a random permutation, concatenated) so that previous
/// goes back through what played and next after previous replays it; the history is rebuilt when
/// the playlist changes (its key changes) or playback jumps to an item the history does not
/// expect. Owned by the player; main thread.
class order_sequencer {
public:
    /// Returns the grouping key of an item: album for album shuffle, folder for folder shuffle.
    using group_key_fn = std::function<std::string(std::size_t index)>;

    explicit order_sequencer(std::uint64_t seed = std::random_device{}());

    void set_order(playback_order order);
    playback_order order() const noexcept { return order_; }

    /// The item to play, or none (Default at either end, an empty playlist). `current` is the
    /// playing item's index, none when nothing of this playlist plays. `playlist_key` identifies
    /// the playlist and its content (it changes whenever items are added or removed).
    std::optional<std::size_t> pick(order_step step, std::size_t count, std::optional<std::size_t> current,
                                    std::uint64_t playlist_key, const group_key_fn& group_of);

    /// A uniformly random item, other than `avoid` when there is a choice.
    std::size_t random_item(std::size_t count, std::optional<std::size_t> avoid);

    /// Forgets the history.
    void reset();

private:
    std::optional<std::size_t> pick_sequential(order_step step, std::size_t count, std::optional<std::size_t> current);
    std::optional<std::size_t> pick_from_history(order_step step, std::size_t count, std::optional<std::size_t> current,
                                                 std::uint64_t playlist_key, const group_key_fn& group_of);
    void append_round(std::size_t count, std::optional<std::size_t> first, const group_key_fn& group_of);

    playback_order order_ = playback_order::default_;
    std::mt19937_64 random_;
    std::vector<std::size_t> history_;
    std::size_t cursor_ = 0;
    std::uint64_t history_key_ = 0;
    std::size_t history_count_ = 0;
};

}  // namespace pelorine::player
