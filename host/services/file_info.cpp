/*
 * Stores and finds one item's tags and technical fields by name, ignoring ASCII case. A lookup
 * folds the requested name once, then scans the entries in order, folding stored names character
 * by character, so entries keep the spelling they were added with. Tags are edited in place,
 * whereas setting a technical field builds a new list and swaps it in, leaving other holders with
 * the old one.
 */
#include "host/services/file_info.h"

#include <algorithm>

namespace host {
namespace {

/// The name with A-Z folded to a-z; copies nothing for a name that has no upper-case letter.
class folded_name {
public:
    explicit folded_name(std::string_view name) : view_(name) {
        const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
        if (std::none_of(name.begin(), name.end(), upper)) return;
        copy_.assign(name);
        for (char& c : copy_)
            if (upper(c)) c = static_cast<char>(c - 'A' + 'a');
        // From here the view points into this object's own copy_; otherwise it stays on the
        // caller's text, which must outlive it.
        view_ = copy_;
    }
    std::string_view view() const noexcept { return view_; }

private:
    std::string copy_;
    std::string_view view_;
};

/// Whether name, folded, is key (already folded).
bool same_name(std::string_view name, std::string_view key) noexcept {
    // Folding never changes the length, so unequal sizes cannot match, and key[i] stays in range
    // below.
    if (name.size() != key.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != key[i]) return false;
    }
    return true;
}

template <typename Entry>
auto find_key(std::vector<Entry>& entries, std::string_view key) {
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return same_name(e.name, key); });
}

template <typename Entry>
auto find_key(const std::vector<Entry>& entries, std::string_view key) {
    return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return same_name(e.name, key); });
}

}  // namespace

const std::vector<std::string>* file_info::meta_get(std::string_view name) const {
    const folded_name key(name);
    auto it = find_key(meta_, key.view());
    return it == meta_.end() ? nullptr : &it->values;
}

const char* file_info::meta_get_first(std::string_view name) const {
    auto v = meta_get(name);
    return v && !v->empty() ? v->front().c_str() : nullptr;
}

void file_info::meta_add(std::string_view name, std::string_view value) {
    const folded_name key(name);
    auto it = find_key(meta_, key.view());
    if (it != meta_.end()) {
        // With "genre" holding "Jazz", adding "Rock" under "GENRE" gives that entry Jazz, then
        // Rock; duplicate values are kept.
        it->values.emplace_back(value);
        return;
    }
    meta_.push_back({std::string(name), {std::string(value)}});
}

void file_info::meta_set(std::string_view name, std::string_view value) {
    // Dropping the whole entry first leaves exactly one value, and moves the tag to the end of the
    // list.
    meta_remove(name);
    meta_add(name, value);
}

void file_info::meta_remove(std::string_view name) {
    const folded_name key(name);
    std::erase_if(meta_, [&](const meta_entry& m) { return same_name(m.name, key.view()); });
}

const std::vector<file_info::info_entry>& file_info::info() const noexcept {
    static const std::vector<info_entry> none;
    return info_ ? *info_ : none;
}

const char* file_info::info_get(std::string_view name) const {
    const folded_name key(name);
    const auto& entries = info();
    auto it = find_key(entries, key.view());
    return it == entries.end() ? nullptr : it->value.c_str();
}

void file_info::info_set(std::string_view name, std::string_view value) {
    // Others may hold the list: the change goes to a copy of its own.
    const folded_name key(name);
    auto entries = std::make_shared<std::vector<info_entry>>(info());
    auto it = find_key(*entries, key.view());
    if (it != entries->end())
        it->value = value;
    else
        entries->push_back({std::string(name), std::string(value)});
    entries->shrink_to_fit();
    // If this object was the last holder, the old list dies here, ending pointers from info_get
    // and references from info().
    info_ = std::move(entries);
}

void file_info::compact() {
    meta_.shrink_to_fit();
    for (auto& m : meta_) m.values.shrink_to_fit();
}

void file_info::reset() {
    length_ = 0;
    meta_.clear();
    // Lets go of this object's share only; other holders keep the list.
    info_.reset();
}

}  // namespace host
