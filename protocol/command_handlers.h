/*
 * Declares one free function for each row of the command table, all with the signature of
 * command_handler, so that the table can hold them as plain function pointers. A handler gets its
 * argument already decoded: integer layouts fill `number`, the string layout fills `text`, and the
 * row's layout decides which of the two means anything.
 */
#pragma once

// The handlers of the command table, grouped by area. Each runs on the main thread inside
// process_command, after the arguments its row describes have been read.

#include "protocol/command_table.h"

namespace pelorine::commands {

// Playback (playback_commands.cpp)
void start(remote_protocol& p, const command_argument& a);
void pause(remote_protocol& p, const command_argument& a);
void stop(remote_protocol& p, const command_argument& a);
void fade(remote_protocol& p, const command_argument& a);
void next(remote_protocol& p, const command_argument& a);
void previous(remote_protocol& p, const command_argument& a);
void fast_forward(remote_protocol& p, const command_argument& a);
void rewind(remote_protocol& p, const command_argument& a);
// `number` carries the bits of a signed value: FF FF FF FF arrives as 4294967295 and stands for -1
// once cast to a signed 32-bit integer.
void seek(remote_protocol& p, const command_argument& a);
void stop_at_end(remote_protocol& p, const command_argument& a);
void volume(remote_protocol& p, const command_argument& a);
// A byte that does not arrive reads as 0, so this still runs, unlike volume, which is dropped.
void shuffle(remote_protocol& p, const command_argument& a);
void repeat(remote_protocol& p, const command_argument& a);

// Playlist (playlist_commands.cpp)
void play_path(remote_protocol& p, const command_argument& a);
void add_path(remote_protocol& p, const command_argument& a);
// Two big-endian bytes: 01 02 arrives as 258.
void select(remote_protocol& p, const command_argument& a);
void remove_all(remote_protocol& p, const command_argument& a);
void playlist(remote_protocol& p, const command_argument& a);
void playlist_length(remote_protocol& p, const command_argument& a);

// Queries (query_commands.cpp)
void check(remote_protocol& p, const command_argument& a);
void version(remote_protocol& p, const command_argument& a);
void get_volume(remote_protocol& p, const command_argument& a);
void info(remote_protocol& p, const command_argument& a);
void info_terminated(remote_protocol& p, const command_argument& a);
void details(remote_protocol& p, const command_argument& a);

// Browsing (browsing_commands.cpp)
void list(remote_protocol& p, const command_argument& a);
// A path outside the music folders still gets a reply, with no records in it.
void directory_list(remote_protocol& p, const command_argument& a);
void file_info(remote_protocol& p, const command_argument& a);

}  // namespace pelorine::commands
