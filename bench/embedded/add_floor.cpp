// The floor of an add for bench/run: the tag reads an add makes (the player's own reader, the
// same threads) and one SQLite transaction that stores the items, each timed on its own, again and
// again in one process so that no process start is inside a figure.
// Usage: add_floor LIST DB. LIST holds one path a line (a path may repeat, as in an .m3u naming one
// file many times: it is read once, as the player reads it). For each line read on standard input
// it prints "TAGS_S SQLITE_S", the seconds of the reads and of the transaction.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "player/embedded/track_info.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIST DB\n", argv[0]);
        return 2;
    }
    std::vector<std::string> paths;
    {
        std::ifstream list(argv[1]);
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) paths.push_back(line);
    }
    std::unordered_map<std::string, std::size_t> first_of;
    std::vector<std::string> distinct;
    std::vector<std::size_t> slot;
    for (const auto& p : paths) {
        auto [it, fresh] = first_of.try_emplace(p, distinct.size());
        if (fresh) distinct.push_back(p);
        slot.push_back(it->second);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[2], &db) != SQLITE_OK ||
        !exec(db,
              "CREATE TABLE IF NOT EXISTS items(playlist_id INTEGER, position INTEGER, location TEXT, "
              "subsong INTEGER, info BLOB)")) {
        std::fprintf(stderr, "add_floor: cannot use the database %s\n", argv[2]);
        return 1;
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
    for (std::string go; std::getline(std::cin, go);) {
        auto start = std::chrono::steady_clock::now();
        auto infos = pelorine::player::read_track_infos(distinct);
        double tags_s = seconds_since(start);
        std::vector<std::vector<std::uint8_t>> stored;
        stored.reserve(infos.size());
        for (const auto& i : infos) stored.push_back(pelorine::player::serialize_track_info(i));
        start = std::chrono::steady_clock::now();
        exec(db, "BEGIN");
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string location = "file://" + paths[i];
            const auto& info = stored[slot[i]];
            sqlite3_bind_int64(insert, 1, 1);
            sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i));
            sqlite3_bind_text(insert, 3, location.data(), static_cast<int>(location.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 4, 0);
            sqlite3_bind_blob(insert, 5, info.data(), static_cast<int>(info.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        exec(db, "COMMIT");
        double sqlite_s = seconds_since(start);
        exec(db, "DELETE FROM items");
        std::printf("%.6f %.6f\n", tags_s, sqlite_s);
        std::fflush(stdout);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return 0;
}
