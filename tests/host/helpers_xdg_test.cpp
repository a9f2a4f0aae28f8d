// The user's music folder: XDG_MUSIC_DIR from the user's dirs file, else ~/Music.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "host/helpers.h"
#include "tests/support/temp_dir.h"

namespace {

/// Sets an environment variable for the scope, putting the old value back after.
class scoped_env {
public:
    // An empty optional removes the variable instead of setting it to "". The old value is copied
    // because the text getenv() points to may change with the setenv() below. The name is kept as
    // a pointer and must outlive the object.
    scoped_env(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~scoped_env() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(user_music_folder, comes_from_the_dirs_file_else_the_home_folder) {
    struct {
        const char* name;
        /// Contents of user-dirs.dirs; null for no file.
        const char* dirs_file;
        // Puts the file straight into the folder that XDG_CONFIG_HOME names; otherwise it goes
        // into .config under the home folder and the variable is unset.
        bool in_xdg_config_home;
        /// "HOME" stands for the home folder.
        std::string expected;
    } const cases[] = {
        {"home_relative", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", false, "HOME/Musik"},
        {"absolute", "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"/srv/music/\"\n", false, "/srv/music"},
        {"in_xdg_config_home", "XDG_MUSIC_DIR=\"$HOME/Audio\"\n", true, "HOME/Audio"},
        {"no_file", nullptr, false, "HOME/Music"},
        {"no_music_line", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", false, "HOME/Music"},
        {"turned_off", "XDG_MUSIC_DIR=\"$HOME/\"\n", false, "HOME/Music"},
        {"unquoted_is_not_the_format", "XDG_MUSIC_DIR=$HOME/Odd\n", false, "HOME/Music"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the scoped_env objects, so the environment is put back before these
        // folders go away.
        test_support::temp_dir home("home");
        test_support::temp_dir config("config");
        const std::string home_path = home.path().string();
        scoped_env h("HOME", home_path);
        // Unset explicitly, so that a value from the environment running the tests cannot lead the
        // lookup away from the home folder.
        scoped_env x("XDG_CONFIG_HOME", c.in_xdg_config_home ? std::optional(config.path().string()) : std::nullopt);
        if (c.dirs_file)
            test_support::write_file(
                (c.in_xdg_config_home ? config.path() : home.path() / ".config") / "user-dirs.dirs", c.dirs_file);
        std::string expected = c.expected;
        // Only a leading "HOME" is replaced: "HOME/Musik" becomes the temporary home path plus
        // "/Musik", while "/srv/music" stays as it is.
        if (expected.rfind("HOME", 0) == 0) expected.replace(0, 4, home_path);
        EXPECT_EQ(host::user_music_folder(), expected);
    }
}

}  // namespace
