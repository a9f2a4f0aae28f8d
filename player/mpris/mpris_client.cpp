/*
 * Follows one MPRIS player on the session bus and mirrors its properties and track list. connect()
 * subscribes to the signals, lists the players and lets choose() pick one; follow() asks for its
 * properties, and only the answer in on_all_properties() makes it the followed player. From then
 * on signals and answers update props_ and tracks_, with changed() telling what moved, while
 * commands go out without waiting for a reply and some set the expected value in props_ at once.
 * choose() holds back while followed_, pending_ or choice_ is set; losing the name or the bus
 * clears them and the search begins again.
 */
#include "player/mpris/mpris_client.h"

#include <algorithm>
#include <string_view>

namespace pelorine::player::mpris {
namespace {

constexpr const char* properties_interface = "org.freedesktop.DBus.Properties";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";

bool is_player_name(std::string_view name) { return name.starts_with(name_prefix); }

}  // namespace

bool names_player(const std::string& bus_name, const std::string& wanted) {
    // A wanted name may be given short or with the full prefix. The dot before the instance part
    // matters: "vlc" takes org.mpris.MediaPlayer2.vlc.instance1234 but not
    // org.mpris.MediaPlayer2.vlc2.
    std::string full = is_player_name(wanted) ? wanted : std::string(name_prefix) + wanted;
    // "vlc" is org.mpris.MediaPlayer2.vlc and each of its instances (…vlc.instance1234).
    return bus_name == full || bus_name.starts_with(full + ".");
}

client::client(event_loop& loop, console& out, settings s)
    : loop_(loop), out_(out), settings_(std::move(s)), retry_(loop_, settings_.retry_first, settings_.retry_max) {}

client::~client() { close(); }

void client::start() { connect(); }

void client::close() {
    // Set first: connect() and retry_later() return on it, so nothing brings the bus back after
    // this, not even another start().
    closed_ = true;
    retry_.cancel();
    choice_.reset();
    decide_event_.cancel();
    follow_slot_.reset();
    tracks_slot_.reset();
    tracks_reading_ = false;
    pending_.clear();
    pending_owner_.clear();
    // Slots, attachment and bus go in this order, since the first two were made on the bus and
    // refer to it.
    slots_.clear();
    attachment_.reset();
    bus_.reset();
    players_.clear();
    followed_.clear();
    owner_.clear();
    identity_.clear();
    identity_asks_ = 0;
    tracks_reading_ = false;
    props_ = {};
    tracks_.reset();
}

void client::connect() {
    retry_.forget();
    if (closed_) return;
    auto opened = dbus::open_bus(dbus::bus_type::session);
    std::string error = opened.error();
    bus_ = opened ? std::move(*opened) : nullptr;
    // The setting is in milliseconds and sd-bus counts microseconds: 500 becomes 500000. This
    // bounds the calls that name no time-out of their own, the blocking ones of list_players()
    // among them.
    if (bus_)
        sd_bus_set_method_call_timeout(bus_.get(), static_cast<std::uint64_t>(settings_.call_timeout.count()) * 1000u);
    sd_bus_slot* slot = nullptr;
    // Each match below is made only while r is not negative; without a bus it starts at -1, so
    // that one branch handles all the failures.
    int r = bus_ ? sd_bus_match_signal(bus_.get(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameOwnerChanged", on_name_owner_changed, this)
                 : -1;
    if (r >= 0) {
        slots_.emplace_back(slot);
        // No sender is given, so the signals of every player arrive here; the handlers drop those
        // not from the followed one with from_owner().
        r = sd_bus_match_signal(bus_.get(), &slot, nullptr, object_path, properties_interface, "PropertiesChanged",
                                on_properties_changed, this);
    }
    if (r >= 0) {
        slots_.emplace_back(slot);
        r = sd_bus_match_signal(bus_.get(), &slot, nullptr, object_path, player_interface, "Seeked", on_seeked, this);
    }
    // Any change of a track list is read again whole: players differ in the signals they send.
    for (const char* member : {"TrackListReplaced", "TrackAdded", "TrackRemoved", "TrackMetadataChanged"}) {
        if (r < 0) break;
        slots_.emplace_back(slot);
        r = sd_bus_match_signal(bus_.get(), &slot, nullptr, object_path, tracklist_interface, member,
                                on_tracklist_changed, this);
    }
    if (r >= 0) slots_.emplace_back(slot);
    if (r < 0) {
        if (bus_ && error.empty()) error = dbus::error_text(r);
        slots_.clear();
        bus_.reset();
        if (!announced_no_bus_) out_.error("No session bus for MPRIS (" + error + "); trying again");
        announced_no_bus_ = true;
        retry_later();
        return;
    }
    attachment_ = std::make_unique<dbus::attachment>(loop_, bus_.get());
    attachment_->on_closed([this] { bus_lost(); });
    announced_no_bus_ = false;
    retry_.reset();
    // Listed after the NameOwnerChanged match is in place: a player that appears during the
    // listing is then reported by the signal rather than missed.
    list_players();
    choose();
    attachment_->refresh();
}

void client::retry_later() {
    if (closed_) return;
    retry_.schedule([this] { connect(); });
}

void client::bus_lost() {
    if (!followed_.empty()) unfollow("the session bus went away");
    choice_.reset();
    decide_event_.cancel();
    follow_slot_.reset();
    tracks_slot_.reset();
    tracks_reading_ = false;
    pending_.clear();
    pending_owner_.clear();
    out_.error("Lost the session bus; reconnecting");
    announced_no_bus_ = true;
    slots_.clear();
    attachment_.reset();
    bus_.reset();
    players_.clear();
    retry_later();
}

// Fills players_ with pairs of well-known name and unique owner. These calls block, each up to the
// bus's call time-out; a failed listing leaves players_ empty, and later NameOwnerChanged signals
// still add to it.
void client::list_players() {
    players_.clear();
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    int r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ListNames", &error, &reply, "");
    sd_bus_error_free(&error);
    if (r < 0) return;
    dbus::unique_message owned(reply);
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply, &names) < 0) return;
    std::vector<std::string> found;
    // sd-bus hands over the array and each string in it, so both are freed here after the names
    // are copied.
    for (char** p = names; p && *p; ++p) {
        if (is_player_name(*p)) found.emplace_back(*p);
        free(*p);
    }
    free(names);
    // Sorted, so that the first player, which choose() falls back on, does not depend on the bus's
    // order.
    std::sort(found.begin(), found.end());
    for (auto& name : found) {
        sd_bus_message* owner_reply = nullptr;
        sd_bus_error e{};  // SD_BUS_ERROR_NULL, without its C compound literal
        r = sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", &e, &owner_reply, "s", name.c_str());
        sd_bus_error_free(&e);
        if (r < 0) continue;
        dbus::unique_message o(owner_reply);
        const char* owner = nullptr;
        if (sd_bus_message_read(owner_reply, "s", &owner) >= 0 && owner) players_.emplace_back(name, owner);
    }
}

void client::choose() {
    // Callable after any change: it does nothing while a player is followed, asked for its
    // properties or being picked, or without a bus.
    if (!followed_.empty() || !pending_.empty() || choice_ || !bus_) return;
    std::vector<std::pair<std::string, std::string>> candidates;
    for (const auto& p : players_)
        if (settings_.name.empty() || names_player(p.first, settings_.name)) candidates.push_back(p);
    if (candidates.empty()) {
        // Told once; on_all_properties() clears the flag when a player is followed, and unfollow()
        // sets it because its own line already says the host waits.
        if (!announced_none_)
            out_.print(settings_.name.empty() ? std::string("No MPRIS player on the session bus yet")
                                              : "No MPRIS player " + settings_.name + " on the session bus yet");
        announced_none_ = true;
        return;
    }
    if (candidates.size() == 1) return follow(candidates[0].first, candidates[0].second);
    // As playerctl chooses: the first player that is playing, else the first one. Each is asked
    // without waiting (a slow one answers within the call time-out, or counts as not playing).
    choice_ = std::make_unique<choice>();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // On the heap, since sd-bus keeps the address as userdata while the vector may move its
        // elements.
        auto q = std::make_unique<choice::question>();
        q->self = this;
        q->index = i;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_method_async(bus_.get(), &slot, candidates[i].first.c_str(), object_path, properties_interface,
                                     "Get", on_choice_status, q.get(), "ss", player_interface, "PlaybackStatus") >= 0) {
            q->slot.reset(slot);
            ++choice_->waiting;
        }
        // Kept even when its call failed, without being counted in waiting; its player then stays
        // marked as not playing.
        choice_->questions.push_back(std::move(q));
    }
    // The answers need these two, and they only come when the bus is processed later, never from
    // within the calls above.
    choice_->candidates = std::move(candidates);
    choice_->playing.assign(choice_->candidates.size(), false);
    if (choice_->waiting == 0) decide_event_.schedule();
}

