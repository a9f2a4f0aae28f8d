// docs/protocol.md against a real host: every example block of the document (lines "phone -> PC"
// and "PC -> phone") runs on a fresh host with the document's music folder; the phone's lines are
// sent, and what the host answers is compared with the document's lines.

#include <fstream>
#include <optional>
#include <sstream>

#include "tests/e2e/e2e_fixture.h"
#include "tools/phone/phone_commands.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

/// One byte of a document line, or nothing for "...": any run of bytes.
using pattern = std::vector<std::optional<std::uint8_t>>;

struct doc_line {
    bool from_phone = false;
    pattern bytes;
    std::string text;
};

struct doc_block {
    int line_number = 0;
    std::vector<doc_line> lines;
};

void PrintTo(const doc_block& b, std::ostream* os) { *os << "docs/protocol.md:" << b.line_number; }

constexpr std::string_view phone_arrow = "phone -> PC";
constexpr std::string_view pc_arrow = "PC -> phone";

/// The hex field of a line after its arrow: tokens of two hex digits or "...", one space apart;
/// two spaces end it and begin the comment. Nothing when a token is neither.
std::optional<pattern> parse_hex(std::string_view rest) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    rest = rest.substr(0, rest.find("  "));
    pattern out;
    std::istringstream tokens{std::string(rest)};
    for (std::string t; tokens >> t;) {
        if (t == "...") {
            out.push_back(std::nullopt);
            continue;
        }
        if (t.size() != 2 || !std::isxdigit(static_cast<unsigned char>(t[0])) ||
            !std::isxdigit(static_cast<unsigned char>(t[1])))
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(std::stoi(t, nullptr, 16)));
    }
    return out;
}

/// The example blocks of the document; a line that does not parse is a failure of its own.
std::vector<doc_block> read_blocks() {
    std::ifstream in(PELORINE_SOURCE_DIR "/docs/protocol.md");
    std::vector<doc_block> blocks;
    std::string line;
    bool fenced = false;
    int number = 0;
    doc_block current;
    while (std::getline(in, line)) {
        ++number;
        if (line.starts_with("```")) {
            if (fenced && !current.lines.empty()) blocks.push_back(current);
            fenced = !fenced;
            current = doc_block{number + 1, {}};
            continue;
        }
        if (!fenced) continue;
        bool phone = line.starts_with(phone_arrow), pc = line.starts_with(pc_arrow);
        if (!phone && !pc) continue;
        auto bytes = parse_hex(std::string_view(line).substr(phone_arrow.size()));
        if (!bytes) {
            ADD_FAILURE() << "docs/protocol.md:" << number << ": no hex field: " << line;
            continue;
        }
        current.lines.push_back({phone, *bytes, line});
    }
    return blocks;
}

bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

/// Whether `actual` matches `p`, a "..." taking any run of bytes.
bool matches(const pattern& p, std::size_t pi, const bytes& actual, std::size_t ai) {
    if (pi == p.size()) return ai == actual.size();
    if (!p[pi]) {
        for (std::size_t skip = ai; skip <= actual.size(); ++skip)
            if (matches(p, pi + 1, actual, skip)) return true;
        return false;
    }
    return ai < actual.size() && actual[ai] == *p[pi] && matches(p, pi + 1, actual, ai + 1);
}

std::string hex_of(const pattern& p) {
    std::string out;
    for (auto& b : p) {
        if (!out.empty()) out += ' ';
        if (!b) {
            out += "...";
            continue;
        }
        char two[3];
        std::snprintf(two, sizeof two, "%02X", *b);
        out += two;
    }
    return out;
}

/// A listing as its (full path, kind) pairs in sorted order: the directory's order may differ.
std::optional<std::vector<std::pair<std::string, int>>> listing_tree(const bytes& reply) {
    auto entries = phone::decode_listing(reply);
    if (!entries) return std::nullopt;
    std::vector<std::pair<std::string, int>> tree;
    for (auto& e : *entries) tree.emplace_back(e.full_path, e.kind());
    std::sort(tree.begin(), tree.end());
    return tree;
}

