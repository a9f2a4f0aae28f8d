#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "player/store/store_health.h"
#include "tests/embedded/embedded_testkit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace {

using embedded_testkit::media_host;
using test_support::temp_dir;
using test_support::write_wav;
constexpr std::size_t none = host::infinite_size;

std::vector<std::string> names(host::playlist_manager* pm) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pm->get_playlist_count(); ++i) {
        std::string n;
        EXPECT_TRUE(pm->playlist_get_name(i, n));
        out.push_back(n);
    }
    return out;
}

std::vector<std::string> locations(host::playlist_manager* pm, std::size_t playlist) {
    std::vector<std::string> out;
    for (const auto& t : pm->playlist_get_all_items(playlist)) out.push_back(t->get_location().path);
    return out;
}

std::vector<bool> selection(host::playlist_manager* pm, std::size_t playlist) {
    std::vector<bool> out;
    for (std::size_t i = 0; i < pm->playlist_get_item_count(playlist); ++i)
        out.push_back(pm->playlist_is_item_selected(playlist, i));
    return out;
}

class playlist_manager_test : public ::testing::Test {
protected:
    playlist_manager_test() {
        for (int i = 0; i < 6; ++i) {
            files.push_back(dir / ("music/" + std::to_string(i) + ".wav"));
            write_wav(files.back(), 0.05);
            test_support::tag_wav(files.back(), {{"title", "Song " + std::to_string(i)}, {"artist", "Band"}});
        }
    }
    std::string db_path() const { return dir / "profile.sqlite"; }
    std::string loc(int i) const { return "file://" + files[static_cast<std::size_t>(i)]; }

    temp_dir dir;
    std::vector<std::string> files;
};

TEST_F(playlist_manager_test, a_fresh_database_has_one_empty_active_playlist_named_default) {
    media_host h(db_path());
    auto pm = h.playlists;
    EXPECT_EQ(names(pm), std::vector<std::string>{"Default"});
    EXPECT_EQ(pm->get_active_playlist(), 0u);
    EXPECT_EQ(pm->playlist_get_item_count(0), 0u);
    EXPECT_EQ(pm->playlist_get_focus_item(0), none);
    EXPECT_EQ(pm->playback_order_get_count(), 7u);
    EXPECT_STREQ(pm->playback_order_get_name(pm->playback_order_get_active()), "Default");
    EXPECT_EQ(pm->playback_order_get_name(7), nullptr);
    std::size_t p = 0, i = 0;
    EXPECT_FALSE(pm->get_playing_item_location(&p, &i));
    EXPECT_EQ(p, none);
    EXPECT_EQ(i, none);
    EXPECT_TRUE(h.errors().empty());
}

TEST_F(playlist_manager_test, playlists_are_created_activated_and_removed) {
    media_host h(db_path());
    auto pm = h.playlists;
    EXPECT_EQ(pm->create_playlist("Jazz"), 1u);
    EXPECT_EQ(pm->create_playlist("Rock"), 2u);
    EXPECT_EQ(names(pm), (std::vector<std::string>{"Default", "Jazz", "Rock"}));
    std::string untouched = "x";
    EXPECT_FALSE(pm->playlist_get_name(3, untouched));

    pm->set_active_playlist(2);
    EXPECT_EQ(pm->get_active_playlist(), 2u);
    pm->set_active_playlist(3);  // names no playlist: nothing changes
    EXPECT_EQ(pm->get_active_playlist(), 2u);

    EXPECT_TRUE(pm->remove_playlist(0));  // before the active one: it keeps being active
    EXPECT_EQ(pm->get_active_playlist(), 1u);
    EXPECT_TRUE(pm->remove_playlist(1));  // the active one, last: its neighbour becomes active
    EXPECT_EQ(names(pm), std::vector<std::string>{"Jazz"});
    EXPECT_EQ(pm->get_active_playlist(), 0u);
    EXPECT_FALSE(pm->remove_playlist(5));
    EXPECT_TRUE(pm->remove_playlist(0));
    EXPECT_EQ(pm->get_playlist_count(), 0u);
    EXPECT_EQ(pm->get_active_playlist(), none);
    EXPECT_EQ(pm->playlist_get_item_count(0), 0u);
    EXPECT_EQ(pm->playlist_insert_items(0, none, {}, false), none);
    EXPECT_EQ(pm->create_playlist("New"), 0u);
    EXPECT_EQ(pm->get_active_playlist(), 0u) << "with no active playlist, a new one becomes active";
}

