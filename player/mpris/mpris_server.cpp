/*
 * Offers this player to the desktop as an MPRIS object on the session bus, with three sd-bus
 * vtables registered on one object path. Incoming calls and property reads reach the static
 * handlers, which act on or read the host's playback and playlist services at that moment and keep
 * no copy of their state. In the other direction, the server subscribes to the host's change flags
 * and turns them into PropertiesChanged, Seeked and TrackListReplaced signals. Adding a URI is the
 * one path that answers later, from a completion callback. The bus, its slots, its loop attachment
 * and the subscription live from start() to stop().
 */
#include "player/mpris/mpris_server.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "host/core.h"
#include "host/locations.h"
#include "host/music_folders.h"
#include "host/services/location_resolver.h"
#include "host/services/playback_control.h"
#include "host/services/playlist_manager.h"
#include "player/mpris/mpris_client.h"
#include "player/mpris/mpris_values.h"
#include "player/titleformat/info_track.h"

namespace pelorine::player::mpris {
namespace {

using track_command = host::playback_control::track_command;

constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr std::string_view track_prefix = "/org/pelorine/track/";

// Both helpers look the service up anew on each call, so the handlers hold no service pointer
// between messages.
host::service_ptr<host::playback_control> pc() { return host::standard_api_create<host::playback_control>(); }
host::service_ptr<host::playlist_manager> pm() { return host::standard_api_create<host::playlist_manager>(); }

// Builds the id from the item's place, not from the file: playlist 2, index 5 gives
// /org/pelorine/track/2_5. Inserting an item before it makes the same file 2_6, which is why
// tell() announces the whole list again when items or playlists change. The separator is an
// underscore because a D-Bus object path element may hold only letters, digits and underscores.
std::string track_id(std::size_t playlist, std::size_t index) {
    return std::string(track_prefix) + std::to_string(playlist) + "_" + std::to_string(index);
}

/// The playlist and index a track id of ours names.
bool parse_track_id(std::string_view id, std::size_t& playlist, std::size_t& index) {
    // A foreign id, NoTrack included, fails here. The outputs are meaningful only when true is
    // returned, since the playlist may already be written when the index turns out to be bad.
    if (!id.starts_with(track_prefix)) return false;
    id.remove_prefix(track_prefix.size());
    auto sep = id.find('_');
    if (sep == std::string_view::npos) return false;
    try {
        // stoul stops at the first character that is no digit, so the count it consumed is
        // compared with the full length: "5x" consumes 1 of 2 and is refused.
        std::size_t used = 0;
        std::string p(id.substr(0, sep)), i(id.substr(sep + 1));
        playlist = std::stoul(p, &used);
        if (used != p.size()) return false;
        index = std::stoul(i, &used);
        return used == i.size();
    } catch (...) {
        // stoul throws on an empty part, as in "2_", and on a number too large for its type; both
        // count as an id that is not ours.
        return false;
    }
}

// The one active playback order backs both LoopStatus and Shuffle, which are read out of its name.
// A null name falls back to "Default", so callers can build a string_view from the result without
// a check.
const char* active_order_name() {
    auto m = pm();
    const char* name = m->playback_order_get_name(m->playback_order_get_active());
    return name ? name : "Default";
}

// Repeat and shuffle are different orders and only one is active, so a shuffling order reports
// "None" here. These names must match the ones set_loop passes to set_order.
std::string loop_status() {
    std::string_view name = active_order_name();
    if (name == "Repeat (playlist)") return "Playlist";
    if (name == "Repeat (track)") return "Track";
    return "None";
}

// Matches part of the name, so that every order with "Shuffle" or "Random" in it counts as
// shuffling, not just the "Shuffle (tracks)" that set_shuffle selects.
bool shuffle_on() {
    std::string_view name = active_order_name();
    return name.find("Shuffle") != std::string_view::npos || name.find("Random") != std::string_view::npos;
}

// Orders are found by their exact name because the service selects them by index. A name that no
// order bears leaves the active one as it is.
void set_order(std::string_view wanted) {
    auto m = pm();
    for (std::size_t i = 0; i < m->playback_order_get_count(); ++i) {
        const char* name = m->playback_order_get_name(i);
        if (name && wanted == name) {
            m->playback_order_set_active(i);
            return;
        }
    }
}

// Playing is tested first because a paused track still counts as playing for the service; the
// pause only tells the two remaining states apart.
std::string status_text() {
    auto p = pc();
    if (!p->is_playing()) return "Stopped";
    return p->is_paused() ? "Paused" : "Playing";
}

// Writes one dictionary entry whose variant holds a single basic value. The type code is taken
// from sig[0], so the signature must be one character long. As sd-bus expects, value is the text
// itself for "s" and "o", but a pointer to the number for "x" and "i". The first failure is kept
// in r and skips the remaining steps.
int append_entry_s(sd_bus_message* m, const char* key, const char* sig, const void* value) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', sig);
    if (r >= 0) r = sd_bus_message_append_basic(m, sig[0], value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The same entry with an array of strings in the variant, which adds one container level: entry,
// variant and array are opened in that order and closed by the three calls at the end, innermost
// first.
int append_entry_as(sd_bus_message* m, const char* key, const std::vector<std::string>& values) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
    for (const auto& v : values)
        if (r >= 0) r = sd_bus_message_append_basic(m, 's', v.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

/// Appends an item's Metadata a{sv}: its id, location, length and tags, and its picture's URL when
/// one is given.
int append_metadata(sd_bus_message* m, const host::track_ptr& t, const std::string& id,
                    const std::string& art_url = {}) {
    // An absent track still yields a valid dictionary, holding only mpris:trackid; get_metadata
    // relies on this when nothing plays.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    r = append_entry_s(m, "mpris:trackid", "o", id.c_str());
    if (t && r >= 0) {
        host::file_info info;
        {
            // The lock covers only the copy into info. Everything below reads that copy, so no
            // message is built while the metadata database is held.
            host::in_metadb_sync lock;
            t->get_info_locked(info);
        }
        const auto& location = t->get_location().path;
        std::string url = location.find("://") == std::string::npos ? "file://" + location : location;
        r = append_entry_s(m, "xesam:url", "s", url.c_str());
        if (r >= 0 && !art_url.empty()) r = append_entry_s(m, "mpris:artUrl", "s", art_url.c_str());
        if (r >= 0 && info.get_length() > 0) {
            // MPRIS lengths are whole microseconds: 215.5 seconds become 215500000. A length of
            // zero or less is left out rather than told as 0.
            std::int64_t us = static_cast<std::int64_t>(info.get_length() * 1e6);
            r = append_entry_s(m, "mpris:length", "x", &us);
        }
        // One row per tag: the host's field name, the MPRIS key, and whether MPRIS types that key
        // as a list. A list key carries all the values, the others only the first.
        struct tag {
            const char* name;
            const char* key;
            bool list;
        };
        for (const tag& g : {tag{"title", "xesam:title", false}, tag{"album", "xesam:album", false},
                             tag{"artist", "xesam:artist", true}, tag{"album artist", "xesam:albumArtist", true},
                             tag{"genre", "xesam:genre", true}}) {
            if (r < 0) break;
            const auto* values = info.meta_get(g.name);
            // A tag without values gets no entry at all, so a reader sees a missing key instead of
            // an empty text.
            if (!values || values->empty()) continue;
            r = g.list ? append_entry_as(m, g.key, *values) : append_entry_s(m, g.key, "s", values->front().c_str());
        }
        if (r >= 0) {
            if (const char* n = info.meta_get_first("tracknumber")) {
                // atoi reads the leading digits only, so "3/12" gives 3. Text without a leading
                // number gives 0, and the key is then left out.
                std::int32_t number = std::atoi(n);
                if (number > 0) r = append_entry_s(m, "xesam:trackNumber", "i", &number);
            }
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

/// The playing item and its id; null and NoTrack when nothing plays.
host::track_ptr playing_track(std::string& id) {
    // The id starts as NoTrack and is replaced only when the playing item has a place in a
    // playlist. A track can therefore come back together with NoTrack, so callers must test the
    // pointer, not the id, to learn whether something plays.
    id = no_track;
    std::size_t playlist = host::infinite_size, index = host::infinite_size;
    host::track_ptr t;
    if (!pc()->get_now_playing(t)) return {};
    if (pm()->get_playing_item_location(&playlist, &index)) id = track_id(playlist, index);
    return t;
}

// Root interface.

int get_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // sd-bus takes a "b" as an int in its variable arguments, hence 0 and 1.
    return sd_bus_message_append(reply, "b", 0);
}
int get_true(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
}
int get_identity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "Pelorine");
}
int get_schemes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 1, "file");
}
int get_mime_types(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // The 6 must equal the number of strings that follow: a larger count would make sd-bus read
    // arguments that were not passed.
    return sd_bus_message_append(reply, "as", 6, "audio/mpeg", "audio/flac", "audio/ogg", "audio/x-wav", "audio/mp4",
                                 "audio/x-mpegurl");
}
// Backs Raise and Quit, which are answered without any effect; CanRaise and CanQuit say false to
// match.
int method_nothing(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// The unprivileged flag lets sd-bus run a method without its check of the caller's privileges.
// Constant properties are never signalled, so a property whose value can change must not carry
// that flag.
const sd_bus_vtable root_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", method_nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", method_nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", get_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", get_identity, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", get_schemes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", get_mime_types, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Player interface.

int method_next(sd_bus_message* m, void*, sd_bus_error*) {
    pc()->start(track_command::next, false);
    return sd_bus_reply_method_return(m, "");
}
int method_previous(sd_bus_message* m, void*, sd_bus_error*) {
    pc()->start(track_command::prev, false);
    return sd_bus_reply_method_return(m, "");
}
int method_pause(sd_bus_message* m, void*, sd_bus_error*) {
    // Does nothing while stopped or already paused, but still answers, so that the caller is not
    // left waiting.
    auto p = pc();
    if (p->is_playing() && !p->is_paused()) p->pause(true);
    return sd_bus_reply_method_return(m, "");
}
int method_play(sd_bus_message* m, void*, sd_bus_error*) {
    // Three cases: paused resumes, stopped starts, and playing is left alone so that a second Play
    // does not restart the track.
    auto p = pc();
    if (p->is_paused())
        p->pause(false);
    else if (!p->is_playing())
        p->start(track_command::play, false);
    return sd_bus_reply_method_return(m, "");
}
int method_play_pause(sd_bus_message* m, void* userdata, sd_bus_error* e) {
    // Hands the message on to exactly one of the two handlers, which sends the reply; replying
    // here as well would answer the call twice.
    auto p = pc();
    if (p->is_playing() && !p->is_paused()) return method_pause(m, userdata, e);
    return method_play(m, userdata, e);
}
int method_stop(sd_bus_message* m, void*, sd_bus_error*) {
    pc()->stop();
    return sd_bus_reply_method_return(m, "");
}
int method_seek(sd_bus_message* m, void*, sd_bus_error*) {
    // The offset is relative and in microseconds, while the service works in seconds: -10000000 at
    // 4 seconds gives a target of -6, which is raised to 0. When the length is not above zero the
    // jump to the next track is skipped, as the end is unknown. A track that cannot seek is left
    // alone and the call still succeeds.
    std::int64_t offset = 0;
    int r = sd_bus_message_read(m, "x", &offset);
    if (r < 0) return r;
    auto p = pc();
    if (p->playback_can_seek()) {
        double target = p->playback_get_position() + static_cast<double>(offset) / 1e6;
        // Past the end is the next track; before the start is the start.
        if (p->playback_get_length() > 0 && target > p->playback_get_length())
            p->start(track_command::next, false);
        else
            p->playback_seek(std::max(0.0, target));
    }
    return sd_bus_reply_method_return(m, "");
}
int method_set_position(sd_bus_message* m, void*, sd_bus_error*) {
    const char* id = nullptr;
    std::int64_t us = 0;
    int r = sd_bus_message_read(m, "ox", &id, &us);
    if (r < 0) return r;
    // The id is worked out afresh for the comparison below, so a position meant for a track that
    // has since ended does not move the one that plays now.
    std::string current;
    playing_track(current);
    auto p = pc();
    double seconds = static_cast<double>(us) / 1e6;
    // A stale track id or a position outside the track changes nothing, as MPRIS asks.
    if (id && current == id && us >= 0 && seconds <= p->playback_get_length() && p->playback_can_seek())
        p->playback_seek(seconds);
    return sd_bus_reply_method_return(m, "");
}

/// Adds what a URI from the bus names to the active playlist after `after` (infinite_size: at the
/// end), through the same asynchronous, bounded resolution as the phone's adds, and answers the
/// method call once the items have landed; with `play`, the first of them starts. A location
/// outside the music folders is refused at once. Returns what a method handler returns.
int add_uri(sd_bus_message* m, sd_bus_error* e, const server& s, const char* uri, std::size_t after, bool play) {
    // The copy is needed because uri points into the message, while the location is also used for
    // the checks and the request below.
    std::string location = uri ? uri : "";
    if (!location.starts_with("file://"))
        return sd_bus_error_set(e, SD_BUS_ERROR_INVALID_ARGS, "Only file:// locations can be opened");
    if (!s.allowed(location))
        return sd_bus_error_set(e, SD_BUS_ERROR_ACCESS_DENIED, "That location is outside the music folders");
    // The call is answered from the add's completion, on the main thread, whenever it lands. The
    // server outlives the completion: the back end drops adds still on their way before it goes.
    auto held = std::make_shared<dbus::unique_message>(sd_bus_message_ref(m));
    // sd_bus_message_ref keeps the call alive after the handler returns, and the shared pointer
    // lets copies of the callback share that one reference, which goes when the last copy does.
    auto resolver = host::standard_api_create<host::location_resolver>();
    resolver->process_locations_async(
        {location}, true, "", "", [held, after, play, &s](bool ok, std::vector<host::track_ptr> items) {
            // Stays infinite_size when resolving fails, finds nothing, or no playlist is active,
            // so one test below covers these cases and an insertion that reports infinite_size.
            // The playlist is the one active when the items land, not when the call came in.
            std::size_t first = host::infinite_size;
            auto lists = pm();
            const std::size_t playlist = lists->get_active_playlist();
            if (ok && !items.empty() && playlist != host::infinite_size)
                first = lists->playlist_insert_items(playlist, after, items, false);
            if (first == host::infinite_size) {
                sd_bus_reply_method_errorf(held->get(), SD_BUS_ERROR_INVALID_ARGS, "Nothing playable at that location");
            } else {
                // Starts the first inserted item through the playlist's default action, the same
                // way GoTo starts one.
                if (play) lists->playlist_execute_default_action(playlist, first);
                sd_bus_reply_method_return(held->get(), "");
            }
            // The reply was queued outside the bus's own dispatching, so the attachment is
            // refreshed after it.
            s.refresh_bus();
        });
    // A positive value tells sd-bus that the call is taken care of although no reply exists yet.
    // The refusals above return the negative value of sd_bus_error_set instead, which makes sd-bus
    // send the error itself.
    return 1;
}

int method_open_uri(sd_bus_message* m, void* userdata, sd_bus_error* e) {
    const char* uri = nullptr;
    int r = sd_bus_message_read(m, "s", &uri);
    if (r < 0) return r;
    // Appends at the end of the active playlist and plays the first new item; the server is the
    // userdata given at registration.
    return add_uri(m, e, *static_cast<server*>(userdata), uri, host::infinite_size, true);
}

int get_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", status_text().c_str());
}
int get_loop(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", loop_status().c_str());
}
int set_loop(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error* e) {
    const char* s = nullptr;
    int r = sd_bus_message_read(value, "s", &s);
    if (r < 0) return r;
    // The view points into the message, which outlives this handler's use of it.
    std::string_view v = s;
    if (v == "Playlist")
        set_order("Repeat (playlist)");
    else if (v == "Track")
        set_order("Repeat (track)");
    else if (v == "None") {
        // Only a repeating order is replaced. With "Shuffle (tracks)" active the loop status is
        // already "None", so writing None keeps the shuffle.
        if (loop_status() != "None") set_order("Default");
    } else
        return sd_bus_error_set(e, SD_BUS_ERROR_INVALID_ARGS, "LoopStatus is None, Track or Playlist");
    return 0;
}
int get_shuffle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(shuffle_on()));
}
int set_shuffle(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error*) {
    // sd-bus writes an int for a "b", so a bool variable would be too small here. Switching
    // shuffle on replaces a repeating order, since only one order can be active; switching it off
    // resets the order only if it shuffles, so "Repeat (playlist)" survives.
    int on = 0;
    int r = sd_bus_message_read(value, "b", &on);
    if (r < 0) return r;
    if (on)
        set_order("Shuffle (tracks)");
    else if (shuffle_on())
        set_order("Default");
    return 0;
}
int get_rate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // Also serves MinimumRate and MaximumRate, which tells clients that the range is the single
    // value 1.0.
    return sd_bus_message_append(reply, "d", 1.0);
}
/// The rate is fixed: a write of anything else is refused at once.
int set_rate(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error* e) {
    double rate = 0;
    int r = sd_bus_message_read(value, "d", &rate);
    if (r < 0) return r;
    if (rate == 1.0) return 0;
    return sd_bus_error_set(e, SD_BUS_ERROR_NOT_SUPPORTED, "The playback rate is fixed at 1.0");
}
int get_metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error*) {
    std::string id;
    auto t = playing_track(id);
    std::string art;
    // A picture without a known URL yet becomes an empty text, for which append_metadata writes no
    // mpris:artUrl. When the URL is known later, the callback set in the constructor has Metadata
    // told again.
    if (t) art = static_cast<server*>(self)->art_url_of(*t).value_or("");
    return append_metadata(reply, t, id, art);
}
int get_volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // MPRIS volume is a linear-style number while the service keeps decibels; this getter and the
    // setter convert in opposite directions.
    return sd_bus_message_append(reply, "d", volume_for_db(pc()->get_volume()));
}
int set_volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error*) {
    double v = 0;
    int r = sd_bus_message_read(value, "d", &v);
    if (r < 0) return r;
    pc()->set_volume(db_for_volume(v));
    return 0;
}
int get_position(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // Seconds to whole microseconds: 12.5 becomes 12500000. The cast matters, as sd-bus reads
    // exactly a 64-bit integer for "x".
    return sd_bus_message_append(reply, "x", static_cast<std::int64_t>(pc()->playback_get_position() * 1e6));
}
int get_can_seek(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(pc()->playback_can_seek()));
}
// The playlist is checked before its count is asked for, since infinite_size means that none is
// active.
bool has_items() {
    auto m = pm();
    auto playlist = m->get_active_playlist();
    return playlist != host::infinite_size && m->playlist_get_item_count(playlist) > 0;
}
int get_can_go(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    // One answer for CanGoNext, CanGoPrevious and CanPlay. The playing test covers a track that
    // goes on while the active playlist is empty.
    return sd_bus_message_append(reply, "b", static_cast<int>(has_items() || pc()->is_playing()));
}

