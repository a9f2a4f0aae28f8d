#pragma once

// The fixture of the end-to-end tests: a rig (profile, music folder, the phone's pty) and the host
// run on it.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tools/phone/phone_replies.h"

namespace e2e {

using strings = std::vector<std::string>;

/// Generous: a loaded machine may take seconds to start a host under the sanitizers.
inline constexpr milliseconds start_limit{30000};

class e2e_test : public ::testing::Test {
protected:
    void start(bool auto_connect = true, const std::string& port = "", strings extra = {}) {
        auto args = r.host_args(auto_connect, port);
        args.insert(args.end(), extra.begin(), extra.end());
        host = std::make_unique<host_process>(args);
    }

    /// Starts a host whose link is up on the phone's pty.
    void start_connected(strings extra = {}) {
        start(true, "", std::move(extra));
        ASSERT_TRUE(host->wait_for_line("Activated", start_limit)) << dump();
        ASSERT_TRUE(r.phone.wait_for_peer(start_limit));
    }

    /// SIGTERM (unless already sent), then a clean exit whose last component lines are the
    /// shut-down's.
    void stop_cleanly(bool send_signal = true) {
        if (send_signal) host->signal(SIGTERM);
        auto status = host->wait_exit(start_limit);
        ASSERT_TRUE(status) << "host did not exit\n" << dump();
        EXPECT_EQ(*status, 0) << dump();
        auto lines = host->component_lines();
        ASSERT_GE(lines.size(), 3u) << dump();
        EXPECT_EQ(strings(lines.end() - 3, lines.end()), (strings{"Deactivated", "Terminating", "Deactivated"}))
            << dump();
    }

    /// The usual end of a test: a clean stop of a host still running.
    void stop_if_running() {
        if (host && host->running()) stop_cleanly();
    }

    /// Sends a command and returns its reply (empty, with a failure, when none came).
    bytes ask(const bytes& command, phone::reply_kind kind) {
        std::string error;
        auto reply = round_trip(r.phone, command, kind, error);
        EXPECT_TRUE(reply) << "reply to " << std::string(command.begin(), command.begin() + 4) << ": " << error;
        return reply.value_or(bytes{});
    }
    bytes ask(std::string_view command, phone::reply_kind kind) { return ask(bytes_of(command), kind); }

    /// Sends a command that has no reply.
    void tell(const bytes& command) { ASSERT_TRUE(r.phone.write_all(command)); }
    void tell(std::string_view command) { tell(bytes_of(command)); }

    /// Sends a command without a reply and waits until the host has handled it: the host answers
    /// the phone in order, so the reply to a check that follows comes after it.
    void command(const bytes& c) {
        tell(c);
        EXPECT_EQ(ask("CHCK", phone::reply_kind::check), bytes_of("Y"));
    }
    void command(std::string_view c) { command(bytes_of(c)); }

    phone::info_reply info() {
        auto reply = ask("INFO", phone::reply_kind::info);
        auto decoded = phone::decode_info(reply, false);
        EXPECT_TRUE(decoded) << phone::to_hex(reply);
        return decoded.value_or(phone::info_reply{});
    }

    /// "INF2": the info with its strings terminated (an empty reply, with a failure, when none came).
    phone::info_reply terminated_info() {
        auto reply = ask("INF2", phone::reply_kind::info2);
        auto decoded = phone::decode_info(reply, true);
        EXPECT_TRUE(decoded) << phone::to_hex(reply);
        return decoded.value_or(phone::info_reply{});
    }

    phone::details_reply details() {
        auto reply = ask("DINF", phone::reply_kind::details);
        auto decoded = phone::decode_details(reply);
        EXPECT_TRUE(decoded) << phone::to_hex(reply);
        return decoded.value_or(phone::details_reply{});
    }

    phone::playlist_reply playlist() {
        auto reply = ask("PLST", phone::reply_kind::playlist);
        auto decoded = phone::decode_playlist(reply);
        EXPECT_TRUE(decoded) << phone::to_hex(reply);
        return decoded.value_or(phone::playlist_reply{});
    }

    /// What the phone sees of a player that has gone: stopped, no title, an empty playlist.
    void expect_no_player() {
        auto gone = info();
        EXPECT_FALSE(gone.playing);
        EXPECT_EQ(gone.title, "");
        EXPECT_EQ(length_reply("PLEN"), 0);
    }

    /// Polls "INFO" until `done` holds for a reply; the last reply either way.
    phone::info_reply info_until(const std::function<bool(const phone::info_reply&)>& done,
                                 milliseconds limit = milliseconds(10000)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        phone::info_reply last;
        do {
            last = info();
            if (done(last)) break;
        } while (std::chrono::steady_clock::now() < deadline);
        return last;
    }

    int length_reply(std::string_view command) {
        auto v = phone::decode_length(ask(command, phone::reply_kind::length));
        EXPECT_TRUE(v);
        return v.value_or(-1);
    }

    std::string dump() const {
        std::string out = "host output:\n";
        if (host)
            for (auto& l : host->lines()) out += "  " + l + "\n";
        return out;
    }

    rig r;
    std::unique_ptr<host_process> host;
};

}  // namespace e2e
