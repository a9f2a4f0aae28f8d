/*
 * Runs the whole music library on real audio files: it indexes the folders it is given, keeps the
 * result in a database in a separate profile folder and follows later changes on disk. Indexing
 * goes on while the test continues, so after set_folders a test polls the status, or a search,
 * until the expected state appears or time runs out. Starting a second library on the same profile
 * shows what the database saved and what has to be read again.
 */
#include "player/library/music_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/art_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

namespace pelorine::player::library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The comparison is case-sensitive, and the name must be longer than the extension, so a file
// called just ".wav" is not audio.
bool audio_name(std::string_view name) {
    for (std::string_view ext : {".wav", ".flac", ".mp3"})
        if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return true;
    return false;
}

/// A library on a test's folders, with the console lines it wrote.
class library_fixture : public ::testing::Test {
protected:
    // Each call opens the same library.db, so a test that restarts the library lets the first one
    // go out of scope beforehand. The callback holds this, so the library must not outlive the
    // fixture.
    std::unique_ptr<music_library> start() {
        music_library::callbacks cb;
        cb.console = [this](bool error, const std::string& text) {
            // The library may write console lines while the test's own thread runs, so lines is
            // used under the mutex on both sides.
            std::lock_guard lock(mutex);
            lines.push_back((error ? "ERROR : " : "") + text);
        };
        cb.is_audio = audio_name;
        return std::make_unique<music_library>(profile.path() / "library.db", std::move(cb), 2);
    }

    /// Waits (at most 10 s) for the library to be ready with `files` files.
    static bool ready(music_library& lib, std::size_t files) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            auto s = lib.status();
            // Both must hold in the same status, since "ready" alone may still describe the time
            // before a change. If the count was right already this returns at once, so after a
            // change wait for a number that the change alters.
            if (s.state == "ready" && s.files == files) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Searches through the library's read and returns sorted titles, or file names for tracks
    // without one. Expected lists must therefore be sorted as well.
    static std::vector<std::string> titles(music_library& lib, const std::string& words) {
        std::vector<std::string> out;
        lib.read([&](library_db& db) {
            for (auto& t : db.search(words, 0, 100).rows) out.push_back(t.title.empty() ? t.name : t.title);
        });
        std::sort(out.begin(), out.end());
        return out;
    }

    // Writes the audio and then its tags in two steps, so a running library may index the file
    // before its tags are there; tests on a running library poll for the final title.
    void song(const std::string& relative, const std::string& artist, const std::string& album,
              const std::string& title) {
        auto file = music.path() / relative;
        test_support::write_wav(file, 0.1);
        test_support::tag_wav(file, {{"artist", artist}, {"album", album}, {"title", title}});
    }

    std::string root() const { return music.path().string(); }

