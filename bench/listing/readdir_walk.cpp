// The floor of a listing's walk: every directory of a tree opened and read once with readdir,
// depth first, nothing kept but a count. Usage: readdir_walk DIR (prints the entries seen), or
// readdir_walk --serve DIR: one walk per line read on standard input, each answered with
// "ENTRIES SECONDS", timed inside the process so that no process start is in the figure.

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

unsigned long walk(const char* root) {
    std::vector<std::string> pending{root};
    unsigned long entries = 0;
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            ++entries;
            if (e->d_type == DT_DIR) pending.push_back(dir + "/" + e->d_name);
        }
        ::closedir(d);
    }
    return entries;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
        for (std::string go; std::getline(std::cin, go);) {
            auto start = std::chrono::steady_clock::now();
            unsigned long entries = walk(argv[2]);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%lu %.6f\n", entries, s);
            std::fflush(stdout);
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--serve] DIR\n", argv[0]);
        return 2;
    }
    unsigned long entries = walk(argv[1]);
    std::printf("%lu\n", entries);
    return entries > 0 ? 0 : 1;
}
