#pragma once

// UTF-8 forms of the platform calls that components use, on POSIX, and the one place where the
// phone's Windows-style paths ("C:\Music\Jazz\*.*") become native paths and back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace host {

/// An open file descriptor; closes it on destruction.
class unique_fd {
public:
    unique_fd() noexcept = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
    unique_fd& operator=(unique_fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    int release() noexcept {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

/// Native form of a phone path: backslashes become "/", and a trailing "*.*" pattern stands for
/// the directory itself ("/m\Jazz\*.*" -> "/m/Jazz/").
std::string native_path(std::string_view phone_path);
/// Phone form of a native path: "/" becomes a backslash.
std::string phone_path(std::string_view native);

/// A text from outside as it may appear in a console line: control bytes shown as "?", so that it
/// cannot break the line or forge another.
std::string printable(std::string_view text);

/// The prefix of a path that names a device rather than a file: "\\.\" + name.
inline constexpr std::string_view device_prefix = "\\\\.\\";

/// The device that "\\.\" + name stands for: an absolute path as it is; "COMn" (n >= 1) is
/// /dev/ttyS(n-1); any other bare name is looked up under /dev. Names match case-insensitively,
/// component by component, when the exact name does not exist. Empty when nothing matches.
std::string resolve_device(std::string_view name);
/// resolve_device with `dev_root` in place of /dev for bare names and COMn.
std::string resolve_device(std::string_view name, std::string_view dev_root);

/// The path that "\\.\" + name stands for, whether or not it exists now: resolve_device's answer
/// when there is one, else the exact spelling (an absolute path as it is, COMn as /dev/ttyS(n-1),
/// a bare name under /dev). For messages, and for watching the device's folder. Empty for "".
std::string device_path(std::string_view name);

/// Why the last uCreateFile of a device on this thread failed, in the system's words and with a
/// hint where one helps ("/dev/rfcomm0: No such file or directory", "/dev/ttyS0: Permission
/// denied: add yourself to the dialout group"). Empty after a success.
std::string device_open_failure();

/// The user's music folder: XDG_MUSIC_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (or
/// ~/.config/user-dirs.dirs), else ~/Music. Empty when no home folder is known.
std::string user_music_folder();

// Access, share and creation arguments of uCreateFile, with the platform's values.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;

/// UTF-8 CreateFile. A path that begins with "\\.\" opens a device (resolve_device): no controlling
/// terminal, close-on-exec, non-blocking. Other paths (phone or native form) open the file as
/// OPEN_EXISTING. Both open with the access given. Share mode 0 makes the open exclusive (an
/// exclusive advisory lock, and TIOCEXCL on terminals, which the holder clears with TIOCNXCL
/// before it closes); any other share mode takes a shared lock, so that exclusive and shared opens
/// keep each other out. Returns an invalid descriptor on failure, with errno set.
unique_fd uCreateFile(const char* path, std::uint32_t access, std::uint32_t share_mode, void* security,
                      std::uint32_t creation, std::uint32_t flags, int template_file);

/// One directory enumeration, positioned at an entry. Owned by the caller; destroying it ends the
/// enumeration. Owned by one thread.
class uFindFile {
public:
    virtual ~uFindFile() = default;
    /// Moves to the next entry; false when none is left.
    virtual bool find_next() = 0;
    /// The current entry's name, without path (UTF-8 as the file system holds it).
    virtual const char* file_name() const = 0;
    /// Attribute bits; FILE_ATTRIBUTE_DIRECTORY for directories.
    virtual std::uint32_t attributes() const = 0;
    /// Size in bytes; 0 for directories. Links are followed, for this and for the attributes.
    virtual std::uint64_t file_size() const = 0;
    /// For an enumeration of a directory's entries: which directory it lists (device and inode,
    /// with links resolved), from the open directory itself, so no path is looked up again.
    /// False when unknown.
    virtual bool listed_directory(std::uint64_t& device, std::uint64_t& inode) const {
        (void)device;
        (void)inode;
        return false;
    }
};

/// Opens an enumeration of a phone-style pattern: "dir\*.*" lists the directory (its "." and ".."
/// entries may be among the entries); a plain path gives that one entry. Null when the directory
/// cannot be read or nothing matches.
std::unique_ptr<uFindFile> uFindFirstFile(const char* pattern);

/// Appends the upper-case form of the first `length` bytes of text (UTF-8) to out.
void uAddStringUpper(std::string& out, const char* text, std::size_t length);

}  // namespace host