// Signals carry the sender's unique name such as :1.42, not its well-known name, so the comparison
// is with owner_. With nobody followed owner_ is empty and everything is refused, as is a message
// without a sender.
bool client::from_owner(sd_bus_message* m) const {
    const char* sender = sd_bus_message_get_sender(m);
    return !owner_.empty() && sender && owner_ == sender;
}

int client::on_choice_status(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* q = static_cast<choice::question*>(userdata);
    auto* self = q->self;
    auto& c = *self->choice_;
    const char* status = nullptr;
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_enter_container(m, 'v', "s") >= 0 &&
        sd_bus_message_read_basic(m, 's', &status) >= 0 && status)
        c.playing[q->index] = std::string_view(status) == "Playing";
    // The last answer schedules the decision instead of making it: decide() destroys the questions
    // and their slots, one of which is running this callback.
    if (--c.waiting == 0) self->decide_event_.schedule();
    return 0;
}

void client::decide() {
    auto c = std::move(choice_);
    std::size_t pick = 0;
    for (std::size_t i = 0; i < c->candidates.size(); ++i)
        if (c->playing[i]) {
            pick = i;
            break;
        }
    // The players may have changed while they were asked: take one that is still there.
    for (std::size_t i = 0; i < c->candidates.size(); ++i) {
        // Starts at the pick and wraps round: with three candidates and pick 2 the order is 2, 0,
        // 1. The owner is compared too, so a name taken over meanwhile does not count.
        const auto& candidate = c->candidates[(pick + i) % c->candidates.size()];
        if (std::find(players_.begin(), players_.end(), candidate) != players_.end())
            return follow(candidate.first, candidate.second);
    }
    choose();
}