    // Kept apart from the music folder so that writes to the database do not happen inside the
    // tree being watched.
    test_support::temp_dir profile{"library-profile"};
    test_support::temp_dir music{"library-music"};
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Whether a track has a picture, as the player would find one: in its tags, or beside it in its
// folder (for every track there), and neither for the rest.
TEST_F(library_fixture, knows_which_tracks_have_a_picture) {
    test_support::write_audio_with_picture(music.path() / "A/inside.flac",
                                           test_support::jpeg_picture(20, 20, 0x123456));
    // Shares a folder with inside.flac, whose picture is in its own tags and must not count for
    // this track.
    test_support::write_audio(music.path() / "A/plain.flac");
    test_support::write_audio(music.path() / "B/one.mp3");
    test_support::write_audio(music.path() / "B/two.mp3");
    // The mixed case of the name shows that folder pictures are found whatever the case of their
    // letters.
    music.file("B/Folder.PNG", test_support::png_picture(10, 10, 0x654321));
    test_support::write_audio(music.path() / "C/bare.mp3");
    // Has the right name but no image data, so bare.mp3 must come out without a picture.
    music.file("C/cover.jpg", "no picture at all");
    auto lib = start();
    lib->set_folders({root()});
    ASSERT_TRUE(ready(*lib, 5));
    std::map<std::string, bool> pictures;
    lib->read([&](library_db& db) {
        for (auto& t : db.search("", 0, 100).rows) pictures[t.name] = t.picture;
        // If a search without words lists nothing, each file is looked up by a word of its name
        // instead.
        if (pictures.empty())
            for (const char* w : {"inside", "plain", "one", "two", "bare"})
                for (auto& t : db.search(w, 0, 10).rows) pictures[t.name] = t.picture;
    });
    EXPECT_EQ(
        pictures,
        (std::map<std::string, bool>{
            {"inside.flac", true}, {"plain.flac", false}, {"one.mp3", true}, {"two.mp3", true}, {"bare.mp3", false}}));
}

TEST_F(library_fixture, indexes_the_folders_and_reads_nothing_again_on_a_restart) {
    song("A/One/1.wav", "Ann", "One", "First");
    song("A/One/2.wav", "Ann", "One", "Second");
    song("B/Two/1.wav", "Bob", "Two", "Third");
    music.file("B/Two/cover.jpg", "not audio");
    music.file("B/Two/junk.mp3", std::string(4096, '\x55'));  // no tags to be found: by its name
    music.file(std::string("B/caf\xe9.wav"), "RIFF");         // a name that is not UTF-8, a broken file
    music.file(".hidden/x.wav", "RIFF");
    music.symlink("B/Two/loop", music.path() / "B");  // a link that loops ends
    {
        auto lib = start();
        lib->set_folders({root()});
        // Three songs, junk.mp3 and the badly named WAV make five; the cover, the hidden folder
        // and the loop add nothing.
        ASSERT_TRUE(ready(*lib, 5));
        // One read for each file, including the two that yield no tags.
        EXPECT_EQ(lib->status().tag_reads, 5u);
        EXPECT_EQ(titles(*lib, "ann"), (std::vector<std::string>{"First", "Second"}));
        EXPECT_EQ(titles(*lib, "junk"), std::vector<std::string>{"junk.mp3"});
        EXPECT_EQ(titles(*lib, "caf"), std::vector<std::string>{"caf\xef\xbf\xbd.wav"});
        lib->read([](library_db& db) {
            auto artists = db.artists(0, 10);
            // Ann, Bob and the empty name shared by the two files without tags; the empty one
            // sorts first, so Ann is at index 1.
            ASSERT_EQ(artists.total, 3u);
            EXPECT_EQ(artists.rows[1].name, "Ann");
        });
    }
    auto lib = start();
    lib->set_folders({root()});
    ASSERT_TRUE(ready(*lib, 5));
    // Files without usable tags must be remembered as read too, or these two would be tried again
    // at each start.
    EXPECT_EQ(lib->status().tag_reads, 0u);
    // The visible tree has five folders: the top, A, A/One, B and B/Two.
    EXPECT_GT(lib->status().watched_folders, 3u);
}

TEST_F(library_fixture, tags_rewritten_in_place_while_it_was_off_are_read_at_the_next_start) {
    song("A/One/1.wav", "Ann", "One", "First");
    song("A/One/2.wav", "Ann", "One", "Second");
    {
        auto lib = start();
        lib->set_folders({root()});
        ASSERT_TRUE(ready(*lib, 2));
    }
    // A tag editor saves in place: the file's size or time changes, its folder's does not.
    const auto folder = music.path() / "A" / "One";
    // Both times are taken before the edit, because tagging may change either of them.
    const auto folder_time = std::filesystem::last_write_time(folder);
    const auto file = folder / "2.wav";
    const auto file_time = std::filesystem::last_write_time(file);
    test_support::tag_wav(file, {{"artist", "Ann"}, {"album", "One"}, {"title", "Second, retitled"}});
    // A full second later than before, so the time differs even if the edit falls within one tick
    // of the file system's clock.
    std::filesystem::last_write_time(file, file_time + 1s);
    // Set back last, so that the folder gives no hint and only the file's own stamp can show the
    // change.
    std::filesystem::last_write_time(folder, folder_time);
    auto lib = start();
    lib->set_folders({root()});
    ASSERT_TRUE(ready(*lib, 2));
    // Only 2.wav is read again; 1.wav still matches its stored stamp.
    EXPECT_EQ(lib->status().tag_reads, 1u);
    EXPECT_EQ(titles(*lib, "retitled"), std::vector<std::string>{"Second, retitled"});
}

TEST_F(library_fixture, sees_files_added_changed_renamed_and_removed_while_it_runs) {
    song("A/1.wav", "Ann", "One", "First");
    auto lib = start();
    lib->set_folders({root()});
    ASSERT_TRUE(ready(*lib, 1));

    // Polls a search for up to two seconds until it gives exactly the wanted titles, and on a
    // timeout reports what it found instead. An empty list is also met by a file that was never
    // indexed, so the test first waits for a title to appear and then for it to go.
    auto within = [&](const std::string& words, std::vector<std::string> want) {
        for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
            if (titles(*lib, words) == want) return true;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << words << ": " << ::testing::PrintToString(titles(*lib, words));
        return false;
    };
    song("A/2.wav", "Ann", "One", "Added");
    EXPECT_TRUE(within("added", {"Added"}));
    song("A/1.wav", "Ann", "One", "Changed");
    EXPECT_TRUE(within("ann", {"Added", "Changed"}));
    // The tags move with the file, so the title stays "Added" and only the name and path change.
    fs::rename(music.path() / "A/2.wav", music.path() / "A/3.wav");
    EXPECT_TRUE(within("3", {"Added"}));  // found by its new name
    fs::remove(music.path() / "A/3.wav");
    EXPECT_TRUE(within("ann", {"Changed"}));
    song("New/Deep/x.wav", "Cy", "Deep", "Below");  // a new folder, with one inside
    EXPECT_TRUE(within("below", {"Below"}));
    fs::remove_all(music.path() / "New");
    EXPECT_TRUE(within("below", {}));
    fs::remove_all(music.path() / "A");
    EXPECT_TRUE(within("ann", {}));
}

TEST_F(library_fixture, a_folder_that_goes_empties_its_part_and_a_changed_setting_reindexes) {
    test_support::temp_dir other{"library-other"};
    song("A/1.wav", "Ann", "One", "First");
    auto file = other.path() / "x.wav";
    test_support::write_wav(file, 0.1);
    test_support::tag_wav(file, {{"title", "Elsewhere"}});

    auto lib = start();
    lib->set_folders({root(), other.path().string()});
    ASSERT_TRUE(ready(*lib, 2));
    // Takes away a whole configured folder while the library runs; the count must fall to the one
    // song under the other.
    fs::remove_all(other.path());
    ASSERT_TRUE(ready(*lib, 1));
    EXPECT_EQ(titles(*lib, "first"), std::vector<std::string>{"First"});

    // No folders means an empty index, and the count of 0 makes sure the next wait sees the song
    // indexed afresh.
    lib->set_folders({});
    ASSERT_TRUE(ready(*lib, 0));
    lib->set_folders({root()});
    ASSERT_TRUE(ready(*lib, 1));
    // Puts back the folder that other still names before it goes out of scope.
    fs::create_directories(other.path());
}

TEST_F(library_fixture, a_damaged_index_is_made_anew) {
    song("A/1.wav", "Ann", "One", "First");
    // Written before start, since the database is opened there.
    test_support::write_file(profile.path() / "library.db", std::string(4096, 'x'));
    auto lib = start();
    lib->set_folders({root()});
    ASSERT_TRUE(ready(*lib, 1));
    // The library is still running and may add lines. The lock is declared after lib and so is
    // released before lib is destroyed, which lets the library write a last line while it shuts
    // down without waiting on this mutex.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("was damaged, made anew"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace pelorine::player::library
