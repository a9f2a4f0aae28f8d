/*
 * Carries component settings between raw stored bytes and the live setting objects. One path looks
 * up each setting's bytes in the store by GUID and hands them over; the other matches requested
 * names and only builds a list of new bytes, changing neither setting nor store. That list holds
 * plain pointers, so the settings must outlive it.
 */
#include "player/components/settings.h"

#include "player/runtime/command_line.h"

namespace pelorine::player {

void restore_settings(const std::vector<host::cfg_var*>& settings, store::config_store& store, console& out) {
    for (auto* s : settings) {
        auto stored = store.read(s->get_guid());
        // A failed read is reported here, while a read that succeeds but finds nothing gives an
        // empty value below and leaves the default without a message.
        if (!stored) {
            out.error("Could not read setting " + std::string(s->name()) + " " + s->get_guid().to_string() + ": " +
                      stored.error() + "; it keeps its default");
            continue;
        }
        const auto& data = *stored;
        if (data && !s->set_data(*data))
            out.error("Stored value of setting " + std::string(s->name()) + " " + s->get_guid().to_string() +
                      " has the wrong size (" + std::to_string(data->size()) + " bytes); it keeps its default");
    }
}

host::expected<std::vector<setting_assignment>> resolve_assignments(
    const std::vector<host::cfg_var*>& settings, const std::vector<std::pair<std::string, std::string>>& requested) {
    std::vector<setting_assignment> out;
    for (const auto& [name, value] : requested) {
        host::cfg_var* match = nullptr;
        // The search goes on past the first match, because only a full count can tell a shared
        // name from a unique one.
        int matches = 0;
        for (auto* s : settings)
            if (!s->name().empty() && s->name() == name) {
                match = s;
                ++matches;
            }
        if (matches == 0) {
            std::string known;
            for (auto* s : settings)
                if (!s->name().empty()) known += (known.empty() ? "" : ", ") + std::string(s->name());
            return host::unexpected(
                "unknown setting '" + name + "' (" +
                (known.empty() ? std::string("no loaded component has named settings") : "known: " + known) + ")");
        }
        if (matches > 1)
            return host::unexpected("setting name '" + name + "' is used by more than one loaded component");
        if (match->get_kind() == host::cfg_var::kind::integer) {
            auto number = parse_int32(value);
            if (!number)
                return host::unexpected("setting '" + name + "' takes a base-10 32-bit integer, got '" + value + "'");
            // Going through unsigned keeps the two's complement bits for the shifts, and the
            // lowest byte is stored first on any machine: 258 becomes 2, 1, 0, 0 and -2 becomes
            // 254, 255, 255, 255.
            auto u = static_cast<std::uint32_t>(*number);
            out.push_back({match,
                           {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)}});
        } else {
            out.push_back({match, std::vector<std::uint8_t>(value.begin(), value.end())});
        }
    }
    return out;
}

}  // namespace pelorine::player
