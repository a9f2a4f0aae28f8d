#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/expected.h"

namespace pelorine::player::web {

/// The web interface's credentials, kept in one file of the profile so that they outlive a
/// restart: the main token, and a token per paired device.
///
/// The main token is kept as it is, because the start-up line shows it; the file is therefore
/// readable by the user only (mode 0600). A device's token is kept only as its SHA-256 hash: the
/// device holds the token in a cookie, and the file could not give it away.
///
/// Threads: any thread; one mutex guards everything, and the file is written under it.
class access_store {
public:
    /// The file's name inside the profile folder.
    static constexpr const char* file_name = "web-access.json";
    /// How long a pairing code may wait for its device.
    static constexpr std::int64_t pairing_lifetime_s = 10 * 60;
    /// A device's last use is written back at most this often.
    static constexpr std::int64_t last_use_resolution_s = 60;

    /// What opening the file did.
    enum class outcome { loaded, made, renewed };
    struct open_result {
        std::unique_ptr<access_store> store;
        outcome what = outcome::loaded;
        /// Why the credentials cannot be kept: the store then lives for this run only.
        std::string error;
    };
    /// Reads the file, or makes it with a new main token when it is missing; `renew` makes a new
    /// main token even when one is kept (and keeps the paired devices). A file that cannot be read
    /// or written still gives a store, for this run only, with the reason. Throws only when the
    /// kernel has no random source.
    static open_result open(const std::filesystem::path& file, bool renew);
    /// A store kept nowhere, with the given main token; for tests.
    static std::unique_ptr<access_store> in_memory(std::string token);

    std::string token() const;

    enum class who { nobody, main, device };
    /// Whether a token given with a request is the main token or a paired device's; notes that
    /// device's use at `now` (seconds since the epoch).
    who check(std::string_view given, std::int64_t now);

    /// A one-time code for the pairing address, good for pairing_lifetime_s. Earlier codes stay
    /// good until they are used or run out.
    std::string new_pairing_code(std::int64_t now);
    /// Redeems a pairing code: the new device's token, or nothing when the code is unknown, used
    /// or out of date. The device is kept under `name` (the browser's, from its User-Agent).
    std::optional<std::string> pair(std::string_view code, std::string_view name, std::int64_t now);

    struct device {
        /// A short handle for the page and the API; tells nothing about the token.
        std::string id;
        std::string name;
        std::int64_t paired = 0;
        std::int64_t last_used = 0;
    };
    std::vector<device> devices() const;
    /// The id of the device whose token this is; empty when it is not a device's.
    std::string device_of(std::string_view given) const;
    /// Forgets a device: its token is refused from now on. False when there is no such device.
    bool remove(std::string_view id);

    /// Whether the credentials are kept in a file (false: for this run only).
    bool kept() const;

private:
    struct stored_device {
        std::string hash;
        device shown;
        /// The last use that the file holds.
        std::int64_t written_last_used = 0;
    };
    explicit access_store(std::filesystem::path file) : file_(std::move(file)) {}
    /// Writes the file in place of the old one (a new file, synced, renamed over it). Under mutex_.
    /// The reason when it cannot be written.
    host::expected<> write_locked();

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    std::string token_;
    std::vector<stored_device> devices_;
    /// Pairing code -> the time it runs out.
    std::map<std::string, std::int64_t, std::less<>> codes_;
};

/// SHA-256 of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// A short name for a browser from its User-Agent header: "Chrome on Android", "Firefox on
/// Linux", ...; "a browser" when nothing is recognised. At most 80 bytes, printable ASCII.
std::string browser_name(std::string_view user_agent);

}  // namespace pelorine::player::web
