#pragma once

// What the component's tests share: the settings back at their defaults, and a manager made with
// the real connection on a pty (recorded), a recording reader pause and a recording control,
// stored as the component-wide instance so that the hidden window's procedure finds it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/remote_manager.h"
#include "component/settings.h"
#include "tests/component/default_settings.h"
#include "tests/component/recording_link.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/fake_player_services.h"
#include "tests/fakes/recording_control.h"

namespace component_tests {

class manager_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        restore_default_settings();
        std::string error;
        auto pty = phone::phone_link::create_pty(error);
        ASSERT_TRUE(pty) << error;
        phone.emplace(std::move(*pty));
        pelorine::cfg_com_port = phone->slave_path();
    }
    void TearDown() override {
        pelorine::g_remote_manager.reset();
        restore_default_settings();
    }

    /// Makes the component-wide manager from test parts. Lines written so far are dropped, except
    /// "Initializing", which construction writes.
    pelorine::remote_manager& make_manager() {
        host.clear_lines();
        pelorine::g_remote_manager = std::make_unique<pelorine::remote_manager>([this] {
            pelorine::remote_parts parts;
            auto c = std::make_unique<recording_link>(log);
            link = c.get();
            parts.link = std::move(c);
            auto p = std::make_unique<recording_pause>(log);
            pause = p.get();
            parts.pause = std::move(p);
            parts.player = pelorine::make_owned_control<fakes::recording_control>();
            player = static_cast<fakes::recording_control*>(parts.player.get());
            parts.set_title_format = [this](std::string_view text) { title_formats.emplace_back(text); };
            return parts;
        });
        return *pelorine::g_remote_manager;
    }

    pelorine::remote_manager& manager() { return *pelorine::g_remote_manager; }

    /// The phone sends bytes.
    void feed(const std::string& bytes) {
        ASSERT_TRUE(phone->write_all(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    }

    /// Runs the hidden window's messages until the phone has received `count` bytes of replies.
    bool pump_until_output(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return host.pump_until(
            [&] {
                auto got = phone->read_until_quiet(std::chrono::milliseconds(0), std::chrono::milliseconds(1));
                received.insert(received.end(), got.begin(), got.end());
                return received.size() >= count;
            },
            limit);
    }

    std::string output_text() const { return std::string(received.begin(), received.end()); }

    /// Events of the link and the pause, without those that only show the reader turning.
    std::vector<std::string> events() const { return log.events(); }

    /// A playlist manager registered with the host; lives longer than the host's reference.
    fakes::fake_playlist_manager& add_playlist_manager() {
        playlists.emplace(service_log);
        host.add(host::service_ptr<host::playlist_manager>(&*playlists));
        return *playlists;
    }

    // Declared before the host, so that they outlive the references it holds.
    fakes::request_log service_log;
    std::optional<fakes::fake_playlist_manager> playlists;
    fakes::fake_host host;
    event_log log;
    /// The phone's end of the pty the manager's port is.
    std::optional<phone::phone_link> phone;
    std::vector<std::uint8_t> received;
    /// Owned by the manager (through its protocol engine); valid until teardown.
    recording_link* link = nullptr;
    recording_pause* pause = nullptr;
    fakes::recording_control* player = nullptr;
    std::vector<std::string> title_formats;
};

}  // namespace component_tests
