/*
 * Keeps a bounded folder of picture files, so that a picture can be handed over as a path. A file
 * already there at the right size only gets a new modification time; otherwise the bytes are
 * written and the folder is trimmed. That time is the sole record of use, so the order of removal
 * outlasts the process.
 */
#include "player/art/art_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace pelorine::player::art {

namespace fs = std::filesystem;

// A max_files of 0 becomes 1, since trim() never removes the file just written.
art_files::art_files(fs::path folder, std::size_t max_files, std::size_t max_bytes)
    : folder_(std::move(folder)), max_files_(std::max<std::size_t>(max_files, 1)), max_bytes_(max_bytes) {}

fs::path art_files::file_of(const picture& p) {
    std::error_code ec;
    auto file = folder_ / (p.etag + "." + std::string(p.extension()));
    // A file of another size under this name is not reused but written again.
    if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) == p.bytes.size()) {
        // Used again: the last to go.
        fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
        return file;
    }
    fs::create_directories(folder_, ec);
    // Written whole under another name, then renamed: a reader never sees half a picture.
    auto part = file;
    part += ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    std::size_t done = 0;
    while (done < p.bytes.size()) {
        auto n = ::write(fd, p.bytes.data() + done, p.bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close() counts too, as it may report a delayed write error.
    const bool ok = ::close(fd) == 0 && done == p.bytes.size();
    if (!ok || ::rename(part.c_str(), file.c_str()) != 0) {
        ::unlink(part.c_str());
        return {};
    }
    trim(file);
    return file;
}

void art_files::trim(const fs::path& keep) {
    struct entry {
        fs::path path;
        fs::file_time_type used;
        std::uintmax_t size;
    };
    std::vector<entry> files;
    std::error_code ec;
    std::uintmax_t total = 0;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e)) continue;
        entry f{it->path(), it->last_write_time(e), it->file_size(e)};
        if (e) continue;
        total += f.size;
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const entry& a, const entry& b) { return a.used < b.used; });
    std::size_t count = files.size();
    for (const auto& f : files) {
        // With max_bytes_ at 50 and files of 30, 20 and 25 bytes, oldest first, removing the first
        // brings the total from 75 to 45 and the loop stops.
        if (count <= max_files_ && total <= max_bytes_) break;
        if (f.path == keep) continue;
        std::error_code e;
        if (fs::remove(f.path, e)) {
            --count;
            total -= f.size;
        }
    }
}

}  // namespace pelorine::player::art
