/*
 * Carries out playback commands, each as a single call on the player. The handlers share the
 * signature that remote_protocol::process_command() calls on the main thread once it has read the
 * argument, and they send nothing back to the phone. Those without a use for the argument leave it
 * unnamed.
 */
#include "protocol/command_handlers.h"
#include "protocol/remote_protocol.h"

namespace pelorine::commands {
namespace {

/// "FFWD" and "RWND" always move by this much.
constexpr std::int32_t skip_seconds = 5;

/// Only the byte 0x01 switches a playback order on; any other value, or none, switches it off.
bool is_on(const command_argument& a) { return a.number == 1; }

}  // namespace

void start(remote_protocol& p, const command_argument&) { p.player().resume_or_play(); }
void pause(remote_protocol& p, const command_argument&) { p.player().toggle_pause(); }
void stop(remote_protocol& p, const command_argument&) { p.player().stop(); }
void fade(remote_protocol& p, const command_argument&) { p.player().fade_out(); }
// The random setting is read at each command, so a change takes effect from the next one.
void next(remote_protocol& p, const command_argument&) { p.player().next_track(p.random_next()); }
void previous(remote_protocol& p, const command_argument&) { p.player().previous_track(); }
void fast_forward(remote_protocol& p, const command_argument&) { p.player().seek_forward(skip_seconds); }
void rewind(remote_protocol& p, const command_argument&) { p.player().seek_backward(skip_seconds); }
// The number is taken as signed 32 bits: 0xFFFFFFFF reaches the player as -1.
void seek(remote_protocol& p, const command_argument& a) { p.player().seek_to(static_cast<std::int32_t>(a.number)); }
// Only ever switches this on; the command has no value that switches it off.
void stop_at_end(remote_protocol& p, const command_argument&) { p.player().set_stop_at_end(true); }
void volume(remote_protocol& p, const command_argument& a) {
    // Keeps the low 8 bits, so 300 would arrive as 44.
    p.player().set_volume(static_cast<std::uint8_t>(a.number));
}
void shuffle(remote_protocol& p, const command_argument& a) { p.player().set_shuffle(is_on(a)); }
void repeat(remote_protocol& p, const command_argument& a) { p.player().set_repeat(is_on(a)); }

}  // namespace pelorine::commands
