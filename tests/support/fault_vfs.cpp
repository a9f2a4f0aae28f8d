// A SQLite file system that refuses writes on request, preloaded into a real `pelorine` (with
// LD_PRELOAD) by the tests of a full or failing disk. It becomes the default file system and
// passes everything to the one it replaces, except that while the file named by
// $FAULT_VFS_CONTROL holds "full" every write and growth of a file fails with SQLITE_FULL (a disk
// without room), and while it holds "eio" with SQLITE_IOERR_WRITE (a disk that fails). Anything
// else, or no such file, lets writes through: a test frees the disk again by emptying the file.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs fault_vfs;
sqlite3_io_methods fault_methods;

/// The file as SQLite holds it: our methods, then the base file system's own file.
struct fault_file {
    sqlite3_file head;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

fault_file* as_fault(sqlite3_file* f) { return reinterpret_cast<fault_file*>(f); }

/// SQLITE_OK, or the failure the control file asks for. Read at each call: it is small and rare.
int injected() {
    const char* control = std::getenv("FAULT_VFS_CONTROL");
    if (!control) return SQLITE_OK;
    int fd = ::open(control, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SQLITE_OK;
    char text[8] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n >= 4 && std::strncmp(text, "full", 4) == 0) return SQLITE_FULL;
    if (n >= 3 && std::strncmp(text, "eio", 3) == 0) return SQLITE_IOERR_WRITE;
    return SQLITE_OK;
}

int f_close(sqlite3_file* f) {
    auto* r = as_fault(f)->real();
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int f_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xRead(r, buf, n, at);
}
int f_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    if (int rc = injected()) return rc;
    auto* r = as_fault(f)->real();
    return r->pMethods->xWrite(r, buf, n, at);
}
int f_truncate(sqlite3_file* f, sqlite3_int64 size) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xTruncate(r, size);
}
int f_sync(sqlite3_file* f, int flags) {
    if (int rc = injected(); rc == SQLITE_IOERR_WRITE) return SQLITE_IOERR_FSYNC;
    auto* r = as_fault(f)->real();
    return r->pMethods->xSync(r, flags);
}
int f_size(sqlite3_file* f, sqlite3_int64* size) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xFileSize(r, size);
}
int f_lock(sqlite3_file* f, int level) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xLock(r, level);
}
int f_unlock(sqlite3_file* f, int level) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xUnlock(r, level);
}
int f_check_lock(sqlite3_file* f, int* out) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xCheckReservedLock(r, out);
}
int f_control(sqlite3_file* f, int op, void* arg) {
    // Growing a file ahead of its writes is a write too.
    if (op == SQLITE_FCNTL_SIZE_HINT)
        if (int rc = injected()) return rc;
    auto* r = as_fault(f)->real();
    return r->pMethods->xFileControl(r, op, arg);
}
int f_sector(sqlite3_file* f) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xSectorSize(r);
}
int f_device(sqlite3_file* f) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xDeviceCharacteristics(r);
}
int f_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xShmMap(r, page, size, extend, out);
}
int f_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xShmLock(r, offset, n, flags);
}
void f_shm_barrier(sqlite3_file* f) {
    auto* r = as_fault(f)->real();
    r->pMethods->xShmBarrier(r);
}
int f_shm_unmap(sqlite3_file* f, int remove) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xShmUnmap(r, remove);
}
int f_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xFetch(r, at, n, out);
}
int f_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
    auto* r = as_fault(f)->real();
    return r->pMethods->xUnfetch(r, at, p);
}

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* ff = as_fault(f);
    ff->head.pMethods = nullptr;
    int rc = base_vfs->xOpen(base_vfs, name, ff->real(), flags, out_flags);
    // A file that failed to open may still need closing; ours forwards that too.
    if (ff->real()->pMethods) ff->head.pMethods = &fault_methods;
    return rc;
}

[[gnu::constructor]] void install() {
    base_vfs = sqlite3_vfs_find(nullptr);
    if (!base_vfs) return;
    fault_vfs = *base_vfs;
    fault_vfs.zName = "fault";
    fault_vfs.szOsFile = static_cast<int>(sizeof(fault_file)) + base_vfs->szOsFile;
    fault_vfs.pNext = nullptr;
    fault_vfs.xOpen = v_open;
    fault_methods =
        sqlite3_io_methods{3,          f_close,       f_read,       f_write,   f_truncate, f_sync,   f_size,
                           f_lock,     f_unlock,      f_check_lock, f_control, f_sector,   f_device, f_shm_map,
                           f_shm_lock, f_shm_barrier, f_shm_unmap,  f_fetch,   f_unfetch};
    sqlite3_vfs_register(&fault_vfs, 1);
}

}  // namespace