void client::follow(const std::string& name, const std::string& owner) {
    // Asked without waiting: a player that is slow to answer holds nothing of the host's. Until
    // it answers (or the call times out) no other player is chosen.
    sd_bus_message* call = nullptr;
    int r =
        sd_bus_message_new_method_call(bus_.get(), &call, name.c_str(), object_path, properties_interface, "GetAll");
    dbus::unique_message owned(call);
    if (r >= 0) r = sd_bus_message_append(call, "s", player_interface);
    sd_bus_slot* slot = nullptr;
    if (r >= 0) r = sd_bus_call_async(bus_.get(), &slot, call, on_all_properties, this, answer_timeout_us());
    if (r < 0) {
        out_.error("The MPRIS player " + name + " does not answer (" + dbus::error_text(r) + ")");
        return;
    }
    follow_slot_.reset(slot);
    // Set only once the call is queued; from here choose() holds back until the answer, an error
    // or the loss of the name clears it.
    pending_ = name;
    pending_owner_ = owner;
}

std::uint64_t client::answer_timeout_us() const {
    return static_cast<std::uint64_t>(settings_.answer_timeout.count()) * 1000u;
}

int client::on_all_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    // The pending state ends whatever the answer is. The strings are cleared as well, since a
    // moved-from string may still hold text and choose() tests for empty.
    std::string name = std::move(self->pending_), owner = std::move(self->pending_owner_);
    self->pending_.clear();
    self->pending_owner_.clear();
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(m);
        self->out_.error("The MPRIS player " + name + " does not answer (" +
                         (e && e->message ? e->message : "no answer") + ")");
        return 0;
    }
    player_properties p;
    if (read_properties(m, p) < 0) {
        self->out_.error("The MPRIS player " + name + " answers with properties that cannot be read");
        return 0;
    }
    // from_owner() refused this player's signals until owner_ is set here; those sent earlier
    // precede the answer, whose full set of properties replaces them.
    self->followed_ = name;
    self->owner_ = owner;
    self->props_ = std::move(p);
    self->position_at_ = std::chrono::steady_clock::now();
    self->announced_none_ = false;
    self->tracks_.reset();
    self->identity_.clear();
    self->load_tracks();
    self->ask_identity();
    self->changed(change::all);
    self->out_.print("Following the MPRIS player " + name);
    return 0;
}

