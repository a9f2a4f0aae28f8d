#include "tests/support/user_rights.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <thread>

namespace test_support {

void with_user_file_rights(const std::function<void()>& f) {
    std::exception_ptr failure;
    // The file-system ids belong to one thread, so the drop never reaches the test's other threads.
    std::thread worker([&] {
        try {
            if (::geteuid() == 0) {
                ::setfsgid(nobody_gid);
                ::setfsuid(nobody_uid);
                // Each call answers the previous value; an invalid one changes nothing and says
                // what holds now.
                if (::setfsuid(static_cast<uid_t>(-1)) != static_cast<int>(nobody_uid) ||
                    ::setfsgid(static_cast<gid_t>(-1)) != static_cast<int>(nobody_gid))
                    throw std::runtime_error("root's file access rights could not be dropped (setfsuid)");
            }
            f();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace test_support
