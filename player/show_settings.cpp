/*
 * Lists the loaded components' settings with current and default values. show_settings sets up
 * enough runtime for components to register, collects their settings, reads the stored data and
 * hands both to describe_settings, which turns each value into text through value_text. Defaults
 * are read from the setting objects themselves, so stored values must not be copied into those
 * objects before the text is made.
 */
#include "player/show_settings.h"

#include <unistd.h>

#include <cstdio>
#include <span>

#include "host/core.h"
#include "player/components/component_loader.h"
#include "player/runtime/console.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/host_runtime.h"
#include "player/runtime/service_registry.h"
#include "player/runtime/windows.h"
#include "player/store/profile.h"

namespace pelorine::player {
namespace {

/// The value of a setting's stored form as the command line writes it; nothing when the data does
/// not fit the setting's kind.
std::optional<std::string> value_text(host::cfg_var::kind kind, std::span<const std::uint8_t> data) {
    if (kind == host::cfg_var::kind::integer) {
        if (data.size() != 4) return std::nullopt;
        // Lowest byte first: 2C 01 00 00 gives 300, and FF FF FF FF gives -1 after the signed cast
        // below. Each byte is widened to unsigned before its shift, so a high top byte cannot run
        // into an int's sign bit.
        auto u = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                 static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        return std::to_string(static_cast<std::int32_t>(u));
    }
    std::string out = "\"";
    for (auto b : data) {
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole; a tab becomes \x09.
        if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out + "\"";
}

}  // namespace

std::string describe_settings(const std::vector<host::cfg_var*>& settings, const store::stored_settings& stored) {
    std::string out;
    for (const auto* s : settings) {
        const auto key = s->get_guid().to_string();
        // Only an integer whose data is not four bytes gives "?"; text of any length, even empty,
        // has a form.
        const auto defaults = value_text(s->get_kind(), s->get_data()).value_or("?");
        std::string current = defaults;
        std::string note;
        // A stored integer of 2 bytes leaves current at the default and adds the note, so the line
        // shows the value in effect.
        if (auto it = stored.data.find(key); it != stored.data.end()) {
            if (auto v = value_text(s->get_kind(), it->second))
                current = *v;
            else
                note = "; the stored value has the wrong size (" + std::to_string(it->second.size()) +
                       " bytes) and is not used";
        }
        out.append(s->name().empty() ? key : std::string(s->name())).append(" = ").append(current);
        out.append(" (default: ").append(defaults).append(note).append(")\n");
    }
    return out;
}

int show_settings(const options& opts) {
    const auto dir = opts.profile ? *opts.profile : store::default_profile_dir();
    const auto file = dir / store::database_file_name;

    // The components give their settings and defaults; nothing of them runs but their registration.
    event_loop loop;
    // Given stderr, so that console lines stay out of the listing on stdout.
    console out(STDERR_FILENO);
    message_windows windows(loop);
    service_registry services;
    host_runtime runtime(loop, out, services, windows, nullptr);
    host::set_api(&runtime);
    std::vector<host::cfg_var*> settings;
    {
        component_loader loader(runtime, services, out);
        for (const auto& f : component_loader::find_in(component_loader::default_folder())) loader.load(f);
        for (const auto& f : opts.components) loader.load(f);
        settings = loader.settings();
    }

    // A failed read sets the status but does not return early, because the clean-up at the end
    // must run on both paths.
    auto stored = store::read_stored_settings(file);
    int status = 0;
    if (!stored) {
        std::fprintf(stderr, "pelorine: cannot read the settings in %s: %s\n", file.c_str(), stored.error().c_str());
        status = 1;
    } else {
        std::string text = "# profile " + std::filesystem::absolute(dir).lexically_normal().string() +
                           (stored->exists ? "" : " (nothing stored yet: every setting has its default)") + "\n";
        if (settings.empty()) text += "# no loaded component has settings\n";
        text += describe_settings(settings, *stored);
        std::fputs(text.c_str(), stdout);
    }
    // The API pointer is cleared while runtime, a local, still exists; otherwise it would be left
    // dangling on return.
    services.clear();
    host::set_api(nullptr);
    return status;
}

}  // namespace pelorine::player
