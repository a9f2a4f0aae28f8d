#include "host/services/file_info.h"

#include <algorithm>
#include <cctype>

namespace host {
namespace {
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

const std::vector<std::string>* file_info::meta_get(std::string_view name) const {
    for (const auto& m : meta_)
        if (same_name(m.name, name)) return &m.values;
    return nullptr;
}

const char* file_info::meta_get_first(std::string_view name) const {
    auto v = meta_get(name);
    return v && !v->empty() ? v->front().c_str() : nullptr;
}

void file_info::meta_add(std::string_view name, std::string_view value) {
    for (auto& m : meta_)
        if (same_name(m.name, name)) {
            m.values.emplace_back(value);
            return;
        }
    meta_.push_back({std::string(name), {std::string(value)}});
}

void file_info::meta_set(std::string_view name, std::string_view value) {
    meta_remove(name);
    meta_add(name, value);
}

void file_info::meta_remove(std::string_view name) {
    std::erase_if(meta_, [&](const meta_entry& m) { return same_name(m.name, name); });
}

const char* file_info::info_get(std::string_view name) const {
    for (const auto& i : info_)
        if (same_name(i.name, name)) return i.value.c_str();
    return nullptr;
}

void file_info::info_set(std::string_view name, std::string_view value) {
    for (auto& i : info_)
        if (same_name(i.name, name)) {
            i.value = value;
            return;
        }
    info_.push_back({std::string(name), std::string(value)});
}

void file_info::reset() {
    length_ = 0;
    meta_.clear();
    info_.clear();
}

}  // namespace host
