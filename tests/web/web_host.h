#pragma once

// A real `pelorine` with its web interface on a free port, and what the API tests use to talk to
// it: an HTTP client with the token, and event streams read on threads of their own.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace web_test {

using nlohmann::json;

struct response {
    int status = 0;
    json body;
    httplib::Headers headers;
    /// The body as it came (a picture, say).
    std::string raw;
};

/// Where a host runs and what it is given beyond the usual arguments.
struct host_setup {
    /// Holds the profile ("profile") and music folder ("music"); a fresh temporary folder when empty.
    std::filesystem::path root;
    /// Extra command-line arguments.
    std::vector<std::string> more;
    /// "NAME=VALUE" entries of its environment.
    std::vector<std::string> env;
};

class web_host {
public:
    /// Starts the host on a fresh profile with a music folder (and these subfolders) and waits for
    /// its web interface line. `more` are extra command-line arguments, in which "{music}" stands
    /// for the music folder.
    explicit web_host(std::vector<std::string> more = {}, std::vector<std::string> folders = {});
    /// The same on the profile and music folder under setup.root (kept between hosts).
    explicit web_host(const host_setup& setup);

    /// Ends the host (SIGTERM) and starts it again on the same profile with these extra arguments.
    void restart(std::vector<std::string> more = {});

    int port() const { return port_; }
    std::filesystem::path profile() const { return base_ / "profile"; }
    const std::string& token() const { return token_; }
    std::filesystem::path music() const { return base_ / "music"; }
    test_support::child_process& process() { return *process_; }

    /// A request with the token as a bearer header.
    response call(const std::string& method, const std::string& path, const std::string& body = {},
                  httplib::Headers headers = {}) const;
    /// The same without any token (headers as given).
    response call_bare(const std::string& method, const std::string& path, const std::string& body = {},
                       httplib::Headers headers = {}) const;

    /// Opens the preferences page of the component; its dialog state.
    json open_page() const;

private:
    void start(const host_setup& setup);

    test_support::temp_dir root_{"web"};
    std::filesystem::path base_ = root_.path();
    std::unique_ptr<test_support::child_process> process_;
    int port_ = 0;
    std::string token_;
};

/// GET /api/events, read on a thread until the host ends it (or the stream is destroyed).
class event_stream {
public:
    event_stream(int port, const std::string& token);
    ~event_stream();

    /// Waits until the text read so far contains `text` (a hang guard bounds the wait).
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// The answer's status once the headers came (0 before, or when the stream failed).
    int wait_status(std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// Whether the stream has ended (the host closed it).
    bool wait_end(std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string text() const;

private:
    std::unique_ptr<httplib::Client> client_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    int status_ = 0;
    bool ended_ = false;
};

/// The control with this id in a dialog state.
const json& control(const json& dialog, int id);

}  // namespace web_test
