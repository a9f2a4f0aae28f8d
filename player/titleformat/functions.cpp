/*
 * Gathers the rows of the per-area function tables into one index sorted by name and answers
 * lookups in it by binary search.
 */
#include "player/titleformat/functions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "player/titleformat/text.h"

namespace pelorine::titleformat::detail {
namespace {

std::vector<const function_def*> all_functions_sorted() {
    std::vector<const function_def*> all;
    for (auto table : {arithmetic_functions(), control_functions(), string_functions(), case_functions(),
                       search_functions(), layout_functions(), path_functions(), meta_functions()})
        for (const function_def& f : table) all.push_back(&f);
    // The tables may list their rows in any order, but a name must be unique across all of them:
    // std::sort does not keep equal names in a fixed order.
    std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return all;
}

}  // namespace

const function_def* find_function(std::string_view name) {
    // Built on the first call, which C++ makes safe between threads, and only read afterwards.
    static const std::vector<const function_def*> all = all_functions_sorted();
    std::string lower(name);
    ascii_lower(lower);
    const auto it = std::lower_bound(all.begin(), all.end(), std::string_view(lower),
                                     [](const function_def* f, std::string_view n) { return f->name < n; });
    return it != all.end() && (*it)->name == lower ? *it : nullptr;
}

}  // namespace pelorine::titleformat::detail
