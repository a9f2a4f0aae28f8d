/*
 * Chains each setting into its module's list as it is constructed, and turns its value into stored
 * bytes and back. A set call changes the value first, because write_through asks the virtual
 * get_data for the bytes it hands to the host.
 */
#include "host/cfg_var.h"

#include "host/host_api.h"

namespace host {
namespace {
// Null from constant initialisation, so the list is usable before any static setting's constructor
// runs, whatever the order of source files.
cfg_var* g_first = nullptr;
cfg_var* g_last = nullptr;
}  // namespace

cfg_var* cfg_var::first() noexcept { return g_first; }

cfg_var::cfg_var(const guid& id, std::string_view name) noexcept : guid_(id), name_(name) {
    if (g_last)
        g_last->next_ = this;
    else
        g_first = this;
    g_last = this;
}

void cfg_var::write_through() const {
    // Without a host the new value stays in memory only.
    if (auto h = api()) {
        auto data = get_data();
        h->config_write(guid_, data);
    }
}

std::vector<std::uint8_t> cfg_string::get_data() const { return {value_.begin(), value_.end()}; }

bool cfg_string::set_data(std::span<const std::uint8_t> data) {
    value_.assign(data.begin(), data.end());
    return true;
}

void cfg_string::set(std::string_view v) {
    value_.assign(v);
    write_through();
}

std::vector<std::uint8_t> cfg_int::get_data() const {
    // Unsigned, so the shifts work on the plain bit pattern: -2 is stored as FE FF FF FF.
    auto u = static_cast<std::uint32_t>(value_);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

bool cfg_int::set_data(std::span<const std::uint8_t> data) {
    // Must precede the indexing below; the current value is kept.
    if (data.size() != 4) return false;
    value_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                       static_cast<std::uint32_t>(data[2]) << 16 |
                                       static_cast<std::uint32_t>(data[3]) << 24);
    return true;
}

void cfg_int::set(std::int32_t v) {
    value_ = v;
    write_through();
}

}  // namespace host
