// The phone's side of the protocol: the bytes of every command, where each reply ends and what it
// says, and the pelorine-phone program itself against a real pseudo-terminal, the test playing
// the PC.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/phone/phone_commands.h"
#include "tools/phone/phone_link.h"
#include "tools/phone/phone_options.h"
#include "tools/phone/phone_replies.h"

// Handed to posix_spawn below so that the program under test inherits the environment of the test.
extern char** environ;

namespace {

using bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Takes the text's bytes without a terminator. A literal converted to string_view ends at its
// first zero byte, so zero bytes are added through cat with a braced list.
bytes b(std::string_view text) { return bytes(text.begin(), text.end()); }
// The first argument is a copy that is extended and returned, which lets calls nest into one long
// message.
bytes cat(bytes a, const bytes& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

struct encode_case {
    const char* word;
    const char* argument;
    bytes expected;
};

// A request is a four-letter code followed by its argument. Text carries a two-byte length, high
// byte first: "/m\a b.wav" is 10 bytes, hence 00 0A. A seek takes four bytes in two's complement,
// so -2 is FF FF FF FE, and a select takes two, so 256 is 01 00. An empty argument is legal for
// finf, which then sends length zero.
TEST(phone_commands, EncodesEveryCommandWithItsArgument) {
    const std::vector<encode_case> cases{
        {"play", "/m\\a b.wav", cat(b("PLAY"), cat({0x00, 0x0A}, b("/m\\a b.wav")))},
        {"add", "/m\\x", cat(b("LADD"), cat({0x00, 0x04}, b("/m\\x")))},
        {"start", "", b("STRT")},
        {"pause", "", b("PAUS")},
        {"stop", "", b("STOP")},
        {"fade", "", b("FADE")},
        {"next", "", b("NEXT")},
        {"prev", "", b("PREV")},
        {"ffwd", "", b("FFWD")},
        {"rwnd", "", b("RWND")},
        {"seek", "300", cat(b("SEEK"), {0x00, 0x00, 0x01, 0x2C})},
        {"seek", "-2", cat(b("SEEK"), {0xFF, 0xFF, 0xFF, 0xFE})},
        {"sten", "", b("STEN")},
        {"volume", "200", cat(b("VOLM"), {200})},
        {"shuffle", "on", cat(b("SHFL"), {0x01})},
        {"shuffle", "off", cat(b("SHFL"), {0x00})},
        {"repeat", "2", cat(b("REPT"), {0x02})},
        {"select", "256", cat(b("SLCT"), {0x01, 0x00})},
        {"clear", "", b("RMAL")},
        {"check", "", b("CHCK")},
        {"version", "", b("VERS")},
        {"getvolume", "", b("GVOL")},
        {"plen", "", b("PLEN")},
        {"info", "", b("INFO")},
        {"info2", "", b("INF2")},
        {"details", "", b("DINF")},
        {"plst", "", b("PLST")},
        {"list", "", b("LIST")},
        {"dlst", "/m", cat(b("DLST"), cat({0x00, 0x02}, b("/m")))},
        {"finf", "", cat(b("FINF"), {0x00, 0x00})},
        // The codes work as names, in any letter case; UTF-8 counts bytes.
        {"VOLM", "0", cat(b("VOLM"), {0x00})},
        {"slct", "0", cat(b("SLCT"), {0x00, 0x00})},
        {"play", "Bj\xC3\xB6rk", cat(b("PLAY"), cat({0x00, 0x06}, b("Bj\xC3\xB6rk")))},
    };
    // Rows that reach the same command by another name collapse in this set. Its size is compared
    // with the command table as well, so adding a command to the table fails the test until it
    // gets a row and both counts are raised.
    std::set<std::string> codes;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.argument);
        auto spec = phone::find_command(c.word);
        ASSERT_NE(spec, nullptr);
        std::string error;
        auto got = phone::encode_command(*spec, c.argument, error);
        ASSERT_TRUE(got) << error;
        EXPECT_EQ(*got, c.expected);
        codes.insert(std::string(spec->code));
    }
    EXPECT_EQ(codes.size(), 28u) << "every command once";
    EXPECT_EQ(phone::commands().size(), 28u);
}

