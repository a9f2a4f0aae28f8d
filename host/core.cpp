/*
 * Holds the module's pointer to its host and forwards console, thread, window and metadata-lock
 * calls through it. Each call loads the pointer afresh and has a harmless result while it is null.
 */
#include "host/core.h"

#include <atomic>

namespace host {
namespace {
std::atomic<host_api*> g_api{nullptr};
}

// Acquire pairs with the release in set_api, so a thread that sees the pointer also sees what was
// written before it was published.
host_api* api() noexcept { return g_api.load(std::memory_order_acquire); }
void set_api(host_api* a) noexcept { g_api.store(a, std::memory_order_release); }

namespace console {
void print(std::string_view line) {
    if (auto h = api()) h->console_print(line);
}
void error(std::string_view line) {
    if (auto h = api()) h->console_error(line);
}
}  // namespace console

namespace core_api {
bool is_main_thread() {
    auto h = api();
    return h && h->is_main_thread();
}
HWND get_main_window() {
    auto h = api();
    return h ? h->main_window() : nullptr;
}
}  // namespace core_api

in_metadb_sync::in_metadb_sync() {
    if (auto h = api()) h->metadb_lock();
}
in_metadb_sync::~in_metadb_sync() {
    if (auto h = api()) h->metadb_unlock();
}

}  // namespace host
