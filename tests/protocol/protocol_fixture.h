#pragma once

// The protocol engine over an in-memory link and a recording control, with the calling thread as
// the host's main thread, and a reader loop that takes command codes from the link as the real
// reader thread does.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/remote_protocol.h"
#include "tests/fakes/fake_host.h"
#include "tests/fakes/memory_connection.h"
#include "tests/fakes/recording_control.h"

namespace protocol_test {

using fakes::bytes;
using fakes::bytes_of;
using fakes::code_of;
using fakes::hex;
using test_support::cat;

/// A folder that the path checks accept; it need not exist for commands that only check paths.
inline constexpr const char* music_root = "/m/Music";

struct protocol_fixture {
    fakes::fake_host host;
    fakes::recording_control player;
    /// Owned by the protocol.
    fakes::memory_connection* link = nullptr;
    pelorine::remote_protocol protocol{make_link(), player};

    protocol_fixture() { protocol.set_music_directory(music_root); }

    /// Reads four-byte codes from the link and runs each, as the reader thread does, until the link
    /// has nothing left; a short code read is dropped. Then waits for a listing worker.
    void run() {
        for (;;) {
            std::uint8_t b[4] = {};
            const std::int32_t n = link->read(b, 4);
            if (n == 0) break;
            if (n != 4) continue;
            protocol.process_command(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
        }
        protocol.set_active(false);
    }

    void run(const bytes& input) {
        link->feed(input);
        run();
    }

    std::string hex_output() const { return hex(link->output()); }

private:
    std::unique_ptr<pelorine::connection> make_link() {
        auto owned = std::make_unique<fakes::memory_connection>();
        link = owned.get();
        return owned;
    }
};

}  // namespace protocol_test
