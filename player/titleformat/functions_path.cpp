// Parts of a path given as text. Both '/' and '\' separate, so Windows-style paths work too.

#include "player/titleformat/functions.h"
#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

// The name of the folder n levels above the file: 1 is the folder that holds it.
bool directory(const call_args& args, std::string& out) {
    arg_value p(args, 0);
    std::int64_t levels = 1;
    if (args.size() > 1) levels = arg_value(args, 1).number();
    if (levels < 1) return false;
    std::string_view folder = parent_of(p.text());
    for (; levels > 1 && !folder.empty(); --levels) folder = parent_of(folder);
    out += file_name_of(folder);
    return p.truth();
}

bool directory_path(const call_args& args, std::string& out) {
    arg_value p(args, 0);
    out += parent_of(p.text());
    return p.truth();
}

bool ext(const call_args& args, std::string& out) {
    arg_value p(args, 0);
    out += extension_of(file_name_of(p.text()));
    return p.truth();
}

bool filename(const call_args& args, std::string& out) {
    arg_value p(args, 0);
    out += stem_of(file_name_of(p.text()));
    return p.truth();
}

constexpr function_def table[] = {
    {"directory", 1, 2, directory},
    {"directory_path", 1, 1, directory_path},
    {"ext", 1, 1, ext},
    {"filename", 1, 1, filename},
};

}  // namespace

std::span<const function_def> path_functions() { return table; }

}  // namespace pelorine::titleformat::detail
