// The link's time-outs on a virtual clock: when a read or a write ends, and how, for the cases the
// phone can make (silence, a pause, a trickle, a string that never comes, a hang-up, a failure, a
// peer that stops reading, a wake-up, a device node removed). No real time passes.

#include <gtest/gtest.h>

#include <functional>

#include "link/timed_io.h"
#include "tests/fakes/virtual_port.h"

namespace {

using fakes::virtual_port;
using ms = std::chrono::milliseconds;
using pelorine::io_end;

struct timing_case {
    const char* name;
    std::uint32_t length;
    std::function<void(virtual_port&)> script;
    std::uint32_t count;
    io_end end;
    /// When the transfer ended, on the virtual clock.
    ms ended_at;
    /// How long a read's first byte may take: the default, or the byte gap for an argument.
    int first_byte_ms = pelorine::read_first_byte_ms;
};

void PrintTo(const timing_case& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> n_bytes(std::size_t n) { return std::vector<std::uint8_t>(n, 'x'); }

/// A byte every `every` from `first` on, n of them.
void trickle(virtual_port& p, ms first, ms every, int n) {
    for (int i = 0; i < n; ++i) p.arrive(first + every * i, {'t'});
}

class read_timing : public ::testing::TestWithParam<timing_case> {};

TEST_P(read_timing, EndsWhenAndHowTheRulesSay) {
    const auto& c = GetParam();
    virtual_port port;
    c.script(port);
    std::vector<std::uint8_t> buf(c.length);
    auto r = pelorine::timed_read(port, buf.data(), c.length, c.first_byte_ms);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(port.elapsed(), c.ended_at);
    EXPECT_LT(port.waits(), 100u + 2u * c.length) << "the read spins";
}

INSTANTIATE_TEST_SUITE_P(
    cases, read_timing,
    ::testing::Values(
        timing_case{"silent_code", 4, [](virtual_port&) {}, 0, io_end::timed_out, ms(240)},
        timing_case{"whole_code", 4,
                    [](virtual_port& p) {
                        p.arrive(ms(10), {'C', 'H', 'C', 'K'});
                    },
                    4, io_end::complete, ms(10)},
        timing_case{"gap_after_two_bytes", 4,
                    [](virtual_port& p) {
                        p.arrive(ms(30), {'C', 'H'});
                    },
                    2, io_end::timed_out, ms(130)},
        // A string whose body never comes: the first-byte bound, not 200 + 10 x 65535 ms.
        timing_case{"body_that_never_comes", 65535, [](virtual_port&) {}, 0, io_end::timed_out, ms(1000)},
        // A command's argument that never comes holds the main thread for no more than a gap;
        // one that comes within it is read whole.
        timing_case{"argument_that_never_comes", 65535, [](virtual_port&) {}, 0, io_end::timed_out, ms(100),
                    pelorine::read_gap_ms},
        timing_case{"argument_within_the_gap", 2,
                    [](virtual_port& p) {
                        p.arrive(ms(60), {0xFF, 0xFF});
                    },
                    2, io_end::complete, ms(60), pelorine::read_gap_ms},
        // A body that starts late but in time, then keeps its gaps short: the total bound holds.
        timing_case{"trickle_within_the_gap", 300, [](virtual_port& p) { trickle(p, ms(900), ms(90), 1000); },
                    static_cast<std::uint32_t>((3200 - 900) / 90 + 1), io_end::timed_out, ms(3200)},
        // A reader held off the processor past the gap, on a busy machine, while the bytes kept
        // coming every 20 ms: they still count, and the total bound ends the read (not the gap
        // that only the reader's lateness made).
        timing_case{"reader_held_past_the_gap", 200,
                    [](virtual_port& p) {
                        trickle(p, ms(0), ms(20), 1000);
                        p.hold_reader_after_read(ms(500), ms(150));
                    },
                    111, io_end::timed_out, ms(2200)},
        timing_case{"short_body_keeps_its_own_total", 10, [](virtual_port&) {}, 0, io_end::timed_out, ms(300)},
        timing_case{"hang_up_after_bytes", 4,
                    [](virtual_port& p) {
                        p.arrive(ms(5), {'P', 'L'});
                        p.hang_up(ms(20));
                    },
                    2, io_end::hung_up, ms(20)},
        timing_case{"hang_up_while_idle", 4, [](virtual_port& p) { p.hang_up(ms(50)); }, 0, io_end::hung_up, ms(50)},
        timing_case{"device_error", 4, [](virtual_port& p) { p.fail(ms(70), EIO); }, 0, io_end::hung_up, ms(70)},
        timing_case{"connection_reset", 4, [](virtual_port& p) { p.fail(ms(0), ECONNRESET); }, 0, io_end::hung_up,
                    ms(0)},
        timing_case{"woken", 65535,
                    [](virtual_port& p) {
                        p.arrive(ms(10), {'a'});
                        p.wake(ms(60));
                    },
                    1, io_end::woken, ms(60)},
        timing_case{"node_removed", 4, [](virtual_port& p) { p.vanish(ms(100)); }, 0, io_end::hung_up, ms(240)}),
    [](const auto& info) { return std::string(info.param.name); });

class write_timing : public ::testing::TestWithParam<timing_case> {};

TEST_P(write_timing, EndsWhenAndHowTheRulesSay) {
    const auto& c = GetParam();
    virtual_port port;
    c.script(port);
    auto data = n_bytes(c.length);
    auto r = pelorine::timed_write(port, data.data(), c.length);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(port.elapsed(), c.ended_at);
    EXPECT_LT(port.waits(), 100u + 2u * c.length) << "the write spins";
}

INSTANTIATE_TEST_SUITE_P(
    cases, write_timing,
    ::testing::Values(
        timing_case{"room_for_all", 9, [](virtual_port& p) { p.take(ms(0), 9); }, 9, io_end::complete, ms(0)},
        timing_case{"small_write_to_a_full_link", 10, [](virtual_port&) {}, 0, io_end::timed_out, ms(600)},
        // A big reply to a phone that stopped reading: the stall bound, not 500 + 10 x n ms.
        timing_case{"big_write_to_a_stalled_peer", 680000,
                    [](virtual_port& p) {
                        p.take(ms(0), 4096);
                        p.take(ms(500), 4096);
                    },
                    8192, io_end::timed_out, ms(2500)},
        // A slow but steady reader keeps a big write going past the stall bound.
        timing_case{"slow_steady_reader", 100000,
                    [](virtual_port& p) {
                        for (int i = 0; i < 100; ++i) p.take(ms(1500 * i), 1000);
                    },
                    100000, io_end::complete, ms(1500 * 99)},
        timing_case{"peer_gone", 10, [](virtual_port& p) { p.hang_up(ms(0)); }, 0, io_end::hung_up, ms(0)},
        timing_case{"peer_leaves_midway", 10000,
                    [](virtual_port& p) {
                        p.take(ms(0), 100);
                        p.hang_up(ms(30));
                    },
                    100, io_end::hung_up, ms(30)},
        timing_case{"woken_while_waiting_for_room", 100000, [](virtual_port& p) { p.wake(ms(40)); }, 0, io_end::woken,
                    ms(40)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
