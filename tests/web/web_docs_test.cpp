// docs/web.md against a real host: every curl block of the document runs as written, in the
// document's order on one host (the document's /home/me/Music is this test's music folder), and
// every request in it is answered with success.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/art_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds limit{30000};
constexpr std::string_view documented_music = "/home/me/Music";
constexpr std::string_view documented_address = "http://127.0.0.1:8780";

struct sh_block {
    int line_number = 0;
    std::string text;
    int requests = 0;
};

/// The document's shell blocks that make requests, in order.
std::vector<sh_block> curl_blocks() {
    std::ifstream in(PELORINE_SOURCE_DIR "/docs/web.md");
    std::vector<sh_block> blocks;
    std::string line;
    bool in_block = false;
    int number = 0;
    sh_block current;
    while (std::getline(in, line)) {
        ++number;
        if (!in_block && line == "```sh") {
            in_block = true;
            current = sh_block{number + 1, "", 0};
        } else if (in_block && line.starts_with("```")) {
            in_block = false;
            // The block that sets the examples' variables runs too.
            if (current.requests > 0 || current.text.starts_with("W=")) blocks.push_back(current);
        } else if (in_block) {
            current.text += line + "\n";
            if (!line.starts_with("#"))
                for (auto at = line.find("curl -s"); at != std::string::npos; at = line.find("curl -s", at + 1))
                    ++current.requests;
        }
    }
    return blocks;
}

std::string replaced(std::string text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/// The markers between blocks go to the statuses too.
std::string replace_marks(const std::string& session, const fs::path& statuses) {
    return replaced(session, "echo block >&2", "echo block >> '" + statuses.string() + "'");
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class web_docs : public ::testing::Test {
protected:
    void SetUp() override {
        // Long enough for the seek to 90 s.
        test_support::write_songs({{r.music / "Jazz" / "so-what.wav", 120, "Miles Davis", "So What"},
                                   {r.music / "Jazz" / "blue.wav", 30, "Miles Davis", "Blue in Green"}});
        // The folder's cover, for the example that asks for the playing track's picture.
        test_support::write_file(r.music / "Jazz" / "cover.png", test_support::png_picture(64, 64, 0x224466));
        // Enough entries for the example that plays entry 65534 after one that adds two and removes
        // three.
        {
            std::ofstream list(r.music / "many.m3u");
            for (int i = 0; i < 65536; ++i) list << (r.music / "Jazz" / "so-what.wav").string() << "\n";
        }
        auto args = r.host_args();
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--http") args[i + 1] = "127.0.0.1:0";
        host = std::make_unique<e2e::host_process>(args);
        ASSERT_TRUE(host->wait_for_line("Activated", limit)) << dump();
        auto web = host->wait_for_web_interface(limit);
        ASSERT_TRUE(web) << dump();
        address = "http://127.0.0.1:" + std::to_string(web->port);
        token = web->token;
    }
    void TearDown() override {
        if (!host) return;
        host->signal(SIGTERM);
        EXPECT_EQ(host->wait_exit(limit), 0) << dump();
    }

    std::string dump() const {
        std::string out;
        if (host)
            for (const auto& l : host->lines()) out += l + "\n";
        return out;
    }

    /// Runs `text` as one shell session with the document's W and T, each curl's status code (000
    /// when none came) appended to `statuses` (the answers go where the script sends them).
    void run(const std::string& text, const fs::path& statuses) {
        const fs::path script = r.dir.path() / "session.sh";
        std::ofstream(script) << "W=" << address << "; T=" << token
                              << "\n"
                              // A stream (-N) is cut after 3 s; a request has 60 s.
                              << "curl() { case \" $* \" in *' -sN '*) t=3 ;; *) t=60 ;; esac\n"
                              << "  command curl --max-time $t -w '%{stderr}%{http_code}\\n' \"$@\" 2>> '"
                              << statuses.string()
                              << "'; }\n"
                              // Between blocks, as a reader does, the test lets a track that has
                              // just started load (bounded): a seek needs a loaded track.
                              << "settle() { for i in $(seq 100); do\n"
                              << "  case \"$(command curl -s -H \"Authorization: Bearer $T\" $W/api/player)\" in\n"
                              << "    *'\"state\":\"stopped\"'*|*'\"can_seek\":true'*) return ;; esac\n"
                              << "  sleep 0.1; done; }\n"
                              << text;
        const std::string command = "timeout 200 bash '" + script.string() + "' > /dev/null 2>&1";
        [[maybe_unused]] int status = std::system(command.c_str());
    }

    e2e::rig r;
    std::unique_ptr<e2e::host_process> host;
    std::string address, token;
};

TEST_F(web_docs, every_curl_block_runs_as_written) {
    // What the examples count on: 65,536 entries in the first playlist, three playlists.
    const fs::path statuses = r.dir.path() / "statuses";
    run("curl -s -H \"Authorization: Bearer $T\" -H 'Content-Type: application/json' -d '{\"paths\": [\"" +
            (r.music / "many.m3u").string() + "\"]}' $W/api/playlists/0/items\n" +
            "for n in Second Third; do curl -s -H \"Authorization: Bearer $T\" -H 'Content-Type: application/json' "
            "-d \"{\\\"name\\\": \\\"$n\\\"}\" $W/api/playlists; done\n",
        statuses);
    ASSERT_EQ(lines_of(statuses), (std::vector<std::string>{"200", "201", "201"})) << dump();
    fs::remove(statuses);

    const auto blocks = curl_blocks();
    ASSERT_GE(blocks.size(), 20u);
    // One session, as a user pastes the blocks in order; a line between blocks marks where each
    // one's statuses begin.
    std::string session;
    for (const auto& b : blocks)
        session += "settle\necho block >&2\n" +
                   replaced(replaced(replaced(b.text, documented_music, r.music.string()), documented_address, address),
                            "T=TOKEN", "T=" + token);
    run(replace_marks(session, statuses), statuses);

    auto codes = lines_of(statuses);
    std::size_t at = 0;
    for (const auto& b : blocks) {
        SCOPED_TRACE("docs/web.md:" + std::to_string(b.line_number) + "\n" + b.text);
        ASSERT_LT(at, codes.size());
        ASSERT_EQ(codes[at++], "block");
        for (int i = 0; i < b.requests; ++i) {
            ASSERT_LT(at, codes.size());
            EXPECT_EQ(codes[at].front(), '2') << "request " << i + 1 << ": status " << codes[at];
            ++at;
        }
    }
    EXPECT_EQ(at, codes.size());
}

}  // namespace