// Does not look for another player itself: on_name_owner_changed() calls choose() afterwards, and
// bus_lost() reconnects.
void client::unfollow(const char* why) {
    out_.error("The MPRIS player " + followed_ + " went away (" + why + "); waiting for it to come back");
    followed_.clear();
    owner_.clear();
    identity_.clear();
    props_ = {};
    tracks_.reset();
    tracks_slot_.reset();
    tracks_reading_ = false;
    announced_none_ = true;
    changed(change::all);
}

// position_us holds at position_at_ and is carried forward while playing: 10 s, taken 4 s ago at
// rate 1.5, gives 16 s, cut to 15 s for a track of that length. A length of 0 sets no upper bound,
// and a missing position counts as 0.
double client::position() const {
    double s = static_cast<double>(props_.position_us.value_or(0)) / 1e6;
    if (playing())
        s += std::chrono::duration<double>(std::chrono::steady_clock::now() - position_at_).count() *
             props_.rate.value_or(1.0);
    double length = props_.metadata ? props_.metadata->info.get_length() : 0;
    if (length > 0) s = std::min(s, length);
    return std::max(0.0, s);
}

// Folds the time played so far into the base, by the state and rate in force now. It has to run
// before playback_status changes: a track paused 5 s after a base of 10 s would otherwise fall
// back to 10 s.
void client::rebase_position() {
    props_.position_us = static_cast<std::int64_t>(position() * 1e6);
    position_at_ = std::chrono::steady_clock::now();
}

void client::ask_position() {
    if (!bus_ || followed_.empty()) return;
    // A floating call: the bus owns it, and it goes with the bus (which this client owns).
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, properties_interface, "Get",
                             on_position, this, "ss", player_interface, "Position");
}

// Commands end with this so that the attachment is refreshed after a message was queued; it is
// null while there is no connection.
void client::sent() {
    if (attachment_) attachment_->refresh();
}

void client::call(const char* member) {
    if (!bus_ || followed_.empty()) return;
    // No slot and no callback: the reply is not listened for, and the effect shows only in the
    // player's own signals. The other commands are sent the same way.
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, player_interface, member, nullptr,
                             nullptr, "");
    sent();
}

void client::seek_to(std::int64_t position_us) {
    if (!bus_ || followed_.empty()) return;
    const auto& id = props_.metadata ? props_.metadata->track_id : std::string();
    if (!id.empty()) {
        // SetPosition names the track it is meant for, so a player that has moved on to another
        // can ignore it.
        sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, player_interface, "SetPosition",
                                 nullptr, nullptr, "ox", id.c_str(), static_cast<std::int64_t>(position_us));
    } else {
        // Seek is relative: from 30 s to a wanted 90 s the offset is 60000000. It rests on the
        // estimate of position(), so it is as exact as that.
        auto offset = position_us - static_cast<std::int64_t>(position() * 1e6);
        sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, player_interface, "Seek", nullptr,
                                 nullptr, "x", offset);
    }
    // Taken as done at once, so position() answers with the target; a Seeked signal or a Position
    // answer corrects it.
    props_.position_us = position_us;
    position_at_ = std::chrono::steady_clock::now();
    sent();
}