// Several values lie one past their limit: 256 for one byte, 65536 for two, 2147483648 for a
// signed four-byte number, and a text of 65536 bytes for a two-byte length. Others lack a needed
// argument, or give one to a command that takes none.
TEST(phone_commands, RefusesArgumentsThatDoNotFit) {
    const std::vector<std::pair<const char*, std::string>> cases{
        {"volume", "256"},
        {"volume", "-1"},
        {"volume", ""},
        {"volume", "loud"},
        {"select", "65536"},
        {"seek", "2147483648"},
        {"seek", "1.5"},
        {"shuffle", "yes"},
        {"repeat", "300"},
        {"play", ""},
        {"dlst", ""},
        {"info", "x"},
        {"play", std::string(65536, 'x')},
    };
    for (const auto& [word, argument] : cases) {
        // Cut to 20 characters so that the 65536-byte argument does not flood the trace.
        SCOPED_TRACE(std::string(word) + " " + argument.substr(0, 20));
        std::string error;
        // The lookup result is dereferenced unchecked, so each word in the table above has to be a
        // known command.
        EXPECT_FALSE(phone::encode_command(*phone::find_command(word), argument, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(phone::find_command("bogus"), nullptr);
}

struct decode_case {
    const char* name;
    phone::reply_kind kind;
    bytes reply;
    std::string text;
};

// Builds an INFOACK reply: state, length and position as four bytes each with the high byte first,
// then shuffle, repeat and the title. A length of 245 is written 00 00 00 F5. No terminator is
// added; info2 rows append their zero byte themselves.
bytes info_bytes(std::uint8_t state, std::uint32_t length, std::uint32_t position, std::uint8_t shuffle,
                 std::uint8_t repeat, std::string_view title) {
    bytes out = b("INFOACK");
    out.push_back(state);
    for (auto v : {length, position})
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    out.push_back(shuffle);
    out.push_back(repeat);
    return cat(out, b(title));
}

// The listing of a music folder "H:\mp3" holding a.mp3 and Sub, which holds x.mp3.
const bytes mp3_listing = cat(
    b("LISTACK"),
    cat(b("\x01H:\\mp3"), cat({0}, cat(b("\x12"
                                         "a.mp3"),
                                       cat({0}, cat(b("\x41Sub"), cat({0}, cat(b("\x22x.mp3"), {0, 0xFF, 0x00}))))))));

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

class decode_test : public ::testing::TestWithParam<decode_case> {};

TEST_P(decode_test, FramesAndDescribesTheReply) {
    const auto& c = GetParam();
    // The title of an info reply runs to the end without a terminator, so silence on the line is
    // what ends it. The other kinds show their end in their bytes.
    EXPECT_EQ(phone::check_frame(c.kind, c.reply), c.kind == phone::reply_kind::info
                                                       ? phone::frame_status::complete_when_quiet
                                                       : phone::frame_status::complete);
    // Byte by byte, as a slow link delivers it: the same end is found.
    phone::reply_framer framer(c.kind);
    // feed returns how many bytes it took. A 0 here would mean that the framer saw the end too
    // early.
    for (auto byte : c.reply) ASSERT_EQ(framer.feed(bytes{byte}), 1u);
    EXPECT_EQ(framer.bytes(), c.reply);
    EXPECT_EQ(phone::describe_reply(c.kind, c.reply), c.text);
}

using k = phone::reply_kind;
// Numbers are sent high byte first: 01 40 is 320 kbps, 05 39 is 1337 and 00 2D C6 C0 is 3000000
// bytes. Version bytes 01 49 read as 1 and 73, giving 1.73. Times gain an hour part when needed:
// 65536 s is 18:12:16, while 245 s is 4:05. In a playlist a two-byte playing index comes first,
// with FF FF for none, then entries each ended by 0A, then four zero bytes.
INSTANTIATE_TEST_SUITE_P(
    replies, decode_test,
    ::testing::Values(
        decode_case{"check", k::check, b("Y"), "link ok: Y\n"},
        decode_case{"version", k::version, cat(b("VERSACK"), {0x01, 0x49}), "version: 1.73\n"},
        decode_case{"volume", k::volume, cat(b("GVOLACK"), {0xFF}), "volume: 255\n"},
        decode_case{"length", k::length, {0x01, 0x2C}, "playlist length: 300\n"},
        decode_case{"info", k::info, info_bytes(1, 245, 61, 0, 1, "ab"),
                    "state: playing\nlength: 4:05\nposition: 1:01\nshuffle: off\nrepeat: on\ntitle: ab\n"},
        decode_case{"info_paused_long", k::info, info_bytes(3, 65536, 3661, 1, 0, "B\xC3\xB6"),
                    "state: paused\nlength: 18:12:16\nposition: 1:01:01\nshuffle: on\nrepeat: off\ntitle: B\xC3\xB6\n"},
        decode_case{"info2_empty_title", k::info2, cat(info_bytes(0, 0, 0, 0, 0, ""), {0x00}),
                    "state: stopped\nlength: 0:00\nposition: 0:00\nshuffle: off\nrepeat: off\ntitle: \n"},
        decode_case{"details", k::details, cat(b("DINFACK"), {0, 0, 1, 0x40, 0, 0, 0x05, 0x39, 0, 0, 0, 2}),
                    "bitrate: 320 kbps\ndetail 2: 1337\ndetail 3: 2\n"},
        decode_case{"playlist", k::playlist, cat(b("PLSTACK"), {0x00, 0x01, 'a', 0x0A, 'b', 0x0A, 0, 0, 0, 0}),
                    "playing: 1\n  0  a\n* 1  b\n"},
        // The playing index 0x00 0x00 is not taken for the terminator.
        decode_case{"empty_playlist", k::playlist, cat(b("PLSTACK"), {0, 0, 0, 0, 0, 0}),
                    "playing: 0\n(empty playlist)\n"},
        decode_case{"nothing_playing", k::playlist, cat(b("PLSTACK"), {0xFF, 0xFF, 'a', 0x0A, 0, 0, 0, 0}),
                    "playing: none\n  0  a\n"},
        decode_case{"listing", k::listing, mp3_listing, "H:\\mp3\\\n  a.mp3\n  Sub\\\n    x.mp3\n"},
        // A dlst's root is the path asked for, which may end in its backslash already.
        decode_case{"dlst_of_a_folder_path", k::listing,
                    cat(b("LISTACK"), cat(b("\x01H:\\mp3\\Sub\\"), cat({0}, cat(b("\x22x.mp3"), {0, 0xFF, 0})))),
                    "H:\\mp3\\Sub\\\n  x.mp3\n"},
        decode_case{"listing_of_two_folders", k::listing,
                    cat(b("LISTACK"), {0x01, 0x00, 0x11, '/', 'a', 0x00, 0x41, '/', 'b', 0x00, 0xFF, 0x00}),
                    "(music folders)\n  /a\\\n  /b\\\n"},
        decode_case{"empty_listing", k::listing, cat(b("LISTACK"), {0xFF, 0x00}), "(empty listing)\n"},
        decode_case{"file_info", k::file_info, cat(b("FINFACK"), {0x00, 0x2D, 0xC6, 0xC0}), "size: 3000000 bytes\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The child's path is the root joined to its name. As the root already ends in a backslash, a
// second one must not appear in the decoded path or in the printed one.
TEST(phone_listing, AFolderPathEndingInItsBackslashIsNotDoubled) {
    const bytes reply = cat(b("LISTACK"), cat(b("\x01/m\\Sub\\"), cat({0}, cat(b("\x22x"), {0, 0xFF, 0}))));
    auto entries = phone::decode_listing(reply);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].full_path, "/m\\Sub\\x");
    EXPECT_EQ(phone::describe_reply(k::listing, reply, phone::listing_style::paths), "/m\\Sub\\\n/m\\Sub\\x\n");
}

// The high half of a code is the place among siblings: 1 first, 2 only child, 3 middle, 4 last.
// The low half is 1 for a folder and 2 for a file. A (11) is followed by a middle sibling (32), so
// A is empty; B (41) is followed by an only child (21), which therefore lies inside B.
TEST(phone_listing, DepthAndFullPathsFollowFromThePositionCodes) {
    // R holds the empty folder A, the file f, and the folder B (last), which holds C (only child),
    // which holds g (only child). After an empty folder of kind 1 the next record is its sibling.
    bytes reply = b("LISTACK");
    // Taking the code apart from the name avoids a trap of string literals: in "\x11A" the A would
    // be read as another hex digit.
    auto rec = [&](std::uint8_t code, std::string_view name) {
        reply.push_back(code);
        reply.insert(reply.end(), name.begin(), name.end());
        reply.push_back(0);
    };
    rec(0x01, "/R");
    rec(0x11, "A");
    rec(0x32, "f");
    rec(0x41, "B");
    rec(0x21, "C");
    rec(0x22, "g");
    reply.insert(reply.end(), {0xFF, 0x00});

    auto entries = phone::decode_listing(reply);
    ASSERT_TRUE(entries);
    std::vector<std::pair<std::size_t, std::string>> got;
    for (auto& e : *entries) got.emplace_back(e.depth, e.full_path);
    EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::string>>{
                       {0, "/R"}, {1, "/R\\A"}, {1, "/R\\f"}, {1, "/R\\B"}, {2, "/R\\B\\C"}, {3, "/R\\B\\C\\g"}}));
    EXPECT_EQ(phone::describe_reply(k::listing, reply, phone::listing_style::paths),
              "/R\\\n/R\\A\\\n/R\\f\n/R\\B\\\n/R\\B\\C\\\n/R\\B\\C\\g\n");

    // A record after the tree is complete does not fit anywhere.
    bytes extra(reply.begin(), reply.end() - 2);
    extra.insert(extra.end(), {0x32, 'h', 0x00, 0xFF, 0x00});
    EXPECT_FALSE(phone::decode_listing(extra));
}

TEST(phone_framing, KeepsWhatFollowsAReplyAndSpotsWrongAnswers) {
    // A name may hold 0xFF; only 0xFF where a record starts ends the listing.
    bytes listing = cat(b("LISTACK"), {0x01, 'x', 0xFF, 'y', 0x00, 0xFF, 0x00});
    // Two replies arriving in one piece: the listing is 14 bytes and the Y makes 15. feed must
    // take 14 and leave the Y to the caller, who would otherwise lose the start of the next reply.
    bytes with_next = cat(listing, b("Y"));
    phone::reply_framer framer(k::listing);
    EXPECT_EQ(framer.feed(with_next), listing.size());
    EXPECT_EQ(framer.status(), phone::frame_status::complete);

    // A wrong first part is reported at once, while a correct beginning asks for more. VERSACK
    // still lacks its two version bytes, and INFOACK its fixed fields, so even the kind that ends
    // by silence is not complete yet. The info2 reply lacks its closing zero, and the playlist has
    // three of its four.
    EXPECT_EQ(phone::check_frame(k::version, b("GVOLACK")), phone::frame_status::wrong);
    EXPECT_EQ(phone::check_frame(k::check, b("N")), phone::frame_status::wrong);
    EXPECT_EQ(phone::check_frame(k::version, b("VERSACK")), phone::frame_status::more);
    EXPECT_EQ(phone::check_frame(k::info, b("INFOACK")), phone::frame_status::more);
    EXPECT_EQ(phone::check_frame(k::info2, info_bytes(1, 2, 3, 0, 0, "title")), phone::frame_status::more);
    EXPECT_EQ(phone::check_frame(k::playlist, cat(b("PLSTACK"), {0, 0, 'a', 0x0A, 0, 0, 0})),
              phone::frame_status::more);
}

// ---- pelorine-phone against a pseudo-terminal ----

struct run_result {
    // Stays -1 when the program was ended by a signal instead of exiting.
    int status = -1;
    std::string out, err;
};

/// Runs pelorine-phone in the background with its output collected.
class phone_process {
public:
    // Starts the program with its three standard streams on pipes. The arguments are taken by
    // value because argv needs writable characters that stay in place until the spawn is done.
    explicit phone_process(std::vector<std::string> args, const std::string& input = "") {
        int out[2], err[2], in[2];
        // Close-on-exec keeps the child from inheriting the test's ends. If it held the write end
        // of its own input, it would never see end of file. The copies made on 0, 1 and 2 by dup2
        // do not carry the flag and stay open.
        if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) throw std::runtime_error("pipe");
        args.insert(args.begin(), PELORINE_PHONE);
        std::vector<char*> argv;
        // Gathered after the program path was inserted, since that insertion moves the strings and
        // would leave earlier pointers dangling.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
        // The child's ends are closed here in the parent too. While a write end stayed open, the
        // reader threads would not see end of file and finish() would hang.
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // Written in one go before the output readers start, so the input should stay well below
        // the capacity of a pipe. Closing the write end afterwards gives the program end of file,
        // at once when there is no input.
        if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) throw std::runtime_error("write");
        ::close(in[1]);
        // Each stream has its own thread, so the program cannot block on a full pipe while the
        // test waits for it. The descriptor is copied into the lambda because the arrays end with
        // the constructor.
        out_reader_ = std::thread([this, fd = out[0]] { drain(fd, out_); });
        err_reader_ = std::thread([this, fd = err[0]] { drain(fd, err_); });
    }
    ~phone_process() {
        // Reached when a test leaves early, for example after a failed ASSERT. The child must be
        // gone before the readers can end, and destroying a thread that was not joined would
        // terminate the test program.
        if (!done_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    /// The first line of standard output (the pty's path in --pty mode), waiting for it.
    std::string first_line(milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // Looks again every 5 ms. A line counts once its newline has arrived, so a path is never
        // returned half written; an empty string means that the time ran out.
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (auto nl = out_.find('\n'); nl != std::string::npos) return out_.substr(0, nl);
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return "";
    }
    // Waits for the exit, then for both readers to reach end of file, so the collected text is
    // complete and can be read without the mutex. It may be called once: a second join would
    // throw.
    run_result finish() {
        int st = 0;
        ::waitpid(pid_, &st, 0);
        done_ = true;
        out_reader_.join();
        err_reader_.join();
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out_, err_};
    }

private:
    void drain(int fd, std::string& to) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            // Taken after the blocking read, so that first_line can look at the text while this
            // thread waits for more.
            std::lock_guard lock(mutex_);
            to.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    pid_t pid_ = -1;
    // Set once the child has been reaped; the destructor then neither signals a process id that
    // may have been reused nor joins again.
    bool done_ = false;
    // Guards out_ and err_ while the reader threads run.
    std::mutex mutex_;
    std::string out_, err_;
    std::thread out_reader_, err_reader_;
};

// One run of the program against a simulated PC. err_part is searched for anywhere in standard
// error, so an empty one matches whatever was printed.
struct device_case {
    const char* name;
    std::vector<std::string> args;  ///< after the device
    bytes sent;                     ///< what the PC must receive
    bytes reply;                    ///< what the PC answers
    int status;
    std::string out;
    std::string err_part;
};

/// Names the case in test listings instead of dumping its bytes.
void PrintTo(const device_case& c, std::ostream* os) { *os << c.name; }

class phone_program_test : public ::testing::TestWithParam<device_case> {};

/// The PC's side: takes what the phone sends and answers.
bytes serve(phone::phone_link& pc, const bytes& reply) {
    // The request is collected before the answer goes out, so the bytes returned are the phone's
    // alone. The 300 ms used here has to stay well under the program's reply timeout, or answers
    // would come too late.
    auto got = pc.read_until_quiet(milliseconds(300), milliseconds(5000));
    if (!reply.empty()) pc.write_all(reply);
    return got;
}

// The order matters: the pseudo-terminal must exist before the program gets its path, and the PC
// must answer before finish(), which blocks until the program exits. pc stays alive to the end, as
// closing the master would hang up the line.
TEST_P(phone_program_test, TalksToTheDeviceAndPrintsTheReply) {
    const auto& c = GetParam();
    std::string error;
    // The test holds the master side as the PC; the program opens the slave as its device.
    auto pc = phone::phone_link::create_pty(error);
    ASSERT_TRUE(pc) << error;
    // Shorter than the default of 5000 ms to keep the rows without a full reply quick. The
    // no_reply row expects this number in its message.
    std::vector<std::string> args{"--timeout", "700", pc->slave_path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    phone_process p(args);
    EXPECT_EQ(serve(*pc, c.reply), c.sent);
    auto r = p.finish();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
}

// Exit status 0 is success, 1 a failed exchange with the PC, and 2 a command line that cannot be
// sent, for which no bytes may reach the PC. Commands without a reply, such as seek, succeed
// silently. The two playlist rows differ by two bytes: four zeros alone mean too long, while six
// are playing index 0 followed by the terminator of an empty list.
INSTANTIATE_TEST_SUITE_P(
    cases, phone_program_test,
    ::testing::Values(
        device_case{"info",
                    {"info"},
                    b("INFO"),
                    info_bytes(1, 245, 61, 0, 1, "a - b"),
                    0,
                    "state: playing\nlength: 4:05\nposition: 1:01\nshuffle: off\nrepeat: on\ntitle: a - b\n",
                    ""},
        device_case{"seek", {"seek", "300"}, cat(b("SEEK"), {0, 0, 1, 0x2C}), {}, 0, "", ""},
        device_case{"play_path_with_spaces",
                    {"play", "/m\\a", "b.wav"},
                    cat(b("PLAY"), cat({0, 10}, b("/m\\a b.wav"))),
                    {},
                    0,
                    "",
                    ""},
        device_case{"raw_output",
                    {"--raw", "version"},
                    b("VERS"),
                    cat(b("VERSACK"), {1, 0x49}),
                    0,
                    "56 45 52 53 41 43 4B 01 49\n",
                    ""},
        device_case{"listing_paths",
                    {"--paths", "list"},
                    b("LIST"),
                    mp3_listing,
                    0,
                    "H:\\mp3\\\nH:\\mp3\\a.mp3\nH:\\mp3\\Sub\\\nH:\\mp3\\Sub\\x.mp3\n",
                    ""},
        device_case{"playlist_too_long",
                    {"plst"},
                    b("PLST"),
                    cat(b("PLSTACK"), {0, 0, 0, 0}),
                    0,
                    "playlist too long for the phone: more than 65535 entries\n",
                    ""},
        device_case{"empty_playlist_with_entry_0_playing",
                    {"plst"},
                    b("PLST"),
                    cat(b("PLSTACK"), {0, 0, 0, 0, 0, 0}),
                    0,
                    "playing: 0\n(empty playlist)\n",
                    ""},
        device_case{"no_reply", {"check"}, b("CHCK"), {}, 1, "", "no reply to CHCK within 700 ms"},
        device_case{"short_reply", {"version"}, b("VERS"), b("VERSA"), 1, "", "short reply to VERS (5 bytes)"},
        device_case{
            "wrong_reply", {"getvolume"}, b("GVOL"), cat(b("VERSACK"), {1, 0x49}), 1, "", "unexpected reply to GVOL"},
        device_case{"raw_bytes", {"raw", "43", "48"}, b("CH"), b("Y"), 0, "59\n", ""},
        device_case{"bad_argument", {"volume", "300"}, {}, {}, 2, "", "level from 0 to 255"},
        device_case{"unknown_command", {"dance"}, {}, {}, 2, "", "unknown command \"dance\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(phone_program, PtyModeWaitsForThePcAndRunsAScript) {
    // The script mixes a comment, an echo that prints its text, and commands with and without a
    // reply.
    phone_process p({"--pty", "--timeout", "3000", "script"}, "# a comment\necho hello\ncheck\nvolume 64\nplen\n");
    const std::string slave = p.first_line(milliseconds(5000));
    ASSERT_FALSE(slave.empty());
    // Nothing is sent before the PC opens its port.
    std::this_thread::sleep_for(milliseconds(200));
    std::string error;
    auto pc = phone::phone_link::open_device(slave, error);
    ASSERT_TRUE(pc) << error;
    EXPECT_EQ(serve(*pc, b("Y")), b("CHCK"));
    // Volume has no reply to wait for, so the program goes straight on to plen and one read
    // collects both requests: 5 bytes and 4 bytes. The answer 01 2C is 300.
    EXPECT_EQ(serve(*pc, {0x01, 0x2C}), cat(b("VOLM"), cat({64}, b("PLEN"))));
    auto r = p.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    // Commands are echoed with "> " before their output; the comment leaves no trace and echo
    // shows just its text.
    EXPECT_EQ(r.out, slave + "\nhello\n> check\nlink ok: Y\n> volume 64\n> plen\nplaylist length: 300\n");
}

TEST(phone_program, WatchGivesUpAfterPollsInARowWithoutAReply) {
    std::string error;
    auto pc = phone::phone_link::create_pty(error);
    ASSERT_TRUE(pc) << error;
    // The PC holds its port open and never answers.
    phone_process p({"--timeout", "50", pc->slave_path(), "watch"});
    // No one reads the polls while the program runs; they wait in the pseudo-terminal until the
    // read below.
    auto r = p.finish();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no reply to " + std::to_string(phone::watch_failures_in_a_row) + " polls in a row"),
              std::string::npos)
        << r.err;
    auto polls = pc->read_until_quiet(milliseconds(100), milliseconds(1000));
    // A poll is a four-byte request, so the total shows that the program stopped after exactly the
    // permitted number of failures.
    EXPECT_EQ(polls.size(), 4u * phone::watch_failures_in_a_row) << phone::to_hex(polls);
}

TEST(phone_program, VersionNamesTheRelease) {
    phone_process p({"--version"});
    auto r = p.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pelorine-phone " PELORINE_VERSION "\n");
}

TEST(phone_program, PtyModeGivesUpWhenThePcNeverComes) {
    // Waits 300 ms instead of the default minute. The command itself is valid, hence status 1 and
    // not 2.
    phone_process p({"--pty", "--wait", "300", "check"});
    auto r = p.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("did not open"), std::string::npos) << r.err;
}

// A command line that cannot be sent ends at once with status 2: no pseudo-terminal is made (its
// path would be the first line), no device is opened, and the PC is not waited for.
TEST(phone_program, BadArgumentsExitAtOnceWithoutOpeningAnything) {
    struct bad_case {
        std::vector<std::string> words;
        std::string err_part;
    };
    // Rows with an empty err_part check the status and the silence on standard output, not the
    // wording.
    const std::vector<bad_case> cases = {
        {{"volume", "300"}, "level from 0 to 255"},
        {{"dance"}, "unknown command \"dance\""},
        {{"raw", "zz"}, "raw needs bytes in hex"},
        {{"watch", "0"}, "watch takes a positive count"},
        {{"seek", "soon"}, ""},
        {{"select", "70000"}, ""},
    };
    for (const auto& c : cases) {
        // Every bad command is tried in both modes. The device path does not exist, so an attempt
        // to open it would be expected to name it in the error, which the last check looks for.
        for (const auto& before :
             {std::vector<std::string>{"--pty", "--wait", "30000"}, std::vector<std::string>{"/nonexistent/rfcomm9"}}) {
            std::vector<std::string> args = before;
            args.insert(args.end(), c.words.begin(), c.words.end());
            SCOPED_TRACE(args.front() + " " + c.words.front());
            phone_process p(args);
            auto r = p.finish();
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.out, "") << "a pty was made";
            EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("rfcomm9"), std::string::npos) << "the device was opened: " << r.err;
        }
    }
}

TEST(phone_program, HelpListsEveryCommand) {
    phone_process p({"--help"});
    auto r = p.finish();
    EXPECT_EQ(r.status, 0);
    // Walks the command table itself, so a command added there must also appear in the help. The
    // words below are checked by hand because the table does not supply them to this test.
    for (const auto& c : phone::commands()) EXPECT_NE(r.out.find(std::string(c.code)), std::string::npos) << c.code;
    for (auto word : {"watch", "script", "raw", "--pty", "--raw", "--paths", "--timeout"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace
