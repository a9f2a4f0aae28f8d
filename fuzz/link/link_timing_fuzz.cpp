// The link's time-out logic under a fuzzed script on a virtual clock: bytes arriving at any
// moments, a peer that takes bytes at any pace, hang-ups, failures, wake-ups and removed device
// nodes. Every read and write must end within its bounds, move no more than asked, and never spin.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/timed_io.h"
#include "tests/fakes/virtual_port.h"

namespace {

using ms = std::chrono::milliseconds;

/// Reads the script: a length, then steps of (kind, delay) with their data.
class script_reader {
public:
    script_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return pos_ < size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    script_reader in(data, size);
    const bool writing = in.byte() & 1;
    const std::uint32_t length = in.u16();
    fakes::virtual_port port;
    ms at{0};
    std::size_t steps = 0;
    while (in.more() && steps < 4096) {
        ++steps;
        const std::uint8_t kind = in.byte();
        at += ms(in.u16() % 3000);
        switch (kind % 8) {
            case 0:
            case 1:
            case 2: {
                std::vector<std::uint8_t> bytes(1 + in.byte() % 64, 'b');
                port.arrive(at, bytes);
                break;
            }
            case 3:
            case 4:
                port.take(at, 1 + in.byte() * 16u);
                break;
            case 5:
                port.hang_up(at);
                break;
            case 6:
                port.wake(at);
                break;
            case 7:
                if (in.byte() & 1)
                    port.vanish(at);
                else
                    port.fail(at, (in.byte() & 1) ? EIO : ECONNRESET);
                break;
        }
    }

    std::vector<std::uint8_t> buffer(length ? length : 1, 'w');
    const auto r = writing ? pelorine::timed_write(port, buffer.data(), length)
                           : pelorine::timed_read(port, buffer.data(), length);
    const auto took = port.elapsed().count();
    check(r.count <= length);
    check(r.end != pelorine::io_end::complete || r.count == length);
    check(port.waits() <= 64 + 4 * (steps + length));
    if (writing) {
        check(took <= pelorine::write_total_base_ms + std::int64_t{pelorine::write_total_per_byte_ms} * length);
        // A peer that took nothing for the stall bound ends the write.
        check(r.end == pelorine::io_end::complete || took - port.last_transfer().count() <= pelorine::write_stall_ms);
    } else if (length > 0) {
        check(took <= pelorine::read_total_base_ms + std::int64_t{pelorine::read_total_per_byte_ms} * length);
        if (r.count == 0) check(took <= pelorine::read_first_byte_ms);
        if (r.count > 0 && r.end == pelorine::io_end::timed_out)
            check(took - port.last_transfer().count() <= pelorine::read_gap_ms ||
                  took == pelorine::read_total_base_ms + std::int64_t{pelorine::read_total_per_byte_ms} * length);
    }
    return 0;
}
