#pragma once

// File access as an unprivileged user, for the cases that root would pass whatever the rights say
// (a port outside the user's group, a folder that may not be read).

#include <sys/types.h>

#include <functional>

namespace test_support {

/// The user and group "nobody".
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

/// Runs f on a thread of its own, with the file access rights of an unprivileged user: run as
/// root, that thread's file-system user and group become nobody's (setfsuid, setfsgid), which also
/// takes away root's right to pass every access check; run as anyone else, the caller's own. The
/// folders on the way to what f opens must be open to others. Throws when root's rights cannot be
/// dropped; f's own exceptions are passed on.
void with_user_file_rights(const std::function<void()>& f);

}  // namespace test_support
