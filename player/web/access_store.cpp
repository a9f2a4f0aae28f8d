/*
 * Keeps the main token and the paired devices, in memory and, where there is a file, as JSON
 * rewritten whole on each save. A new pairing code is exchanged once for a device token, which
 * check then accepts until the device is removed. The main token is stored as it is, a device
 * token only as its SHA-256 hash. One mutex guards token, devices, codes and path; an empty path
 * means that nothing is saved.
 */
#include "player/web/access_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/helpers.h"
#include "player/web/access.h"

namespace pelorine::player::web {
namespace {

using nlohmann::json;

/// The characters --token takes; a kept token with others is not one this program wrote.
bool plausible_token(std::string_view t) {
    // These are the characters a URL may carry unescaped, so such a token can stand in a query
    // parameter as it is.
    return !t.empty() && t.size() <= 256 && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    });
}

// The form sha256_hex writes. Upper-case digits are refused because hashes are later compared byte
// by byte.
bool plausible_hash(std::string_view h) {
    return h.size() == 64 &&
           std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Call it before anything else that may set errno, or the message names the wrong failure.
std::string errno_text() { return std::strerror(errno); }

// write may take only part of the data, so the rest is offered again until none is left. On
// failure errno still holds the reason for the caller's message.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// The digest has 32 bytes and gives 64 digits, the length plausible_hash asks for.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// Gives a default label such as "Firefox on Linux" from a User-Agent header; a half that is not
// recognised is left out. Safari must also show "Version/", because many other browsers name
// Safari.
std::string browser_name(std::string_view ua) {
    auto has = [&](std::string_view s) { return ua.find(s) != std::string_view::npos; };
    // Order matters: Edge and Opera name Chrome too, Chrome names Safari.
    std::string browser = has("Firefox/")                     ? "Firefox"
                          : has("Edg/") || has("EdgA/")       ? "Edge"
                          : has("OPR/")                       ? "Opera"
                          : has("SamsungBrowser/")            ? "Samsung Internet"
                          : has("Chrome/") || has("CriOS/")   ? "Chrome"
                          : has("Safari/") && has("Version/") ? "Safari"
                                                              : "";
    // Order matters here too: Android browsers also name Linux, and those of iPhone and iPad say
    // "like Mac OS X", so the narrower names are tested first.
    std::string system = has("Android")                        ? "Android"
                         : has("iPhone")                       ? "iPhone"
                         : has("iPad")                         ? "iPad"
                         : has("Windows")                      ? "Windows"
                         : has("Mac OS X") || has("Macintosh") ? "macOS"
                         : has("CrOS")                         ? "ChromeOS"
                         : has("Linux")                        ? "Linux"
                                                               : "";
    if (browser.empty() && system.empty()) return "a browser";
    if (browser.empty()) return "a browser on " + system;
    return system.empty() ? browser : browser + " on " + system;
}

// Works without the mutex, because no other thread can have the store before it is returned. A
// problem with the file is reported in r.error while the store stays usable with a random token.
// With renew, the main token changes but the devices read from the file stay paired.
access_store::open_result access_store::open(const std::filesystem::path& file, bool renew) {
    open_result r;
    r.store.reset(new access_store(file));
    auto& s = *r.store;
    std::error_code ec;
    bool exists = std::filesystem::exists(file, ec);
    if (exists) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        if (in) text << in.rdbuf();
        if (!in) {
            // Not ours to replace: it may hold devices that a later run can read again.
            r.error = "cannot read " + file.string() + " (" + errno_text() + ")";
            // With the path emptied, later saves do nothing, so the unreadable file is left as it
            // is and kept() answers false.
            s.file_.clear();
            s.token_ = random_token();
            return r;
        }
        try {
            auto j = json::parse(text.str());
            s.token_ = j.at("token").get<std::string>();
            if (!plausible_token(s.token_)) throw std::runtime_error("token");
            for (const auto& d : j.value("devices", json::array())) {
                stored_device sd;
                sd.hash = d.at("hash").get<std::string>();
                // A malformed hash costs only that one device. A missing one makes at() throw, and
                // the whole file then counts as damaged.
                if (!plausible_hash(sd.hash)) continue;
                // The id is derived again rather than stored, by the same rule as in pair(), so a
                // device keeps its id from run to run.
                sd.shown.id = sd.hash.substr(0, 16);
                sd.shown.name = d.value("name", std::string("a browser"));
                sd.shown.paired = d.value("paired", std::int64_t{0});
                sd.shown.last_used = sd.written_last_used = d.value("last_used", std::int64_t{0});
                s.devices_.push_back(std::move(sd));
            }
        } catch (const std::exception&) {
            // Kept aside for whoever wants to look, and replaced by a new token.
            auto aside = file;
            aside += ".damaged";
            std::filesystem::rename(file, aside, ec);
            r.error = file.string() + " was damaged; it is kept as " + aside.string() + " and a new token is made";
            // Devices read before the error are dropped too, so that half a list does not pass for
            // the whole.
            s.devices_.clear();
            s.token_.clear();
            exists = false;
        }
    }
    if (!exists || renew) {
        s.token_ = random_token();
        r.what = exists ? outcome::renewed : outcome::made;
        if (auto written = s.write_locked(); !written) {
            r.error = written.error();
            // After a failed save the store goes on in memory, with the new token valid for this
            // run.
            s.file_.clear();
        }
    } else if (struct stat st{}; ::stat(file.c_str(), &st) == 0 && (st.st_mode & 077)) {
        // The token must stay the user's alone, whoever loosened the mode.
        ::chmod(file.c_str(), 0600);
    }
    return r;
}