// The offset 0 passes the registered userdata, the server, unchanged to each getter and setter. A
// property that tell() names must carry a flag that it emits changes or invalidation; sd-bus
// otherwise refuses the whole signal, including the other names in it.
const sd_bus_vtable player_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", method_next, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", method_previous, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", method_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", method_play_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", method_stop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", method_play, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", method_seek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", method_set_position, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", method_open_uri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", get_status, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("LoopStatus", "s", get_loop, set_loop, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_WRITABLE_PROPERTY("Rate", "d", get_rate, set_rate, 0, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_WRITABLE_PROPERTY("Shuffle", "b", get_shuffle, set_shuffle, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Metadata", "a{sv}", get_metadata, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", get_volume, set_volume, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE | SD_BUS_VTABLE_UNPRIVILEGED),
    // Position changes all the time: never signalled (Seeked tells the jumps).
    SD_BUS_PROPERTY("Position", "x", get_position, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", get_rate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", get_rate, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoNext", "b", get_can_go, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanGoPrevious", "b", get_can_go, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanPlay", "b", get_can_go, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanPause", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", get_can_seek, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanControl", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// TrackList interface, over the active playlist.

int append_tracks(sd_bus_message* m) {
    // Writes the ids of the active playlist in order, or an empty array when none is active. The
    // Tracks property and the TrackListReplaced signal share it, so both give the same list.
    auto pl = pm();
    std::size_t playlist = pl->get_active_playlist();
    std::size_t count = playlist == host::infinite_size ? 0 : pl->playlist_get_item_count(playlist);
    int r = sd_bus_message_open_container(m, 'a', "o");
    for (std::size_t i = 0; i < count && r >= 0; ++i)
        r = sd_bus_message_append_basic(m, 'o', track_id(playlist, i).c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int get_tracks(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return append_tracks(reply);
}

int method_get_tracks_metadata(sd_bus_message* m, void*, sd_bus_error*) {
    // sd-bus allocates the array and each string in it, and both become the handler's to free.
    char** ids = nullptr;
    int r = sd_bus_message_read_strv(m, &ids);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    dbus::unique_message owned(reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "a{sv}");
    auto pl = pm();
    // The loop runs to the end even after a failure, because it also frees the strings; the test
    // of r only stops further appending. Ids that do not parse or name no item are passed over, so
    // the reply may hold fewer entries than were asked for, in the order of the request.
    for (char** p = ids; p && *p; ++p) {
        std::size_t playlist = 0, index = 0;
        host::track_ptr t;
        if (r >= 0 && parse_track_id(*p, playlist, index) && pl->playlist_get_item_handle(t, playlist, index))
            r = append_metadata(reply, t, *p);
        free(*p);
    }
    free(ids);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // With a null bus, sd-bus sends the reply over the connection the message belongs to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int method_add_track(sd_bus_message* m, void* userdata, sd_bus_error* e) {
    const char *uri = nullptr, *after = nullptr;
    int current = 0;
    int r = sd_bus_message_read(m, "sob", &uri, &after, &current);
    if (r < 0) return r;
    std::size_t playlist = 0, index = 0;
    // NoTrack keeps base at 0, the start of the list. Otherwise the id must name a place in the
    // active playlist, and the new items go right behind it: after 2_5 the base is 6, provided
    // playlist 2 is active.
    std::size_t base = 0;
    if (after && std::string_view(after) != no_track) {
        if (!parse_track_id(after, playlist, index) || playlist != pm()->get_active_playlist())
            return sd_bus_error_set(e, SD_BUS_ERROR_INVALID_ARGS, "No such track in the track list");
        base = index + 1;
    }
    return add_uri(m, e, *static_cast<server*>(userdata), uri, base, current != 0);
}

/// A method whose one argument is a track id: `act` on the item it names; an id that names none
/// is passed over.
int on_track_id(sd_bus_message* m, void (*act)(std::size_t playlist, std::size_t index)) {
    // The call is answered with success either way. The action is a plain function pointer, so the
    // lambdas passed in cannot capture anything and fetch the playlist service themselves.
    const char* id = nullptr;
    int r = sd_bus_message_read(m, "o", &id);
    if (r < 0) return r;
    std::size_t playlist = 0, index = 0;
    if (parse_track_id(id, playlist, index)) act(playlist, index);
    return sd_bus_reply_method_return(m, "");
}

int method_remove_track(sd_bus_message* m, void*, sd_bus_error*) {
    return on_track_id(m, [](std::size_t playlist, std::size_t index) {
        pm()->playlist_remove_items(playlist, host::bit_array_one(index));
    });
}

int method_go_to(sd_bus_message* m, void*, sd_bus_error*) {
    return on_track_id(
        m, [](std::size_t playlist, std::size_t index) { pm()->playlist_execute_default_action(playlist, index); });
}

// Tracks is marked as invalidating: its signal carries just the name, and a client that wants the
// list reads it again.
const sd_bus_vtable tracklist_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetTracksMetadata", "ao", "aa{sv}", method_get_tracks_metadata, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AddTrack", "sob", "", method_add_track, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RemoveTrack", "o", "", method_remove_track, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GoTo", "o", "", method_go_to, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("TrackListReplaced", "aoo", 0),
    SD_BUS_SIGNAL("TrackAdded", "a{sv}o", 0),
    SD_BUS_SIGNAL("TrackRemoved", "o", 0),
    SD_BUS_SIGNAL("TrackMetadataChanged", "oa{sv}", 0),
    SD_BUS_PROPERTY("Tracks", "ao", get_tracks, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("CanEditTracks", "b", get_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

/// The bus took our name (another program asked to replace it): say so and queue for it again, so
/// that the player is back on the bus as soon as the other lets go.
int on_name_lost(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // NameLost can concern other names of this connection, so only the two names this player asks
    // for are acted on. The userdata is the bus, not the server as in the vtables.
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0 || !name) return 0;
    if (name != server::bus_name() && name != server::instance_name()) return 0;
    host::console::error(std::string("The desktop bus took the name ") + name +
                         " from the player; asking for it again");
    // Without a slot to hold, the request belongs to the bus connection and needs no cleaning up
    // in stop().
    sd_bus_request_name_async(static_cast<sd_bus*>(userdata), nullptr, name, 0, nullptr, nullptr);
    return 0;
}

int on_name_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // RequestName answers 1 (primary owner) or 4 (already owner) when the name is ours; another
    // host holds it otherwise: take the instance name, as MPRIS has players do.
    std::uint32_t code = 0;
    // An error reply is ruled out before reading, as it carries no number; an unreadable answer
    // also counts as not ours.
    bool ours = !sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &code) >= 0 &&
                (code == 1 || code == 4);
    if (!ours)
        sd_bus_request_name_async(static_cast<sd_bus*>(userdata), nullptr, server::instance_name().c_str(), 0, nullptr,
                                  nullptr);
    return 0;
}

}  // namespace

server::server(event_loop& loop, change_flags& changes)
    : loop_(loop), changes_(changes), art_(loop, [this] {
          // The picture of the playing track is known now: its Metadata is told again.
          if (!bus_) return;
          // The bus may be gone when a picture arrives, after stop() or a start() that found none,
          // hence the test before this. Only the name is passed, and sd-bus calls get_metadata for
          // the value.
          sd_bus_emit_properties_changed(bus_.get(), object_path, player_interface, "Metadata", nullptr);
          refresh_bus();
      }) {}

std::optional<std::string> server::art_url_of(const host::track& t) {
    art::track_ref ref{t.get_location().path, {}};
    // An info_track carries its native path itself. For other tracks it is derived from the
    // location, and stays empty when the location has none.
    if (auto* i = dynamic_cast<const info_track*>(&t)) {
        ref.native_path = i->native_path();
    } else if (auto native = host::native_path_of_location(ref.location)) {
        ref.native_path = std::move(*native);
    }
    return art_.url_for(ref);
}

server::~server() { stop(); }

bool server::allowed(const std::string& location) const {
    const std::string path = location.substr(std::string_view("file://").size());
    if (music_folders_ && is_inside_music_folders(music_folders_(), path)) return true;
    host::console::error("Refused a location from the desktop bus: " + path + " is outside the music folders");
    return false;
}

void server::refresh_bus() const {
    if (attachment_) attachment_->refresh();
}

std::string server::bus_name() { return std::string(name_prefix) + "pelorine"; }

// The process id keeps the names of several running players apart.
std::string server::instance_name() { return bus_name() + ".instance" + std::to_string(::getpid()); }

void server::start() {
    // sd-bus does not open the session bus when none is there: then nothing is offered, and
    // nothing is said.
    auto opened = dbus::open_bus(dbus::bus_type::session);
    bus_ = opened ? std::move(*opened) : nullptr;
    if (!bus_) return;
    sd_bus_slot* slot = nullptr;
    struct object {
        const char* interface;
        const sd_bus_vtable* vtable;
    };
    // The three interfaces share the path and get this server as userdata. If one cannot be
    // registered, those already added are withdrawn before the bus is released, and nothing is
    // offered rather than a part of it.
    for (const object& o : {object{root_interface, root_vtable}, object{player_interface, player_vtable},
                            object{tracklist_interface, tracklist_vtable}}) {
        if (sd_bus_add_object_vtable(bus_.get(), &slot, object_path, o.interface, o.vtable, this) < 0) {
            slots_.clear();
            bus_.reset();
            return;
        }
        slots_.emplace_back(slot);
    }
    // The match and the name request come after the objects, so that whoever sees the name appear
    // finds the interfaces in place. The slots are kept because releasing one cancels what it
    // stands for.
    if (sd_bus_match_signal(bus_.get(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameLost", on_name_lost, bus_.get()) >= 0)
        slots_.emplace_back(slot);
    if (sd_bus_request_name_async(bus_.get(), &slot, bus_name().c_str(), 0, on_name_reply, bus_.get()) >= 0)
        slots_.emplace_back(slot);
    attachment_ = std::make_unique<dbus::attachment>(loop_, bus_.get());
    // A bus that goes away takes the offer with it; the host goes on without it.
    attachment_->on_closed([this] { loop_.post([this] { stop(); }); });
    // Subscribing comes last, so changes are told only once the bus is fully set up; the early
    // returns above leave no subscription behind.
    subscription_ = changes_.subscribe([this](unsigned flags) { tell(flags); });
}

void server::stop() {
    // The subscription goes first so that no change is told during the teardown. Slots and
    // attachment both refer to the bus and are released before it. Running this again is harmless,
    // which the destructor needs after a closed bus has already led here.
    subscription_.reset();
    slots_.clear();
    attachment_.reset();
    bus_.reset();
}

void server::tell(unsigned flags) {
    if (!bus_) return;
    // Collects the names to be sent in one PropertiesChanged signal; sd-bus reads the values
    // through the getters. A new track, for instance, sets playing and names PlaybackStatus,
    // CanSeek, Metadata and the three Can properties.
    std::vector<const char*> changed;
    if (flags & (change::state | change::playing)) {
        changed.push_back("PlaybackStatus");
        changed.push_back("CanSeek");
    }
    if (flags & change::order) {
        changed.push_back("LoopStatus");
        changed.push_back("Shuffle");
    }
    if (flags & change::volume) changed.push_back("Volume");
    if (flags & change::playing) changed.push_back("Metadata");
    if (flags & (change::state | change::playing | change::items | change::playlists)) {
        changed.push_back("CanGoNext");
        changed.push_back("CanGoPrevious");
        changed.push_back("CanPlay");
    }
    if (!changed.empty()) {
        // sd-bus finds the end of the list by its null entry. An empty list is not sent at all.
        changed.push_back(nullptr);
        sd_bus_emit_properties_changed_strv(bus_.get(), object_path, player_interface,
                                            const_cast<char**>(changed.data()));
    }
    // A jump of the position on the track that plays is a seek; a new track starts where it starts.
    if ((flags & change::position) && !(flags & change::playing) && pc()->is_playing())
        sd_bus_emit_signal(bus_.get(), object_path, player_interface, "Seeked", "x",
                           static_cast<std::int64_t>(pc()->playback_get_position() * 1e6));
    if (flags & (change::items | change::playlists)) {
        sd_bus_message* m = nullptr;
        // The signal's arguments are the array of ids, then the id of the current track, or
        // NoTrack. It is sent only when both were appended, and the message is released in either
        // case.
        if (sd_bus_message_new_signal(bus_.get(), &m, object_path, tracklist_interface, "TrackListReplaced") >= 0) {
            dbus::unique_message owned(m);
            std::string id;
            playing_track(id);
            if (append_tracks(m) >= 0 && sd_bus_message_append_basic(m, 'o', id.c_str()) >= 0)
                sd_bus_send(bus_.get(), m, nullptr);
        }
        // Clients that watch the property instead of the signal learn here that their list is out
        // of date.
        sd_bus_emit_properties_changed(bus_.get(), object_path, tracklist_interface, "Tracks", nullptr);
    }
    // Comes after all the signals above, so that one refresh covers whatever they queued.
    if (attachment_) attachment_->refresh();
}

}  // namespace pelorine::player::mpris