TEST_F(playlist_manager_test, items_are_inserted_selected_or_not_and_removed_by_mask) {
    media_host h(db_path());
    auto pm = h.playlists;
    EXPECT_EQ(h.add(0, {loc(0), loc(1)}, false), 2u);
    EXPECT_EQ(h.add(0, {loc(2)}, true), 1u);
    EXPECT_EQ(locations(pm, 0), (std::vector<std::string>{loc(0), loc(1), loc(2)}));
    EXPECT_EQ(selection(pm, 0), (std::vector<bool>{false, false, true}));

    // Insert in the middle: returns the first new index, the rest moves up with its state.
    std::vector<host::track_ptr> more;
    ASSERT_TRUE(h.resolver->process_locations({loc(3), loc(4)}, more, true, nullptr, nullptr, nullptr));
    pm->playlist_set_focus_item(0, 2);
    EXPECT_EQ(pm->playlist_insert_items(0, 1, more, true), 1u);
    EXPECT_EQ(locations(pm, 0), (std::vector<std::string>{loc(0), loc(3), loc(4), loc(1), loc(2)}));
    EXPECT_EQ(selection(pm, 0), (std::vector<bool>{false, true, true, false, true}));
    EXPECT_EQ(pm->playlist_get_focus_item(0), 4u) << "the focus stays on its item";

    host::track_ptr item;
    EXPECT_TRUE(pm->playlist_get_item_handle(item, 0, 1));
    EXPECT_EQ(item->get_location().path, loc(3));
    EXPECT_FALSE(pm->playlist_get_item_handle(item, 0, 5));
    EXPECT_FALSE(pm->playlist_get_item_handle(item, 1, 0));

    pm->playlist_set_selection(0, host::bit_array_one(0));
    EXPECT_EQ(selection(pm, 0), (std::vector<bool>{true, false, false, false, false}));

    EXPECT_TRUE(pm->playlist_remove_items(0, host::bit_array_table({false, true, false, true})));
    EXPECT_EQ(locations(pm, 0), (std::vector<std::string>{loc(0), loc(4), loc(2)}));
    EXPECT_EQ(selection(pm, 0), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(pm->playlist_get_focus_item(0), 2u);
    EXPECT_TRUE(pm->playlist_remove_items(0, host::bit_array_one(2)));  // the focused item itself
    EXPECT_EQ(pm->playlist_get_focus_item(0), 1u) << "the focus stays at its place, on the last item";
    EXPECT_TRUE(pm->playlist_remove_items(0, host::bit_array_true()));
    EXPECT_EQ(pm->playlist_get_item_count(0), 0u);
    EXPECT_EQ(pm->playlist_get_focus_item(0), none);

    pm->playlist_set_focus_item(0, 0);  // no such item
    EXPECT_EQ(pm->playlist_get_focus_item(0), none);
}

TEST_F(playlist_manager_test, everything_is_kept_across_reopening_the_same_file) {
    {
        media_host h(db_path());
        auto pm = h.playlists;
        h.add(0, {loc(0), loc(1)});
        pm->create_playlist("Jazz");
        h.add(1, {loc(2), "file://" + dir / "music" + "\\3.wav", loc(4)});
        pm->playlist_remove_items(1, host::bit_array_one(2));
        pm->create_playlist("Empty");
        pm->create_playlist("Gone");
        pm->remove_playlist(3);
        pm->set_active_playlist(1);
        pm->playback_order_set_active(4);
        h.playback->set_volume(-0.78125f);
    }
    // The files are gone: what a playlist shows comes from the database, not from the files.
    for (auto& f : files) std::filesystem::remove(f);
    media_host h(db_path());
    auto pm = h.playlists;
    EXPECT_EQ(names(pm), (std::vector<std::string>{"Default", "Jazz", "Empty"}));
    EXPECT_EQ(locations(pm, 0), (std::vector<std::string>{loc(0), loc(1)}));
    EXPECT_EQ(locations(pm, 1), (std::vector<std::string>{loc(2), "file://" + dir / "music" + "\\3.wav"}))
        << "locations are stored exactly as given";
    EXPECT_EQ(pm->playlist_get_item_count(2), 0u);
    EXPECT_EQ(pm->get_active_playlist(), 1u);
    EXPECT_STREQ(pm->playback_order_get_name(pm->playback_order_get_active()), "Shuffle (tracks)");
    EXPECT_EQ(h.playback->get_volume(), -0.78125f);

    host::track_ptr item;
    ASSERT_TRUE(pm->playlist_get_item_handle(item, 1, 1));
    host::file_info info;
    ASSERT_TRUE(item->get_info_locked(info));
    EXPECT_STREQ(info.meta_get_first("title"), "Song 3");
    EXPECT_STREQ(info.info_get("codec"), "PCM");
    EXPECT_NEAR(info.get_length(), 0.05, 0.002);
    EXPECT_TRUE(h.errors().empty());
}

TEST_F(playlist_manager_test, a_playlist_of_65535_items_is_stored_and_loaded_whole) {
    constexpr std::size_t n = 65535;
    {
        media_host h(db_path());
        std::vector<host::track_ptr> one;
        ASSERT_TRUE(h.resolver->process_locations({loc(0)}, one, true, nullptr, nullptr, nullptr));
        std::vector<host::track_ptr> many(n, one[0]);
        EXPECT_EQ(h.playlists->playlist_insert_items(0, none, many, false), 0u);
        h.add(0, {loc(1)});  // one more after it, appended to what is stored
        h.playlists->playlist_remove_items(0, host::bit_array_one(0));
    }
    media_host h(db_path());
    auto all = h.playlists->playlist_get_all_items(0);
    ASSERT_EQ(all.size(), n);
    EXPECT_EQ(all.front()->get_location().path, loc(0));
    EXPECT_EQ(all.back()->get_location().path, loc(1));
    EXPECT_TRUE(h.errors().empty());
}

// A large append is written beside the main loop: what comes after it (a small append, the
// volume, a removal) keeps its order, and all of it is there after reopening.
TEST_F(playlist_manager_test, changes_behind_a_large_background_append_keep_their_order) {
    constexpr std::size_t n = 5000;
    {
        media_host h(db_path());
        std::vector<host::track_ptr> one;
        ASSERT_TRUE(h.resolver->process_locations({loc(2)}, one, true, nullptr, nullptr, nullptr));
        std::vector<host::track_ptr> many(n, one[0]);
        h.playlists->playlist_insert_items(0, none, many, false);
        // Straight behind it, without letting the loop run: both go after the append.
        h.playback->set_volume(-12.5f);
        h.playlists->create_playlist("Second");
        EXPECT_EQ(h.add(0, {loc(3)}), 1u);
        h.playlists->playlist_remove_items(0, host::bit_array_one(0));
    }
    media_host h(db_path());
    auto all = h.playlists->playlist_get_all_items(0);
    ASSERT_EQ(all.size(), n);
    EXPECT_EQ(all.back()->get_location().path, loc(3));
    EXPECT_EQ(names(h.playlists), (std::vector<std::string>{"Default", "Second"}));
    EXPECT_EQ(h.playback->get_volume(), -12.5f);
    EXPECT_TRUE(h.errors().empty());
}

// A large append that the database refuses while the writer stores it (a full disk): its items
// and a small append queued behind it leave the playlist again, so that it shows what is stored;
// once the disk has room, appends are stored again and all of that is there after reopening.
TEST_F(playlist_manager_test, a_refused_background_append_leaves_the_playlist_as_it_is_stored) {
    ASSERT_NE(::dlopen(PELORINE_FAULT_VFS, RTLD_NOW | RTLD_GLOBAL), nullptr) << ::dlerror();
    const auto control = dir / "fault";
    ::setenv("FAULT_VFS_CONTROL", control.c_str(), 1);
    auto disk = [&](const char* state) { std::ofstream(control) << state; };
    constexpr std::size_t n = 3000;
    const auto before = pelorine::player::store::store_health::instance().failures();
    {
        media_host h(db_path());
        std::vector<host::track_ptr> one;
        ASSERT_TRUE(h.resolver->process_locations({loc(2)}, one, true, nullptr, nullptr, nullptr));
        std::vector<host::track_ptr> many(n, one[0]);
        EXPECT_EQ(h.add(0, {loc(1)}), 1u);
        disk("full");
        h.playlists->playlist_insert_items(0, none, many, false);
        h.playlists->playlist_insert_items(0, none, one, false);
        // Removing nothing leaves the rest as it is, once the writer's refusals are told.
        h.playlists->playlist_remove_items(0, host::bit_array_table(std::vector<bool>{}));
        EXPECT_TRUE(h.loop.run_until([&] { return locations(h.playlists, 0) == std::vector<std::string>{loc(1)}; },
                                     std::chrono::seconds(20)));
        EXPECT_EQ(locations(h.playlists, 0), std::vector<std::string>{loc(1)});
        EXPECT_GT(pelorine::player::store::store_health::instance().failures(), before);
        EXPECT_TRUE(pelorine::player::store::store_health::instance().get().failing);
        disk("ok");
        EXPECT_EQ(h.playlists->playlist_insert_items(0, none, many, false), 1u);
    }
    media_host h(db_path());
    auto all = h.playlists->playlist_get_all_items(0);
    ASSERT_EQ(all.size(), n + 1);
    EXPECT_EQ(all.front()->get_location().path, loc(1));
    EXPECT_FALSE(pelorine::player::store::store_health::instance().get().failing);
}

/// Holds the database's write lock from a connection of its own, so that the background writer
/// cannot store anything until release().
class write_lock {
public:
    explicit write_lock(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~write_lock() {
        release();
        sqlite3_close(db_);
    }
    void release() {
        if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        held_ = false;
    }
    /// What is stored now, as this connection reads it.
    std::vector<std::string> stored_names() {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "SELECT name FROM media_playlists ORDER BY position", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = true;
};

// A rename, a removal and an insert in the middle behind a large append that the writer is still
// storing (it waits for the database's write lock here) are made at once, without waiting for it:
// nothing of them is stored yet when they return. They are stored behind the append; refused
// there (a full disk), each is undone in memory, so that what is shown is what is stored.
TEST_F(playlist_manager_test, changes_behind_a_background_append_do_not_wait_for_it) {
    ASSERT_NE(::dlopen(PELORINE_FAULT_VFS, RTLD_NOW | RTLD_GLOBAL), nullptr) << ::dlerror();
    const auto control = dir / "fault";
    ::setenv("FAULT_VFS_CONTROL", control.c_str(), 1);
    auto disk = [&](const char* state) { std::ofstream(control) << state; };
    constexpr std::size_t n = 3000;
    const std::vector<std::string> stored_names = {"Default", "Second", "Third"};
    auto& health = pelorine::player::store::store_health::instance();
    struct row {
        const char* disk;
        std::vector<std::string> names;  // what is shown once the writer is done, and reopened
        std::size_t items;               // of the first playlist
    };
    const row rows[] = {{"ok", {"Renamed", "Third"}, n + 2}, {"full", stored_names, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.disk);
        std::filesystem::remove(db_path());
        disk("ok");
        const auto failures = health.failures();
        {
            media_host h(db_path());
            std::vector<host::track_ptr> one, other;
            ASSERT_TRUE(h.resolver->process_locations({loc(2)}, one, true, nullptr, nullptr, nullptr));
            ASSERT_TRUE(h.resolver->process_locations({loc(3)}, other, true, nullptr, nullptr, nullptr));
            h.add(0, {loc(1)});
            h.playlists->create_playlist("Second");
            h.playlists->create_playlist("Third");
            write_lock lock(db_path());
            h.playlists->playlist_insert_items(0, none, std::vector<host::track_ptr>(n, one[0]), false);

            EXPECT_TRUE(h.playlists->playlist_rename(0, "Renamed"));
            EXPECT_TRUE(h.playlists->remove_playlist(1));
            EXPECT_EQ(h.playlists->playlist_insert_items(0, 1, other, false), 1u);
            EXPECT_EQ(names(h.playlists), (std::vector<std::string>{"Renamed", "Third"}));
            EXPECT_EQ(lock.stored_names(), stored_names) << "nothing is stored before the append";

            disk(r.disk);
            lock.release();
            const auto queued = health.queued();
            ASSERT_TRUE(health.wait_written(queued, std::chrono::seconds(20)));
            EXPECT_TRUE(h.loop.run_until([&] { return names(h.playlists) == r.names; }, std::chrono::seconds(20)));
            EXPECT_EQ(h.playlists->playlist_get_item_count(0), r.items);
            EXPECT_EQ(health.failures() != failures, std::string(r.disk) == "full");
            disk("ok");
        }
        media_host h(db_path());
        EXPECT_EQ(names(h.playlists), r.names);
        EXPECT_EQ(h.playlists->playlist_get_item_count(0), r.items);
        if (r.items > 1) {
            EXPECT_EQ(locations(h.playlists, 0)[1], loc(3));
        }
    }
}

// A profile that cannot be written (opened read-only by the host): the stored playlists are there,
// changes work in memory, and nothing is said per change (the host said it once).
TEST_F(playlist_manager_test, a_database_opened_read_only_gives_its_playlists_and_keeps_changes_in_memory) {
    {
        media_host h(db_path());
        h.playlists->create_playlist("Stored");
        EXPECT_EQ(h.add(1, {loc(0), loc(1)}), 2u);
    }
    fakes::fake_host fake;
    embedded_testkit::main_loop loop;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    {
        pelorine::player::media_options options{"null", true};
        pelorine::player::embedded_services media(db, loop.get(), options);
        host::service_ptr<host::service_base> pm_base;
        media.register_services([&](const host::guid& g, host::service_ptr<host::service_base> s) {
            if (g == host::playlist_manager::class_guid) pm_base = s;
        });
        auto pm = static_cast<host::playlist_manager*>(pm_base.get());
        EXPECT_EQ(names(pm), (std::vector<std::string>{"Default", "Stored"}));
        EXPECT_EQ(locations(pm, 1), (std::vector<std::string>{loc(0), loc(1)}));
        EXPECT_EQ(pm->create_playlist("Kept in memory"), 2u);
        pm->playlist_remove_items(1, host::bit_array_true());
        EXPECT_EQ(pm->playlist_get_item_count(1), 0u);
        media.shutdown();
        loop.run_for(std::chrono::milliseconds(0));
    }
    sqlite3_close(db);
    EXPECT_TRUE(fake.lines().empty()) << fake.lines().front();
    media_host again(db_path());
    EXPECT_EQ(names(again.playlists), (std::vector<std::string>{"Default", "Stored"}));
    EXPECT_EQ(again.playlists->playlist_get_item_count(1), 2u) << "nothing was changed on disk";
}

}  // namespace
