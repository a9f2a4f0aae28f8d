/*
 * Carries out playlist commands, either as a call on the player or through a reply builder of
 * remote_protocol.
 */
#include "protocol/command_handlers.h"
#include "protocol/remote_protocol.h"

namespace pelorine::commands {

// The path check comes first and logs a refusal itself, so a rejected path ends here without
// reaching the player.
void play_path(remote_protocol& p, const command_argument& a) {
    if (p.accept_phone_path(a.text)) p.player().play_file(a.text);
}
void add_path(remote_protocol& p, const command_argument& a) {
    if (p.accept_phone_path(a.text)) p.player().add_file(a.text);
}
void select(remote_protocol& p, const command_argument& a) { p.player().play_item(a.number); }
void remove_all(remote_protocol& p, const command_argument&) { p.player().clear_playlist(); }
void playlist(remote_protocol& p, const command_argument&) { p.send_playlist(); }
void playlist_length(remote_protocol& p, const command_argument&) { p.send_playlist_length(); }

}  // namespace pelorine::commands
