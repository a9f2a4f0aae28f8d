// Changes that the database refuses, on a real `pelorine` whose SQLite file system is made to
// fail (a preloaded test file system: a full disk, or one whose writes fail). Each change through
// the web is answered with an error and not kept in memory, the console names the cause once per
// spell, storing resumes when the disk does, and after kill -9 and a restart every change that was
// answered as done is there.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"
#include "tests/web/web_host.h"

namespace web_test {
namespace {

namespace fs = std::filesystem;

struct disk_fault {
    const char* name;
    /// What the control file holds while the disk fails.
    const char* control;
    int status;
    /// SQLite's words for it, which the answer and the console must carry.
    const char* reason;
};

constexpr disk_fault faults[] = {
    {"full", "full", 507, "database or disk is full"},
    {"failing", "eio", 500, "disk I/O error"},
};

/// The change that the failing disk refuses, what it answers with, and how a test sees it was
/// not made (in the running host, or in one started on the profile afterwards).
struct change {
    const char* name;
    std::function<response(web_host&, const std::string& dialog)> make;
};

void PrintTo(const disk_fault& f, std::ostream* os) { *os << f.name; }

std::string title_format_control(const std::string& dialog) { return "/api/dialogs/" + dialog + "/controls/1007"; }

const change changes[] = {
    {"playlist_add",
     [](web_host& h, const std::string&) {
         return h.call("POST", "/api/playlists/1/items", json{{"paths", {(h.music() / "b.wav").string()}}}.dump());
     }},
    // Large enough to be written beside the main loop: answered once the writer is done.
    {"playlist_large_add",
     [](web_host& h, const std::string&) {
         return h.call("POST", "/api/playlists/1/items", json{{"paths", {(h.music() / "many.m3u").string()}}}.dump());
     }},
    {"playlist_delete", [](web_host& h, const std::string&) { return h.call("DELETE", "/api/playlists/1"); }},
    {"playlist_rename",
     [](web_host& h, const std::string&) { return h.call("PATCH", "/api/playlists/1", R"({"name": "Gone"})"); }},
    {"setting_text",
     [](web_host& h, const std::string& dialog) {
         return h.call("POST", title_format_control(dialog), R"({"text": "%title% lost"})");
     }},
    {"volume", [](web_host& h, const std::string&) { return h.call("PUT", "/api/player/volume", R"({"db": -38.5})"); }},
};

void PrintTo(const change& c, std::ostream* os) { *os << c.name; }

class store_refusal : public ::testing::TestWithParam<std::tuple<disk_fault, change>> {
protected:
    void SetUp() override {
        fs::create_directories(root_.path() / "music");
        for (auto name : {"a.wav", "b.wav"}) test_support::write_wav(root_.path() / "music" / name, 2);
        std::ofstream many(root_.path() / "music" / "many.m3u");
        for (int i = 0; i < 3000; ++i) many << "b.wav\n";
        setup_.root = root_.path();
        setup_.env = {"LD_PRELOAD=" PELORINE_FAULT_VFS, "FAULT_VFS_CONTROL=" + control_file().string()};
        disk_works();
    }

    fs::path control_file() const { return root_.path() / "fault"; }
    void disk_fails(const char* how) { std::ofstream(control_file()) << how; }
    void disk_works() { std::ofstream(control_file()) << "ok"; }

    std::string open_dialog(web_host& h) { return std::to_string(h.open_page().at("dialog").get<std::uint64_t>()); }

    /// What a test checks is kept: the second playlist's name and items, the volume and the text.
    struct kept_state {
        std::vector<std::string> playlists;
        std::vector<std::string> items;
        double volume = 0;
        std::string title_format;
        bool operator==(const kept_state&) const = default;
    };
    kept_state state_of(web_host& h) {
        kept_state s;
        auto lists = h.call("GET", "/api/playlists").body;
        for (const auto& p : lists.at("playlists")) s.playlists.push_back(p.at("name"));
        if (s.playlists.size() > 1) {
            // Held here: a range over a member of the temporary answer would outlive the answer.
            const auto items = h.call("GET", "/api/playlists/1/items").body;
            for (const auto& i : items.at("items"))
                s.items.push_back(fs::path(i.at("path").get<std::string>()).filename());
        }
        s.volume = h.call("GET", "/api/player").body.at("volume_db");
        s.title_format = control(h.open_page(), 1007).at("text");
        return s;
    }

    test_support::temp_dir root_{"refusal"};
    host_setup setup_;
};

TEST_P(store_refusal, the_answer_is_an_error_and_nothing_answered_as_done_is_lost) {
    const disk_fault fault = std::get<0>(GetParam());
    const change& what = std::get<1>(GetParam());
    kept_state kept;
    {
        web_host host(setup_);
        // What is stored before the disk fails.
        ASSERT_EQ(host.call("POST", "/api/playlists", R"({"name": "Kept"})").status, 201);
        ASSERT_EQ(
            host.call("POST", "/api/playlists/1/items", json{{"paths", {(host.music() / "a.wav").string()}}}.dump())
                .status,
            200);
        ASSERT_EQ(host.call("PUT", "/api/player/volume", R"({"db": -10})").status, 200);
        auto dialog = open_dialog(host);
        ASSERT_EQ(host.call("POST", title_format_control(dialog), R"({"text": "%artist% kept"})").status, 200);
        kept = state_of(host);
        ASSERT_EQ(kept.playlists.size(), 2u);

        disk_fails(fault.control);
        // Twice: both are refused, and the console names the spell once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto refused = what.make(host, dialog);
            EXPECT_EQ(refused.status, fault.status) << refused.body.dump();
            EXPECT_NE(refused.body.value("error", "").find(fault.reason), std::string::npos) << refused.body.dump();
        }
        // The console's line is read from the host's pipe on a thread of its own: it may come after
        // the answers. Once it is there, a second would have come before the second answer.
        auto names_the_spell = [&](const std::string& l) {
            return l.find("ERROR : ") != std::string::npos && l.find(fault.reason) != std::string::npos;
        };
        EXPECT_TRUE(host.process().wait_for(
            [&](const std::vector<std::string>& lines) {
                return std::any_of(lines.begin(), lines.end(), names_the_spell);
            },
            std::chrono::seconds(10)));
        auto lines = host.process().out_lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), names_the_spell), 1);
        // The running host shows what is stored (a setting's text excepted: its page keeps the text typed).
        auto now = state_of(host);
        now.title_format = kept.title_format;
        EXPECT_EQ(now, kept);

        // With room again, storing resumes by itself.
        disk_works();
        ASSERT_EQ(host.call("PUT", "/api/player/volume", R"({"db": -38.27})").status, 200);
        kept.volume = -38.27;
        EXPECT_TRUE(host.process().wait_for_line("takes changes again"));
        host.process().signal(SIGKILL);
        host.process().wait_exit();
    }
    web_host again(setup_);
    EXPECT_EQ(state_of(again), kept);
}

INSTANTIATE_TEST_SUITE_P(disks, store_refusal,
                         ::testing::Combine(::testing::ValuesIn(faults), ::testing::ValuesIn(changes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace web_test
