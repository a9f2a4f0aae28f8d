/*
 * Answers the phone's queries by passing each to a reply builder of remote_protocol, which gathers
 * the values and writes under the link lock. The argument is ignored throughout.
 */
#include "protocol/command_handlers.h"
#include "protocol/remote_protocol.h"

namespace pelorine::commands {

void check(remote_protocol& p, const command_argument&) { p.send_check(); }
void version(remote_protocol& p, const command_argument&) { p.send_version(); }
void get_volume(remote_protocol& p, const command_argument&) { p.send_volume(); }
void info(remote_protocol& p, const command_argument&) { p.send_song_info(); }
void info_terminated(remote_protocol& p, const command_argument&) { p.send_song_info2(); }
void details(remote_protocol& p, const command_argument&) { p.send_detailed_info(); }

}  // namespace pelorine::commands