// An empty path makes each save a no-op, so the token and any device paired later last as long as
// the object.
std::unique_ptr<access_store> access_store::in_memory(std::string token) {
    std::unique_ptr<access_store> s(new access_store({}));
    s->token_ = std::move(token);
    return s;
}

// The caller holds mutex_, except in open(), where the store is not yet shared. The new content
// goes to a file beside the old one and takes its place by rename, so a reader finds either the
// old or the new content whole.
host::expected<> access_store::write_locked() {
    if (file_.empty()) return {};
    json list = json::array();
    for (const auto& d : devices_)
        list.push_back(
            {{"hash", d.hash}, {"name", d.shown.name}, {"paired", d.shown.paired}, {"last_used", d.shown.last_used}});
    auto text = json{{"token", token_}, {"devices", std::move(list)}}.dump(2, ' ', true) + "\n";
    auto temp = file_;
    temp += ".new";
    // The mode given to open counts only when the file is created; fchmod also covers a leftover
    // from an earlier run. O_NOFOLLOW refuses a symbolic link at that name.
    host::unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    // fsync comes before the rename, so that a crash cannot leave the final name pointing to
    // content that never reached the disk.
    if (!fd || ::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0) {
        // The message is built before unlink, which could overwrite errno.
        host::unexpected failure("cannot write " + temp.string() + " (" + errno_text() + ")");
        ::unlink(temp.c_str());
        return failure;
    }
    fd.reset();
    if (::rename(temp.c_str(), file_.c_str()) != 0) {
        host::unexpected failure("cannot replace " + file_.string() + " (" + errno_text() + ")");
        ::unlink(temp.c_str());
        return failure;
    }
    // The rename is an entry in the directory, which needs its own sync to last through a crash.
    // Failure is ignored, since the new file is already in place.
    host::unique_fd dir(::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    // Only a completed save gets here, so after a failed one check() still sees the old times and
    // tries again.
    for (auto& d : devices_) d.written_last_used = d.shown.last_used;
    return {};
}

std::string access_store::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

bool access_store::kept() const {
    std::lock_guard lock(mutex_);
    return !file_.empty();
}

// The main token is tried first, then the given token's hash against each device. A match updates
// the time of last use, so this is not a pure query.
access_store::who access_store::check(std::string_view given, std::int64_t now) {
    if (given.empty()) return who::nobody;
    std::lock_guard lock(mutex_);
    if (same_token(given, token_)) return who::main;
    const auto hash = sha256_hex(given);
    for (auto& d : devices_) {
        if (!same_token(hash, d.hash)) continue;
        d.shown.last_used = now;
        // Saves at most once per last_use_resolution_s for each device's use, not on each request.
        // If 1000 was written last, requests update memory alone until now reaches 1000 plus that
        // span.
        if (now - d.written_last_used >= last_use_resolution_s) {
            // A last use that cannot be kept is no reason to refuse.
            (void)write_locked();
        }
        return who::device;
    }
    return who::nobody;
}

std::string access_store::new_pairing_code(std::int64_t now) {
    auto code = random_token();
    std::lock_guard lock(mutex_);
    // Codes that were never used are cleared out here, so they do not pile up. A code whose end
    // equals now is already expired, as in pair().
    std::erase_if(codes_, [now](const auto& c) { return c.second <= now; });
    codes_.emplace(code, now + pairing_lifetime_s);
    return code;
}

// The returned token is the only copy of it: the store keeps the hash and cannot show the token
// again. It joins two random tokens, which makes 64 digits.
std::optional<std::string> access_store::pair(std::string_view code, std::string_view name, std::int64_t now) {
    auto token = random_token() + random_token();
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (it == codes_.end()) return std::nullopt;
    bool fresh = it->second > now;
    // Erased before its age is judged, so a code works at most once, and an expired one is gone
    // after the first try.
    codes_.erase(it);
    if (!fresh) return std::nullopt;
    stored_device d;
    d.hash = sha256_hex(token);
    d.shown.id = d.hash.substr(0, 16);
    d.shown.name = std::string(name.substr(0, 80));
    d.shown.paired = d.shown.last_used = now;
    devices_.push_back(std::move(d));
    // The device then works for this run: the store said at start that it is not kept.
    (void)write_locked();
    return token;
}

// Copies the shown part under the lock, so callers can go through the list freely and do not
// receive the hashes.
std::vector<access_store::device> access_store::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<device> out;
    for (const auto& d : devices_) out.push_back(d.shown);
    return out;
}

// Unlike check(), it leaves the time of last use alone. The main token gives an empty id, as does
// an unknown one.
std::string access_store::device_of(std::string_view given) const {
    if (given.empty()) return {};
    const auto hash = sha256_hex(given);
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (same_token(hash, d.hash)) return d.shown.id;
    return {};
}

bool access_store::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    // Erasing from the list is enough to refuse the device, because check() looks there each time.
    // The main token is not in the list and cannot be removed this way.
    auto n = std::erase_if(devices_, [&](const stored_device& d) { return d.shown.id == id; });
    if (n == 0) return false;
    // Refused from now on in this run, whatever the file says.
    (void)write_locked();
    return true;
}

}  // namespace pelorine::player::web
