// Splits any bytes at NUL into the arguments after the program name and parses them. A command
// line that is accepted must say the same when written back out in the long form; every setting's
// value is also read as an integer and checked against a plain reading of its digits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/runtime/command_line.h"

namespace {

using pelorine::player::options;

/// Each argument in an allocation of its own, as the sanitizer then sees a read past its end.
struct argument_vector {
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<const char*> argv;

    void add(std::string_view arg) {
        auto p = std::make_unique<char[]>(arg.size() + 1);
        arg.copy(p.get(), arg.size());
        p[arg.size()] = '\0';
        argv.push_back(p.get());
        storage.push_back(std::move(p));
    }
    /// argv[argc] is null, as the system hands it over.
    const char* const* finish() {
        argv.push_back(nullptr);
        return argv.data();
    }
    int argc() const { return static_cast<int>(argv.size()) - 1; }
};

/// Digits with an optional sign, read one at a time in 64 bits.
std::optional<int> plain_int32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > std::int64_t{1} << 32) return std::nullopt;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

bool same(const options& a, const options& b) {
    return a.profile == b.profile && a.audio_driver == b.audio_driver && a.components == b.components &&
           a.settings == b.settings && a.http == b.http && a.token == b.token && a.help == b.help &&
           a.version == b.version;
}

/// The options as a command line in the "--name VALUE" form.
std::vector<std::string> written_out(const options& o) {
    std::vector<std::string> args;
    if (o.help) args.push_back("--help");
    if (o.version) args.push_back("--version");
    if (o.profile) args.insert(args.end(), {"--profile", o.profile->string()});
    args.insert(args.end(), {"--audio", o.audio_driver.empty() ? "auto" : o.audio_driver});
    for (const auto& c : o.components) args.insert(args.end(), {"--component", c.string()});
    for (const auto& [name, value] : o.settings) args.insert(args.end(), {"--set", name + "=" + value});
    args.insert(args.end(), {"--http", o.http.empty() ? "off" : o.http});
    if (o.token) args.insert(args.end(), {"--token", *o.token});
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    argument_vector args;
    args.add("pelorine");
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const auto nul = rest.find('\0');
        args.add(rest.substr(0, nul));
        rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    }
    const auto* argv = args.finish();
    const auto parsed = pelorine::player::parse_command_line(args.argc(), argv);
    if (!parsed) return 0;

    const auto& o = *parsed;
    if (o.profile && o.profile->empty()) std::abort();
    for (const auto& c : o.components)
        if (c.empty()) std::abort();
    for (const auto& [name, value] : o.settings) {
        if (name.empty() || name.find('=') != std::string::npos) std::abort();
        if (pelorine::player::parse_int32(value) != plain_int32(value)) std::abort();
    }

    argument_vector again;
    again.add("pelorine");
    for (const auto& a : written_out(o)) again.add(a);
    const auto* argv2 = again.finish();
    const auto reparsed = pelorine::player::parse_command_line(again.argc(), argv2);
    if (!reparsed || !same(*reparsed, o)) std::abort();
    return 0;
}
