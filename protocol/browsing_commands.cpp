/*
 * Forwards the three browsing commands to the protocol object, passing on the text argument where
 * the handler needs it.
 */
#include "protocol/command_handlers.h"
#include "protocol/remote_protocol.h"

namespace pelorine::commands {

void list(remote_protocol& p, const command_argument&) { p.start_listing_worker(); }
void directory_list(remote_protocol& p, const command_argument& a) { p.send_directory_listing(a.text); }
void file_info(remote_protocol& p, const command_argument& a) { p.send_file_info(a.text); }

}  // namespace pelorine::commands