void client::seek_by(std::int64_t offset_us) {
    if (!bus_ || followed_.empty()) return;
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, player_interface, "Seek", nullptr,
                             nullptr, "x", offset_us);
    // Also makes sure position_us has a value to add to. The sum stops at 0: at 4 s, an offset of
    // -10 s gives 0, not -6 s.
    rebase_position();
    props_.position_us = std::max<std::int64_t>(0, *props_.position_us + offset_us);
    sent();
}

void client::open_uri(const std::string& uri) {
    if (!bus_ || followed_.empty()) return;
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, player_interface, "OpenUri", nullptr,
                             nullptr, "s", uri.c_str());
    sent();
}

void client::set_volume(double volume) {
    if (!bus_ || followed_.empty()) return;
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, properties_interface, "Set", nullptr,
                             nullptr, "ssv", player_interface, "Volume", "d", volume);
    // The value asked for is shown until a PropertiesChanged signal brings the player's own;
    // set_shuffle() and set_loop() do the same.
    props_.volume = volume;
    sent();
}

void client::set_shuffle(bool on) {
    if (!bus_ || followed_.empty()) return;
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, properties_interface, "Set", nullptr,
                             nullptr, "ssv", player_interface, "Shuffle", "b", static_cast<int>(on));
    props_.shuffle = on;
    sent();
}

void client::set_loop(const char* status) {
    if (!bus_ || followed_.empty()) return;
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, properties_interface, "Set", nullptr,
                             nullptr, "ssv", player_interface, "LoopStatus", "s", status);
    props_.loop_status = status;
    sent();
}

void client::expect_status(const char* status) {
    if (followed_.empty() || !bus_) return;
    // Before the status changes, for position() counts time by the old one.
    rebase_position();
    props_.playback_status = status;
    // The player may not do what was asked (Play with nothing loaded leaves it stopped) and then
    // sends no change: its own word, asked after the command on the same connection, settles it.
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, properties_interface, "Get",
                             on_status, this, "ss", player_interface, "PlaybackStatus");
}

void client::ask_identity() {
    if (!bus_ || followed_.empty()) return;
    // A floating call, as ask_position()'s; its answer counts only from the player followed then.
    if (sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, properties_interface, "Get",
                                 on_identity, this, "ss", root_interface, "Identity") >= 0)
        ++identity_asks_;
}

int client::on_identity(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    if (self->identity_asks_ > 0) --self->identity_asks_;
    if (!self->from_owner(m) || sd_bus_message_is_method_error(m, nullptr)) return 0;
    const char* identity = nullptr;
    if (sd_bus_message_enter_container(m, 'v', "s") < 0 || sd_bus_message_read_basic(m, 's', &identity) < 0 ||
        !identity || self->identity_ == identity)
        return 0;
    self->identity_ = identity;
    // The pages name the player's playlist by it.
    self->changed(change::playlists);
    return 0;
}

void client::load_tracks() {
    // One chain of calls at a time, each asked when the last answered: HasTrackList, Tracks, then
    // their metadata. A new load drops the chain in progress; the list shown stays until the new
    // one is read.
    tracks_slot_.reset();
    tracks_reading_ = false;
    if (!bus_ || followed_.empty()) return;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(bus_.get(), &slot, followed_.c_str(), object_path, properties_interface, "Get",
                                 on_has_track_list, this, "ss", root_interface, "HasTrackList") >= 0) {
        tracks_slot_.reset(slot);
        tracks_reading_ = true;
    }
}

