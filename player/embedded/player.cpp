/*
 * Plays playlist items one at a time through the mpv engine and keeps the playing state shown to
 * the host. User commands, ended tracks and failed tracks settle on an item, often through
 * choose(), and hand it to play_from(), which sends the load and sets current_ at once. The
 * answers come later: drain() passes engine events to on_event(), where tracker_ turns them into
 * loaded, ended or refused outcomes. Until the loaded outcome arrives, seeks wait in
 * pending_seek_. end_playback() clears this state and leaves last_stopped_ behind for resume.
 */
#include "player/embedded/player.h"

#include <algorithm>
#include <cmath>

#include "host/core.h"
#include "host/float_text.h"
#include "player/embedded/media_track.h"
#include "player/embedded/resolver.h"
#include "player/embedded/volume.h"
#include "player/titleformat/host_script.h"

namespace pelorine::player {
namespace {

// Both keys name stored settings that the constructor reads back; under another key, what users
// have saved is no longer found.
constexpr std::string_view volume_key = "volume_db";
constexpr std::string_view order_key = "playback_order";
/// Shorter files hold no audio worth playing: their end under a repeating order would spin.
constexpr double shortest_audio_seconds = 0.01;

// Empty when the location has no native path; play_from() then counts the item as failed without
// asking the engine.
std::string native_path_of(const host::track_ptr& t) {
    if (auto m = as_media_track(t)) return std::string(m->native_path());
    return native_path_of_location(t->get_location().path).value_or(std::string{});
}

// "/music/a/b.flac" gives "/music/a"; a path without a slash gives an empty folder.
std::string folder_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

/// What album and folder shuffle group items by.
order_sequencer::group_key_fn group_keys(const playlist* p, playback_order order) {
    // An empty function makes append_round() shuffle single tracks. The functions returned below
    // hold the bare playlist pointer, so they may be used only while that playlist lives, as
    // within one pick() call.
    if (!p) return {};
    if (order == playback_order::shuffle_folders)
        return [p](std::size_t i) { return folder_of(native_path_of(p->items[i])); };
    if (order != playback_order::shuffle_albums) return {};
    return [p](std::size_t i) -> std::string {
        host::file_info info;
        p->items[i]->get_info_locked(info);
        if (auto album = info.meta_get_first("album")) {
            // The album artist comes first, so that an album whose tracks name different artists
            // stays one group. The separator keeps artist "ab" with album "c" apart from "a" with
            // "bc".
            const char* artist = info.meta_get_first("album artist");
            if (!artist) artist = info.meta_get_first("artist");
            return std::string(artist ? artist : "") + '\x1f' + album;
        }
        // Items without an album tag group by their folder.
        // Built by appending: GCC 12 -O3 warns falsely (-Wrestrict) on a literal + a temporary string.
        std::string key = "\x1e";
        // The leading \x1e keeps a folder key from equalling an album key, which begins with the
        // artist or, without one, with \x1f.
        key += folder_of(native_path_of(p->items[i]));
        return key;
    };
}

std::uint64_t key_of(const playlist& p) {
    // Multiplying by an odd number modulo 2^64 maps different ids to different values, so two
    // playlists at the same revision never share a key. A new revision of one playlist changes its
    // key too, which makes the sequencer start its history again.
    return static_cast<std::uint64_t>(p.id) * 0x9E3779B97F4A7C15ull ^ p.revision;
}

}  // namespace

player::player(playlist_model& lists, playlist_store& store, const media_options& options, std::function<void()> wakeup,
               std::uint64_t seed)
    : lists_(lists), store_(store), engine_(options, std::move(wakeup)), sequencer_(seed) {
    // Construction goes on without mpv: the engine's calls then do nothing, and play_from()
    // reports each item as failed.
    if (!engine_.ok()) host::console::error("Audio playback is unavailable: " + engine_.failure());
    // The finite test is needed because std::clamp would let a NaN through.
    if (auto db = store_.get_number(volume_key); db && std::isfinite(*db))
        volume_db_ = std::clamp(static_cast<float>(*db), volume_min_db, volume_max_db);
    engine_.set_volume(mpv_volume_for_db(volume_db_));
    if (auto name = store_.get_text(order_key))
        if (auto order = playback_order_by_name(*name)) sequencer_.set_order(*order);
    // The callback holds this, so close() has to take it away again.
    lists_.on_change = [this](const playlist_change& c) { on_playlist_change(c); };
}

void player::close() {
    // Comes before the engine closes, because it still reads the position from the engine and
    // sends it a stop. The callbacks go last, so they are in place while playback ends.
    end_playback();
    engine_.close();
    lists_.on_change = nullptr;
    lists_.on_changes = nullptr;
    on_changes = nullptr;
}

void player::drain() {
    engine_.drain([this](const engine_event& e) { on_event(e); });
}

bool player::now_playing(host::track_ptr& out) const {
    if (!current_) return false;
    out = current_->track;
    return true;
}

void player::on_event(const engine_event& e) {
    if (e.what == engine_event::kind::shutdown) {
        // mpv is gone, so there is nothing left to stop and no further event to wait for.
        current_.reset();
        tracker_.clear();
        return;
    }
    for (const auto& o : tracker_.on_event(e)) {
        // An earlier outcome in the same batch may have ended playback, and the handlers below use
        // current_ without testing it.
        if (!current_) break;
        switch (o.what) {
            case load_tracker::outcome::kind::loaded:
                file_loaded();
                break;
            case load_tracker::outcome::kind::ended:
                file_ended(o.end);
                break;
            case load_tracker::outcome::kind::refused:
                track_failed("the player refused the file (" + o.error + ")");
                break;
        }
    }
}

void player::file_loaded() {
    // From here on position(), length() and the seeks turn to the engine instead of the pending
    // values.
    current_->loaded = true;
    if (on_track_played && current_->track) on_track_played(current_->track->get_location().path);
    failures_in_row_ = 0;
    // Seekable now, with its real length.
    raise(change::state);
    // The exchange empties pending_seek_ as it is read, so the waiting seek is sent once, as an
    // absolute position.
    if (pending_seek_) engine_.seek(*std::exchange(pending_seek_, std::nullopt), false);
}

void player::file_ended(const engine_event& e) {
    using reason = engine_event::end_reason;
    // A file without audio "ends" at once; under a repeating order that would spin.
    if (e.reason == reason::eof && !holds_audio())
        track_failed("the file holds no audio");
    else if (e.reason == reason::eof)
        track_ended();
    else if (e.reason == reason::error)
        track_failed(e.error);
    else
        end_playback();
}

bool player::holds_audio() {
    // mpv's length may come only after the end, and for a file without samples it is that of what
    // mpv took for samples (a tag chunk's bytes: a few milliseconds); the tags' length is exact
    // where the file tells it.
    host::file_info info;
    current_->track->get_info_locked(info);
    double longest = info.get_length();
    // Before the file is loaded, the engine's last duration may still be that of the previous
    // file. Tags of 180 s pass without mpv's value; tags of 0 with 0.004 s from mpv do not.
    if (current_->loaded)
        if (auto d = engine_.get_double("duration")) longest = std::max(longest, *d);
    return longest >= shortest_audio_seconds;
}

void player::on_playlist_change(const playlist_change& change) {
    // Moves one stored place along with a changed playlist. new_index maps an old index to its new
    // one, or to infinite_size for a removed item; an empty new_index means the whole playlist has
    // gone.
    auto follow = [&](std::int64_t& id, std::size_t& index, std::size_t* fallback) {
        if (id != change.id) return;
        if (!change.new_index) {  // the playlist is gone
            id = -1;
            index = host::infinite_size;
            if (fallback) *fallback = host::infinite_size;
            return;
        }
        // Counts the survivors in front of an old index, which is where the first survivor after
        // it now stands. If items 1 and 4 are removed, old index 4 gives 3 (items 0, 2 and 3
        // stay), and that is the new place of old item 5.
        auto kept_before = [&](std::size_t old) {
            std::size_t n = 0;
            for (std::size_t j = 0; j < old; ++j)
                if (change.new_index(j) != host::infinite_size) ++n;
            return n;
        };
        // Once the item has been removed its index stays infinite_size, and later changes carry
        // only the fallback along.
        if (index != host::infinite_size) {
            auto moved = change.new_index(index);
            if (moved == host::infinite_size && fallback) *fallback = kept_before(index);
            index = moved;
        } else if (fallback && *fallback != host::infinite_size) {
            *fallback = kept_before(*fallback);
        }
    };
    if (current_) {
        const auto was = current_->index;
        follow(current_->playlist_id, current_->index, &current_->fallback);
        if (current_->index != was) raise(change::playing);
    }
    // There is no fallback here, since resume wants the very item that stopped; once that is
    // removed, start() begins as if nothing had stopped.
    if (last_stopped_) follow(last_stopped_->playlist_id, last_stopped_->index, nullptr);
}

std::optional<std::size_t> player::choose(order_step step) {
    if (!current_) return std::nullopt;
    auto p = lists_.at(lists_.index_of(current_->playlist_id));
    if (!p || p->items.empty()) return std::nullopt;
    std::optional<std::size_t> at;
    if (current_->index != host::infinite_size) at = current_->index;
    auto order = sequencer_.order();
    bool sequential = order == playback_order::default_ || order == playback_order::repeat_playlist ||
                      order == playback_order::repeat_track;
    // The fallback is already the item to play, not one to step on from. If item 4 is removed
    // while it plays, old item 5 moves to 4 and plays next; if 4 was the last, the fallback equals
    // the new size, and Default ends while the repeat orders go to 0.
    if (!at && sequential && current_->fallback != host::infinite_size && step != order_step::previous) {
        // The playing item was removed: what followed it plays next.
        if (current_->fallback < p->items.size()) return current_->fallback;
        return order == playback_order::default_ ? std::nullopt : std::optional<std::size_t>(0);
    }
    // Only previous gets here with a removed item. From fallback 3 in a list of 5 it goes to 2,
    // the item that stood before the gap.
    if (!at && sequential && current_->fallback != host::infinite_size) at = current_->fallback;
    // Under random and the shuffles a removed item is passed as no current item, so a new history
    // begins.
    return sequencer_.pick(step, p->items.size(), at, key_of(*p), group_keys(p, order));
}

// Tries items until a load has been sent, and ends playback when none is left. Success here only
// means that mpv was given the command; a file it cannot open comes back later through
// track_failed().
void player::play_from(std::int64_t playlist_id, std::optional<std::size_t> index, bool paused) {
    bool gave_up = false;
    while (index) {
        auto p = lists_.at(lists_.index_of(playlist_id));
        if (!p || *index >= p->items.size()) break;
        auto track = p->items[*index];
        auto path = native_path_of(track);
        // These belong to the item that played before; a caller that wants a starting position has
        // to set pending_seek_ after this call.
        pending_seek_.reset();
        paused_seek_.reset();
        last_position_ = 0;
        // mpv answers the load later (see load_answer); until then no event is this item's.
        auto load = path.empty() ? 0 : engine_.load(path);
        // Events are taken only in drain(), so none can slip in between sending the load and
        // tracking it.
        tracker_.track(load);
        // Set even when the load failed, because choose() below steps on from current_.
        current_ = now_playing_state{track, playlist_id, *index, host::infinite_size, false};
        raise(change::state | change::playing | change::position);
        if (load != 0) {
            paused_ = paused;
            engine_.set_pause(paused);
            // Runs when the load is sent; on_track_played waits until the file has really opened.
            if (on_track_loaded) on_track_loaded(lists_.index_of(playlist_id), *index);
            return;
        }
        const std::string why = engine_.ok() ? "the player refused the file" : "audio playback is unavailable";
        host::console::error("Could not play " + (path.empty() ? track->get_location().path : path) + ": " + why);
        if (on_track_failed) on_track_failed(track->get_location().path, why);
        // Without this limit a repeating order would go round unplayable items for ever. In a
        // playlist of 3, the third failure in a row gives up.
        if (++failures_in_row_ >= p->items.size()) {
            gave_up = true;
            break;
        }
        index = choose(order_step::next);
    }
    if (gave_up) host::console::error("Playback stopped: no file in the playlist could be played");
    end_playback();
}

void player::track_ended() {
    // Holds for one track only: the flag is cleared as it takes effect.
    if (stop_after_current_) {
        stop_after_current_ = false;
        end_playback();
        return;
    }
    auto id = current_->playlist_id;
    auto next = choose(order_step::end_of_track);
    if (next)
        play_from(id, next, false);
    else
        end_playback();
}

void player::track_failed(const std::string& why) {
    host::console::error("Could not play " + native_path_of(current_->track) + ": " + why);
    if (on_track_failed) on_track_failed(current_->track->get_location().path, why);
    auto p = lists_.at(lists_.index_of(current_->playlist_id));
    // The count is shared with play_from(), so refused files and loads that were never sent add up
    // to one run.
    if (!p || ++failures_in_row_ >= p->items.size()) {
        if (p) host::console::error("Playback stopped: no file in the playlist could be played");
        end_playback();
        return;
    }
    // A broken file is skipped, also under Repeat (track): it moves on as next does.
    auto next = choose(order_step::next);
    // Passes the pause state on, so skipping a broken file while paused does not start the sound.
    if (next)
        play_from(current_->playlist_id, next, paused_);
    else
        end_playback();
}

void player::end_playback() {
    if (current_) {
        // Has to come before the reset, since position() reads 0 once current_ is empty.
        last_stopped_ = stopped_state{current_->track, current_->playlist_id, current_->index, position()};
        current_.reset();
        tracker_.clear();
        // The end of file that this brings is drained later; as long as nothing new plays,
        // on_event() finds current_ empty and leaves it alone.
        engine_.stop();
        raise(change::state | change::playing | change::position);
    }
    pending_seek_.reset();
    paused_seek_.reset();
    paused_ = false;
}

// True means that a playlist with items was found, not that one of them could be played.
bool player::start_initial(bool paused) {
    // The active playlist's focus, else its first selected item, else its first item; then the
    // same in the playlist that played last.
    std::int64_t last_id = current_ ? current_->playlist_id : last_stopped_ ? last_stopped_->playlist_id : -1;
    std::size_t candidates[] = {lists_.active(), lists_.index_of(last_id)};
    for (auto index : candidates) {
        auto p = lists_.at(index);
        if (!p || p->items.empty()) continue;
        std::size_t item = p->focus;
        // A focus outside the list, as when there is none, falls back to the selection.
        if (item >= p->items.size()) {
            auto sel = std::find(p->selected.begin(), p->selected.end(), true);
            item = sel == p->selected.end() ? 0 : static_cast<std::size_t>(sel - p->selected.begin());
        }
        play_from(p->id, item, paused);
        return true;
    }
    return false;
}

void player::start(track_command command, bool paused) {
    // A user's command begins a new run of failures, so an earlier series does not cut it short.
    failures_in_row_ = 0;
    switch (command) {
        case track_command::play:
            // Play lifts a pause; while something already plays unpaused, it starts again from the
            // active playlist.
            if (current_ && paused_) {
                pause(false);
                return;
            }
            start_initial(paused);
            return;
        case track_command::next:
        case track_command::prev: {
            if (!current_) {
                start_initial(paused);
                return;
            }
            auto id = current_->playlist_id;
            auto index = choose(command == track_command::next ? order_step::next : order_step::previous);
            if (index)
                play_from(id, index, paused);
            else
                end_playback();
            return;
        }
        case track_command::rand: {
            auto p = lists_.at(current_ ? lists_.index_of(current_->playlist_id) : host::infinite_size);
            if (!p || p->items.empty()) p = lists_.at(lists_.active());
            if (!p || p->items.empty()) return;
            std::optional<std::size_t> avoid;
            // The playing index means something only in its own playlist; when the draw is from
            // another one, nothing is avoided.
            if (current_ && current_->playlist_id == p->id && current_->index != host::infinite_size)
                avoid = current_->index;
            // The draw bypasses the sequencer's history, which starts again from this item at the
            // next step unless it happens to expect it.
            play_from(p->id, sequencer_.random_item(p->items.size(), avoid), paused);
            return;
        }
        case track_command::resume:
            if (!current_ && last_stopped_ && last_stopped_->index != host::infinite_size) {
                // A copy, because play_from() may end playback, and that overwrites last_stopped_.
                auto s = *last_stopped_;
                auto p = lists_.at(lists_.index_of(s.playlist_id));
                // The index alone is not enough: another item may stand there now, so the track
                // itself is compared.
                if (p && s.index < p->items.size() && p->items[s.index] == s.track) {
                    play_from(s.playlist_id, s.index, paused);
                    // Comes after play_from(), which clears pending_seek_; file_loaded() then
                    // sends it.
                    if (current_ && s.position > 0) pending_seek_ = s.position;
                    return;
                }
            }
            start_initial(paused);
            return;
        case track_command::default_:
        case track_command::settrack:
            start_initial(paused);
            return;
    }
}

void player::stop() { end_playback(); }

void player::pause(bool paused) {
    if (!current_) return;
    // paused_seek_ stands in for mpv's position only while paused; kept any longer, it would
    // freeze the time shown.
    if (!paused) paused_seek_.reset();
    if (paused != paused_) raise(change::state);
    paused_ = paused;
    engine_.set_pause(paused);
}

void player::set_volume(float db) {
    // std::clamp would return a NaN unchanged, and it would then be stored.
    if (std::isnan(db)) return;
    const float wanted = std::clamp(db, volume_min_db, volume_max_db);
    // Kept only when stored: a volume the database refuses is not the one the player shows.
    if (!store_.set_number(volume_key, host::shortest_decimal(wanted))) return;
    volume_db_ = wanted;
    engine_.set_volume(mpv_volume_for_db(volume_db_));
    raise(change::volume);
}

void player::seek(double seconds) {
    if (!current_ || !std::isfinite(seconds)) return;
    seconds = std::max(0.0, seconds);
    raise(change::position);
    if (!current_->loaded) {
        pending_seek_ = seconds;
        return;
    }
    engine_.seek(seconds, false);
    // mpv gets the position as asked for, while the one shown stops at the track's length.
    if (paused_) paused_seek_ = std::min(seconds, length());
}

void player::seek_delta(double seconds) {
    if (!current_ || !std::isfinite(seconds)) return;
    raise(change::position);
    if (!current_->loaded) {
        // Steps add up while the file opens: a pending 30 s and +10 give 40, then -50 gives 0.
        pending_seek_ = std::max(0.0, pending_seek_.value_or(0) + seconds);
        return;
    }
    // Worked out before the engine seeks, because afterwards "time-pos" already reads as the
    // target and the step would count twice. At 170 s of 180, +30 gives 180.
    double target = std::clamp(position() + seconds, 0.0, length());
    engine_.seek(seconds, true);
    if (paused_) paused_seek_ = target;
}

bool player::can_seek() { return current_ && current_->loaded && engine_.get_flag("seekable"); }

// When mpv has no position for the moment, the last one known is given, so the time shown does not
// jump to 0. play_from() resets it for each item.
double player::position() {
    if (!current_) return 0;
    if (!current_->loaded) return pending_seek_.value_or(0);
    if (paused_ && paused_seek_) return *paused_seek_;
    if (auto pos = engine_.get_double("time-pos")) last_position_ = std::max(0.0, *pos);
    return last_position_;
}

double player::length() {
    if (!current_) return 0;
    // mpv's duration counts only when loaded and above 0; otherwise the length comes from the
    // track's own information.
    if (current_->loaded)
        if (auto d = engine_.get_double("duration"); d && *d > 0) return *d;
    host::file_info info;
    current_->track->get_info_locked(info);
    return info.get_length();
}

bool player::format_title(std::string& out, const host::titleformat_object_ptr& script) {
    out.clear();
    if (!current_) return false;
    titleformat::playback_info playback;
    playback.position_seconds = position();
    playback.length_seconds = length();
    playback.playing = true;
    playback.paused = paused_;
    if (auto bps = engine_.get_double("audio-bitrate"); bps && *bps > 0)
        playback.current_bitrate_kbps = std::lround(*bps / 1000.0);
    titleformat::item_context context;
    context.playback = &playback;
    // An item removed from its playlist has the index infinite_size, fails this test and is
    // formatted without a list position.
    if (auto p = lists_.at(lists_.index_of(current_->playlist_id)); p && current_->index < p->items.size()) {
        context.list_index = current_->index;
        context.list_total = p->items.size();
    }
    if (auto m = as_media_track(current_->track)) return m->format(out, script, context);
    // An item made elsewhere: format it from what it tells.
    auto s = script_of(script);
    if (!s) return false;
    host::file_info info;
    current_->track->get_info_locked(info);
    auto path = native_path_of(current_->track);
    // The context only points at info, which therefore has to live until format() returns.
    context.info = &info;
    context.path = path;
    s->format(context, out);
    return true;
}

// False only for a place that does not exist; a file that fails to play still gives true.
bool player::play_item(std::size_t playlist_index, std::size_t item) {
    auto p = lists_.at(playlist_index);
    if (!p || item >= p->items.size()) return false;
    failures_in_row_ = 0;
    play_from(p->id, item, false);
    return true;
}

// Both results are a real place or both are infinite_size, as for an item that plays on after its
// removal. Either pointer may be null.
bool player::playing_location(std::size_t* playlist_index, std::size_t* item) const {
    std::size_t pl = host::infinite_size, it = host::infinite_size;
    if (current_ && current_->index != host::infinite_size) {
        pl = lists_.index_of(current_->playlist_id);
        if (pl != host::infinite_size) it = current_->index;
    }
    if (it == host::infinite_size) pl = host::infinite_size;
    if (playlist_index) *playlist_index = pl;
    if (item) *item = it;
    return it != host::infinite_size;
}

// Null past the last name, so a caller can count up until it gets null.
const char* player::order_name(std::size_t index) const noexcept {
    return index < playback_order_names.size() ? playback_order_names[index] : nullptr;
}

void player::set_order(std::size_t index) {
    if (index >= playback_order_names.size()) return;
    // Stored by name and read back by exact match in the constructor, so renaming an order loses
    // the saved choice. If the store refuses, the active order stays as it was.
    if (!store_.set_text(order_key, playback_order_names[index])) return;
    sequencer_.set_order(static_cast<playback_order>(index));
    raise(change::order);
}

}  // namespace pelorine::player
