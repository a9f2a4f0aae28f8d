// The music folders setting: its folders, and whether a path from the phone lies inside them.

#include <gtest/gtest.h>

#include "host/music_folders.h"

namespace pelorine {
namespace {

TEST(SplitMusicFolders, EmptySegmentsAreSkipped) {
    struct split_case {
        std::string setting;
        std::vector<std::string> folders;
    };
    const std::vector<split_case> cases = {
        {"", {}},
        {";", {}},
        {";;;", {}},
        {"/m/Music", {"/m/Music"}},
        {"/m/Music;/data/Jazz", {"/m/Music", "/data/Jazz"}},
        {";/m/Music;;/data/Jazz;", {"/m/Music", "/data/Jazz"}},
        {"/m/Music;", {"/m/Music"}},
        {" ;/m/A B", {" ", "/m/A B"}},
    };
    for (const split_case& c : cases) EXPECT_EQ(split_music_folders(c.setting), c.folders) << '"' << c.setting << '"';
}

TEST(IsInsideMusicFolders, PathsFromThePhone) {
    struct path_case {
        std::string setting;
        std::string path;
        bool inside;
    };
    const std::string music = "/home/ann/Music";
    const std::vector<path_case> cases = {
        // Below a folder, in the phone's mixed form and in native form.
        {music, "/home/ann/Music\\Jazz\\x.flac", true},
        {music, "/home/ann/Music/Jazz/x.flac", true},
        {music, "\\home\\ann\\Music\\Jazz\\x.flac", true},
        {music, "/home/ann\\Music/Jazz\\x.flac", true},
        // The folder itself, with or without a trailing separator on either side.
        {music, "/home/ann/Music", true},
        {music, "/home/ann/Music\\", true},
        {music + "/", "/home/ann/Music\\Jazz", true},
        {music + "\\", "/home/ann/Music", true},
        // A sibling whose name merely begins with the folder's name.
        {"/m/Music", "/m/Music2\\x.mp3", false},
        {"/m/Music", "/m/Music2", false},
        {"/m/Music2", "/m/Music\\x.mp3", false},
        // Above or beside the folder.
        {music, "/home/ann", false},
        {music, "/home/ann/Videos\\x.mkv", false},
        {music, "/etc/passwd", false},
        // Dot components and empty inner components are refused, even when they would stay inside.
        {music, "/home/ann/Music\\..\\..\\..\\etc\\passwd", false},
        {music, "/home/ann/Music\\Jazz\\..\\x.flac", false},
        {music, "/home/ann/Music\\..", false},
        {music, "/home/ann/Music\\.\\x.flac", false},
        {music, "/home/ann/Music\\.", false},
        {music, "/home/ann/Music\\\\x.flac", true},
        {music, "/home/ann//Music\\x.flac", true},
        {"/m/Music/", "/m/Music/\\Jazz\\b.wav", true},
        {"/m/Music//", "/m/Music\\b.wav", true},
        {music, std::string("/home/ann/Music\\x\0y.flac", 24), false},
        // Names are compared exactly: the file system tells upper and lower case apart.
        {music, "/home/ann/music\\x.flac", false},
        // Relative paths never match absolute folders.
        {music, "home/ann/Music\\x.flac", false},
        // Empty path, empty setting, setting of separators only.
        {music, "", false},
        {"", "/home/ann/Music\\x.flac", false},
        {";;", "/home/ann/Music\\x.flac", false},
        {"", "", false},
        // Several folders, empty segments among them.
        {";/m/A;;/m/B;", "/m/B\\y.ogg", true},
        {";/m/A;;/m/B;", "/m/A\\y.ogg", true},
        {";/m/A;;/m/B;", "/m/C\\y.ogg", false},
        {"/m/A;/m/B", "/m/AB\\y.ogg", false},
        // A folder configured with a dot component matches nothing rather than something else.
        {"/m/../etc", "/etc\\passwd", false},
        {"/m/../etc", "/m/../etc\\passwd", false},
        // The root of the file system as a folder.
        {"/", "/anything\\x.mp3", true},
    };
    for (const path_case& c : cases)
        EXPECT_EQ(is_inside_music_folders(c.setting, c.path), c.inside)
            << "setting \"" << c.setting << "\", path \"" << c.path << '"';
}

}  // namespace
}  // namespace pelorine