int client::on_has_track_list(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    // The chain ends here unless this answer asks the next call.
    self->tracks_reading_ = false;
    // sd-bus reads a boolean into an int; a bool would be too small for what it writes.
    int has = 0;
    // A player without the property or with an unreadable answer is treated as having no track
    // list.
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_enter_container(m, 'v', "b") < 0 ||
        sd_bus_message_read_basic(m, 'b', &has) < 0 || !has) {
        // Nothing to tell when there was no list before either.
        if (self->tracks_) {
            self->tracks_.reset();
            self->changed(change::items | change::playlists);
        }
        return 0;
    }
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(self->bus_.get(), &slot, self->followed_.c_str(), object_path, properties_interface,
                                 "Get", on_track_ids, self, "ss", tracklist_interface, "Tracks") >= 0) {
        self->tracks_slot_.reset(slot);
        self->tracks_reading_ = true;
    }
    return 0;
}

int client::on_track_ids(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    self->tracks_reading_ = false;
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_enter_container(m, 'v', "ao") < 0) return 0;
    char** ids = nullptr;
    if (sd_bus_message_read_strv(m, &ids) < 0) return 0;
    std::vector<std::string> order;
    for (char** p = ids; p && *p; ++p) {
        order.emplace_back(*p);
        free(*p);
    }
    free(ids);
    // An empty list is not the same as none: tracks_ then holds an empty vector, where a player
    // without a track list leaves it unset. There is no metadata to ask for, so the chain ends.
    if (order.empty()) {
        self->tracks_ = std::vector<track_metadata>{};
        self->changed(change::items | change::playlists);
        return 0;
    }
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(self->bus_.get(), &call, self->followed_.c_str(), object_path,
                                           tracklist_interface, "GetTracksMetadata");
    dbus::unique_message owned(call);
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "o");
    // One negative r skips the remaining ids, the closing and the call; tracks_reading_ then stays
    // false.
    for (const auto& id : order)
        if (r >= 0) r = sd_bus_message_append_basic(call, 'o', id.c_str());
    if (r >= 0) r = sd_bus_message_close_container(call);
    sd_bus_slot* slot = nullptr;
    if (r >= 0)
        r = sd_bus_call_async(self->bus_.get(), &slot, call, on_tracks_metadata, self, self->answer_timeout_us());
    if (r >= 0) {
        self->tracks_slot_.reset(slot);
        self->tracks_reading_ = true;
    }
    return 0;
}

int client::on_tracks_metadata(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    self->tracks_reading_ = false;
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_enter_container(m, 'a', "a{sv}") < 0) return 0;
    // Reading stops at the end of the array or at the first entry that cannot be read; what was
    // read by then replaces the whole list.
    std::vector<track_metadata> out;
    track_metadata md;
    while (sd_bus_message_at_end(m, false) == 0 && read_metadata(m, md) >= 0) out.push_back(md);
    self->tracks_ = std::move(out);
    self->changed(change::items | change::playlists);
    return 0;
}

void client::go_to(const std::string& track_id) {
    if (!bus_ || followed_.empty()) return;
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, tracklist_interface, "GoTo", nullptr,
                             nullptr, "o", track_id.c_str());
    sent();
}

// tracks_ is left as it is; the player's TrackRemoved signal has it read again. track_id must be a
// valid object path, or sd-bus cannot build the message.
void client::remove_track(const std::string& track_id) {
    if (!bus_ || followed_.empty()) return;
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, tracklist_interface, "RemoveTrack",
                             nullptr, nullptr, "o", track_id.c_str());
    sent();
}

void client::add_track(const std::string& uri, const std::string& after_id) {
    if (!bus_ || followed_.empty()) return;
    // The last argument is SetAsCurrent: 0 adds the track without switching to it.
    sd_bus_call_method_async(bus_.get(), nullptr, followed_.c_str(), object_path, tracklist_interface, "AddTrack",
                             nullptr, nullptr, "sob", uri.c_str(), after_id.c_str(), 0);
    sent();
}

int client::on_tracklist_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    if (!self->from_owner(m)) return 0;
    self->load_tracks();
    return 0;
}