class protocol_doc_test : public e2e_test, public ::testing::WithParamInterface<doc_block> {
protected:
    void SetUp() override {
        test_support::write_songs({{r.music / "a.wav", 245, "A", "a"},
                                   {r.music / "b.wav", 10, "B", "b"},
                                   {r.music / "Sub" / "x.wav", 3, "X", "x"}});
        start_connected();
    }
    void TearDown() override { stop_if_running(); }

    /// The document's folder "/m" at the start of a command's path is this test's music folder.
    bytes phone_side(bytes command) const {
        static const std::set<std::string> with_path = {"PLAY", "LADD", "DLST", "FINF"};
        if (command.size() < 6 || !with_path.count(std::string(command.begin(), command.begin() + 4))) return command;
        std::string path(command.begin() + 6, command.end());
        if (path == "/m" || path.starts_with("/m\\")) path = r.music.string() + path.substr(2);
        return with_string(std::string(command.begin(), command.begin() + 4), path);
    }

    /// This test's music folder in a reply reads as the document's "/m".
    bytes as_documented(const bytes& reply) const {
        std::string text(reply.begin(), reply.end());
        const std::string folder = r.music.string();
        for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 2))
            text.replace(at, folder.size(), "/m");
        return to_bytes(text);
    }
};

TEST_P(protocol_doc_test, example_runs_as_printed) {
    const auto& lines = GetParam().lines;
    for (std::size_t i = 0; i < lines.size();) {
        const auto& sent = lines[i];
        SCOPED_TRACE(sent.text);
        ASSERT_TRUE(sent.from_phone) << "a reply without a command before it";
        bytes command;
        for (auto& b : sent.bytes) {
            ASSERT_TRUE(b) << "\"...\" stands only in the PC's lines";
            command.push_back(*b);
        }
        ASSERT_GE(command.size(), 4u);
        const auto* spec = phone::find_command(std::string(command.begin(), command.begin() + 4));
        ASSERT_TRUE(spec) << "no such command";
        tell(phone_side(command));
        pattern expected;
        for (++i; i < lines.size() && !lines[i].from_phone; ++i)
            expected.insert(expected.end(), lines[i].bytes.begin(), lines[i].bytes.end());
        if (spec->reply == phone::reply_kind::none) {
            EXPECT_TRUE(expected.empty()) << "the document shows a reply to a command that has none";
            continue;
        }
        ASSERT_FALSE(expected.empty()) << "the document shows no reply to a command that has one";
        phone::reply_timeouts t;
        t.reply = milliseconds(10000);
        t.quiet = milliseconds(500);
        auto reply = r.phone.read_reply(spec->reply, t);
        const bytes actual = as_documented(reply.bytes);
        const bool exact_listing = spec->reply == phone::reply_kind::listing && !expected.empty() &&
                                   std::all_of(expected.begin(), expected.end(), [](auto& b) { return b.has_value(); });
        if (exact_listing) {
            bytes want;
            for (auto& b : expected) want.push_back(*b);
            auto want_tree = listing_tree(want);
            ASSERT_TRUE(want_tree) << "the document's listing does not decode";
            EXPECT_EQ(listing_tree(actual), want_tree) << phone::to_hex(actual);
            EXPECT_EQ(actual.size(), want.size()) << phone::to_hex(actual);
        } else {
            EXPECT_TRUE(matches(expected, 0, actual, 0))
                << "documented: " << hex_of(expected) << "\nthe host:   " << phone::to_hex(actual) << "\n"
                << dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(docs, protocol_doc_test, ::testing::ValuesIn(read_blocks()),
                         [](const auto& info) { return "line_" + std::to_string(info.param.line_number); });

}  // namespace
}  // namespace e2e
