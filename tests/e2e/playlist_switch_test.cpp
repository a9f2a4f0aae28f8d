// "Always use specific playlist" through a real host: with three playlists in the profile, the
// file the phone adds lands in the chosen playlist only when the option is on.

#include <sqlite3.h>

#include <map>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

/// Runs SQL on the profile's database while no host has it open; rows as "a|b" texts.
strings query(const std::filesystem::path& db_file, const std::string& sql) {
    sqlite3* db = nullptr;
    strings rows;
    if (sqlite3_open(db_file.c_str(), &db) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db_file;
        sqlite3_close(db);
        return rows;
    }
    char* error = nullptr;
    auto collect = [](void* out, int n, char** values, char**) {
        std::string row;
        for (int i = 0; i < n; ++i) {
            if (i) row += '|';
            row += values[i] ? values[i] : "NULL";
        }
        static_cast<strings*>(out)->push_back(row);
        return 0;
    };
    if (sqlite3_exec(db, sql.c_str(), collect, &rows, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return rows;
}

struct switch_case {
    const char* name;
    int use_specific;
    int index;
    /// The playlist that receives the added file.
    std::string receiver;
};

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const switch_case& c, std::ostream* os) { *os << c.name; }

class playlist_switch_test : public e2e_test, public ::testing::WithParamInterface<switch_case> {};

TEST_P(playlist_switch_test, AddedFileLandsInTheRightPlaylist) {
    const auto& c = GetParam();
    std::filesystem::create_directories(r.music);
    test_support::write_wav(r.music / "a.wav", 5);
    test_support::tag_wav(r.music / "a.wav", {{"artist", "Alpha"}, {"title", "Song A"}});
    // A first run makes the profile with its one playlist, "Default", active; two more are added.
    start(false);
    ASSERT_TRUE(host->wait_for_line("Initializing", start_limit)) << dump();
    stop_cleanly();
    const auto db = r.profile / "pelorine.db";
    query(db, "INSERT INTO media_playlists(position, name) VALUES(1, 'Second'), (2, 'Third')");

    start_connected({"--set", "use_specific_playlist=" + std::to_string(c.use_specific), "--set",
                     "playlist_index=" + std::to_string(c.index)});
    tell(with_string("LADD", phone_path(r.music, {"a.wav"})));
    EXPECT_EQ(length_reply("PLEN"), 1);
    stop_cleanly();

    EXPECT_EQ(query(db,
                    "SELECT p.name, count(*) FROM media_playlist_items i JOIN media_playlists p "
                    "ON p.id = i.playlist_id GROUP BY p.name"),
              strings{c.receiver + "|1"});
}

INSTANTIATE_TEST_SUITE_P(cases, playlist_switch_test,
                         ::testing::Values(switch_case{"option_off", 0, 2, "Default"},
                                           switch_case{"other_playlist_chosen", 1, 2, "Third"},
                                           switch_case{"active_playlist_chosen", 1, 0, "Default"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
