// A run in steady state allocates nothing: fields append straight into the output, and
// functions borrow buffers and variable slots that earlier runs on the thread left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/titleformat/test_item.h"

namespace {
std::atomic<long> allocation_count{0};
}

// Counts every allocation of this test program.
void* operator new(std::size_t n) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace pelorine::titleformat::testing {
namespace {

TEST(TitleformatAllocation, WarmRunsAllocateNothing) {
    const char* scripts[] = {
        "$if2(%artist% - %title%, %_filename_ext%)",
        "[%list_index%. ][%album artist% - ]%title%[ '('%length%')'] %codec% %bitrate%",
        "$puts(a,$caps(%artist%))$padcut($get(a),20,.) $upper($left(%title%,12)) $replace(%album%,Al,A)",
        "$if($strstr(%path%,jazz),$directory(%path%),x) $num(%tracknumber%,3) $meta_sep(artist,', ',' & ')",
    };
    test_item tagged, bare;
    tag_standard(tagged);
    tagged.context.list_index = 7;
    tagged.context.list_total = 120;
    tagged.info.set_length(245);
    std::string out;
    out.reserve(1024);
    for (const char* text : scripts) {
        const auto s = compile(text);
        s->format(tagged.context, out);  // warms this thread's buffers
        s->format(bare.context, out);
        const long before = allocation_count.load();
        for (int i = 0; i < 100; ++i) {
            s->format(tagged.context, out);
            s->format(bare.context, out);
        }
        EXPECT_EQ(allocation_count.load() - before, 0) << text;
    }
}

}  // namespace
}  // namespace pelorine::titleformat::testing
