/*
 * Maps each four-letter code to the layout of its argument and the handler that acts on it. The
 * table is built at compile time and never changes, so lookups need no setup or locking. A row's
 * layout must match what the phone sends, since it decides how many bytes are read before the next
 * code.
 */
#include "protocol/command_table.h"

#include <algorithm>
#include <array>

#include "protocol/command_handlers.h"

namespace pelorine {
namespace {

using enum argument_layout;
namespace c = commands;

// Keep the count equal to the rows: a missing one would be filled with code 0 and a null handler.
// "PLAY" is stored as 0x59414C50, first letter lowest.
constexpr std::array<command_entry, 28> table{{
    {command_code("PLAY"), string, c::play_path},
    {command_code("LADD"), string, c::add_path},
    {command_code("STRT"), none, c::start},
    {command_code("PAUS"), none, c::pause},
    {command_code("STOP"), none, c::stop},
    {command_code("FADE"), none, c::fade},
    {command_code("NEXT"), none, c::next},
    {command_code("PREV"), none, c::previous},
    {command_code("FFWD"), none, c::fast_forward},
    {command_code("RWND"), none, c::rewind},
    {command_code("SEEK"), i32, c::seek},
    {command_code("STEN"), none, c::stop_at_end},
    {command_code("VOLM"), u8, c::volume},
    {command_code("SHFL"), u8_zero_default, c::shuffle},
    {command_code("REPT"), u8_zero_default, c::repeat},
    {command_code("SLCT"), u16, c::select},
    {command_code("RMAL"), none, c::remove_all},
    {command_code("CHCK"), none, c::check},
    {command_code("VERS"), none, c::version},
    {command_code("GVOL"), none, c::get_volume},
    {command_code("PLEN"), none, c::playlist_length},
    {command_code("INFO"), none, c::info},
    {command_code("INF2"), none, c::info_terminated},
    {command_code("DINF"), none, c::details},
    {command_code("PLST"), none, c::playlist},
    {command_code("LIST"), none, c::list},
    {command_code("DLST"), string, c::directory_list},
    {command_code("FINF"), string, c::file_info},
}};

// Compares each pair once; find_command stops at the first match, so a second row with the same
// code would never be reached.
constexpr bool codes_are_unique() {
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j)
            if (table[i].code == table[j].code) return false;
    return true;
}
static_assert(codes_are_unique());

}  // namespace

std::span<const command_entry> command_table() { return table; }

// Row order does not affect the result. The pointer refers to the static table, so it stays valid
// and the caller frees nothing.
const command_entry* find_command(std::uint32_t code) {
    auto it = std::find_if(table.begin(), table.end(), [code](const command_entry& e) { return e.code == code; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace pelorine