int client::on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || !is_player_name(name)) return 0;
    auto& players = self->players_;
    // The old entry goes first and the new owner is added after, so a handover leaves one entry
    // per name. On release new_owner is an empty string and nothing is added.
    players.erase(std::remove_if(players.begin(), players.end(), [&](const auto& p) { return p.first == name; }),
                  players.end());
    if (new_owner && *new_owner) players.emplace_back(name, new_owner);
    // A name that passes to another connection counts as gone as well; choose() below may then
    // follow the new owner.
    if (self->followed_ == name && (!new_owner || std::string_view(new_owner) != self->owner_))
        self->unfollow("its name was released");
    if (self->pending_ == name && (!new_owner || std::string_view(new_owner) != self->pending_owner_)) {
        // The player asked went away before it answered: its answer is no longer wanted.
        self->follow_slot_.reset();
        self->pending_.clear();
        self->pending_owner_.clear();
    }
    self->choose();
    return 0;
}

int client::on_properties_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    if (!self->from_owner(m)) return 0;
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
    if (std::string_view(interface) == tracklist_interface) {
        self->load_tracks();
        return 0;
    }
    if (std::string_view(interface) == root_interface) {
        self->ask_identity();
        return 0;
    }
    if (std::string_view(interface) != player_interface) return 0;
    player_properties changed;
    if (read_properties(m, changed) < 0) return 0;
    bool track_or_state = changed.playback_status || changed.metadata;
    // Must come before merge(): the time since the last base was spent in the old state.
    if (changed.playback_status) self->rebase_position();
    // Compared with the old metadata, so also before merge(). The url is checked besides the id,
    // for a change of track under an unchanged id; fresh tags for the same track keep the
    // position.
    bool new_track = changed.metadata && self->props_.metadata &&
                     (changed.metadata->track_id != self->props_.metadata->track_id ||
                      changed.metadata->url != self->props_.metadata->url);
    self->props_.merge(changed);
    if (changed.position_us) self->position_at_ = std::chrono::steady_clock::now();
    if (new_track) {
        self->props_.position_us = 0;
        self->position_at_ = std::chrono::steady_clock::now();
    }
    // Players seldom tell their position with a change of state or track: ask.
    if (track_or_state) self->ask_position();
    unsigned flags = 0;
    if (changed.playback_status || changed.can_seek || changed.rate) flags |= change::state;
    if (changed.metadata) flags |= change::playing | change::state;
    if (new_track) flags |= change::position;
    if (changed.volume) flags |= change::volume;
    if (changed.loop_status || changed.shuffle) flags |= change::order;
    if (changed.position_us) flags |= change::position;
    self->changed(flags);
    return 0;
}

int client::on_seeked(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    if (!self->from_owner(m)) return 0;
    std::int64_t us = 0;
    if (sd_bus_message_read(m, "x", &us) < 0) return 0;
    self->props_.position_us = us;
    self->position_at_ = std::chrono::steady_clock::now();
    self->changed(change::position);
    return 0;
}

int client::on_status(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    if (!self->from_owner(m)) return 0;
    if (sd_bus_message_is_method_error(m, nullptr)) return 0;
    const char* status = nullptr;
    if (sd_bus_message_enter_container(m, 'v', "s") < 0 || sd_bus_message_read_basic(m, 's', &status) < 0 || !status)
        return 0;
    if (self->props_.playback_status && *self->props_.playback_status == status) return 0;
    // If "Playing" was assumed and the player says "Stopped", the base first takes the time
    // counted so far; then the status is put right.
    self->rebase_position();
    self->props_.playback_status = status;
    self->changed(change::state);
    return 0;
}

int client::on_position(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<client*>(userdata);
    if (!self->from_owner(m)) return 0;
    if (sd_bus_message_is_method_error(m, nullptr)) return 0;
    const char* contents = nullptr;
    // A variant that holds anything but a signed 64-bit integer is left alone, and the estimate
    // goes on from the old base.
    if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents || std::string_view(contents) != "x") return 0;
    std::int64_t us = 0;
    if (sd_bus_message_enter_container(m, 'v', "x") < 0 || sd_bus_message_read_basic(m, 'x', &us) < 0) return 0;
    self->props_.position_us = us;
    self->position_at_ = std::chrono::steady_clock::now();
    return 0;
}

}  // namespace pelorine::player::mpris
