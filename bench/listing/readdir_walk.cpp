// The floor of a listing's walk: every directory of a tree opened and read once with readdir,
// depth first, nothing kept but a count. Usage: readdir_walk DIR (prints the entries seen).

#include <dirent.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::vector<std::string> pending{argv[1]};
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
    std::printf("%lu\n", entries);
    return entries > 0 ? 0 : 1;
}
