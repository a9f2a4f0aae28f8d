#include "player/embedded/media_track.h"

#include <mutex>
#include <typeinfo>

#include "player/titleformat/host_script.h"

namespace pelorine::player {
namespace {

constexpr std::string_view file_scheme = "file://";

/// Guards every item's title cache: one lock for all, so that formatting a whole playlist takes
/// it once.
std::mutex& title_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

media_track::media_track(std::string location, std::string native_path, track_info info)
    : location_{std::move(location), 0}, info_(std::move(info)) {
    const std::string_view loc = location_.path;
    if (!(loc.starts_with(file_scheme) && loc.substr(file_scheme.size()) == native_path))
        native_path_ = std::move(native_path);
    // Formatted now, while the information just read is at hand, with the script that asked for
    // titles last: a playlist shown with one format is then formatted as its items arrive. Nobody
    // else sees the item yet, so the cache needs no lock here.
    if (auto s = last_compiled_script()) {
        format_into(*s, title_);
        title_script_ = s;
    }
}

std::string_view media_track::native_path() const noexcept {
    if (!native_path_.empty()) return native_path_;
    return std::string_view(location_.path).substr(file_scheme.size());
}

void media_track::format_into(const titleformat::script& s, std::string& out) const {
    titleformat::item_context context;
    context.info = &info_.info;
    context.path = native_path();
    context.file_size = info_.file_size;
    s.format(context, out);
}

const std::string& media_track::title_locked(const std::shared_ptr<const titleformat::script>& s) const {
    // Owner comparison: the same script object, and not a new one at the address of a gone one.
    const bool cached = !title_script_.owner_before(s) && !s.owner_before(title_script_) && !title_script_.expired();
    if (!cached) {
        title_.clear();
        format_into(*s, title_);
        title_script_ = s;
    }
    return title_;
}

bool media_track::format_title(host::titleformat_hook*, std::string& out, const host::titleformat_object_ptr& script,
                               host::titleformat_text_filter*) {
    std::shared_ptr<const titleformat::script> s = shared_script_of(script);
    if (!s) return false;
    std::lock_guard lock(title_mutex());
    out = title_locked(s);
    return true;
}

bool media_track::format(std::string& out, const host::titleformat_object_ptr& script,
                         titleformat::item_context context) const {
    auto s = script_of(script);
    if (!s) return false;
    context.info = &info_.info;
    context.path = native_path();
    context.file_size = info_.file_size;
    out.clear();
    s->format(context, out);
    return true;
}

bool media_track::get_info_locked(host::file_info& out) const {
    out = info_.info;
    return true;
}

host::track_ptr make_track(std::string location, std::string native_path, track_info info) {
    return host::make_service<media_track>(std::move(location), std::move(native_path), std::move(info));
}

const media_track* as_media_track(const host::track_ptr& t) noexcept {
    return dynamic_cast<const media_track*>(t.get());
}

void format_titles(std::span<const host::track_ptr> items, const host::titleformat_object_ptr& script,
                   const std::function<void(std::string_view)>& take) {
    std::shared_ptr<const titleformat::script> s = shared_script_of(script);
    std::string other;
    std::unique_lock lock(title_mutex());
    for (const host::track_ptr& item : items) {
        // A type compare, not a cast that walks the class tree: every item of the player's own
        // playlists is made by make_track, and this runs once per item.
        const host::track* t = item.get();
        const bool ours = s && t && typeid(*t) == typeid(host::service_impl_t<media_track>);
        const auto* m = ours ? static_cast<const media_track*>(item.get()) : nullptr;
        if (m) {
            take(m->title_locked(s));
            continue;
        }
        other.clear();
        if (s && item) {
            lock.unlock();
            item->format_title(nullptr, other, script, nullptr);
            lock.lock();
        }
        take(other);
    }
}

}  // namespace pelorine::player
