// The phone-path conversion of host/, for the media tests while host/ does not define it yet.

#include <string>
#include <string_view>

#include "host/helpers.h"

namespace host {

std::string native_path(std::string_view phone_path) {
    std::string out(phone_path);
    for (auto& c : out)
        if (c == '\\') c = '/';
    if (out.size() >= 3 && out.ends_with("*.*")) out.resize(out.size() - 3);
    return out;
}

}  // namespace host
