/*
 * Runs the player as a child process for API tests and talks to it over HTTP on the loopback
 * address. Each start reads the port and token from a line the child prints; requests are built
 * from those two values, and a restart replaces them. An event stream works apart from the host
 * object: its own thread appends what arrives to text under a mutex and signals a condition
 * variable, on which the wait calls block with a time limit.
 */
#include "tests/web/web_host.h"

#include <regex>
#include <stdexcept>

namespace web_test {

web_host::web_host(std::vector<std::string> more, std::vector<std::string> folders) {
    std::filesystem::create_directories(music());
    for (const auto& f : folders) std::filesystem::create_directories(music() / f);
    start({{}, std::move(more), {}});
}

web_host::web_host(const host_setup& setup) {
    // Has to come before the first use of music() or profile(), which are built from base_; with
    // an empty root, base_ keeps the temporary folder it was initialised with.
    if (!setup.root.empty()) base_ = setup.root;
    std::filesystem::create_directories(music());
    start(setup);
}

void web_host::start(const host_setup& setup) {
    std::vector<std::string> args{"--profile", profile().string(), "--audio", "null",
                                  "--http",    "127.0.0.1:0",      "--set",   "music_directory=" + music().string()};
    // "{music}" in an extra argument stands for the music folder's path.
    auto more = setup.more;
    for (auto& a : more)
        for (auto at = a.find("{music}"); at != std::string::npos; at = a.find("{music}"))
            a.replace(at, 7, music().string());
    args.insert(args.end(), more.begin(), more.end());
    test_support::child_options options;
    options.env = setup.env;
    process_ = std::make_unique<test_support::child_process>(PELORINE_BINARY, args, options);
    auto line = process_->wait_for_line("Web interface: http");
    if (!line) throw std::runtime_error("pelorine printed no web interface line: " + process_->err_text());
    std::smatch m;
    static const std::regex url(
        R"(^Web interface: http://(?:127\.0\.0\.1|0\.0\.0\.0):(\d+)/\?token=([0-9A-Za-z._~-]+)$)");
    if (!std::regex_match(*line, m, url)) throw std::runtime_error("unexpected line: " + *line);
    port_ = std::stoi(m[1]);
    token_ = m[2];
    // The component is up once its start-up line is out.
    if (!process_->wait_for_line("Initializing")) throw std::runtime_error("the component did not start");
}

void web_host::restart(std::vector<std::string> more) {
    process_->signal(SIGTERM);
    // The old process must be gone before the next one opens the same profile. Nothing given to
    // the earlier start carries over: start gets the new arguments and an empty environment list.
    if (process_->wait_exit() != 0) throw std::runtime_error("pelorine did not end cleanly");
    start({{}, std::move(more), {}});
}

response web_host::call_bare(const std::string& method, const std::string& path, const std::string& body,
                             httplib::Headers headers) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(30));
    auto r = [&] {
        if (method == "GET") return client.Get(path, headers);
        if (method == "DELETE")
            return body.empty() ? client.Delete(path, headers) : client.Delete(path, headers, body, "application/json");
        if (method == "POST") return client.Post(path, headers, body, "application/json");
        if (method == "PUT") return client.Put(path, headers, body, "application/json");
        if (method == "PATCH") return client.Patch(path, headers, body, "application/json");
        throw std::logic_error("method " + method);
    }();
    if (!r) throw std::runtime_error(method + " " + path + ": " + httplib::to_string(r.error()));
    // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing;
    // raw still has its bytes.
    response out{r->status, json::parse(r->body, nullptr, false), r->headers, r->body};
    return out;
}

response web_host::call(const std::string& method, const std::string& path, const std::string& body,
                        httplib::Headers headers) const {
    headers.emplace("Authorization", "Bearer " + token_);
    return call_bare(method, path, body, std::move(headers));
}

json web_host::open_page() const {
    auto r = call("POST", "/api/preferences/{B3BBE560-14AE-4F72-B46B-3736497FB0DA}/open");
    if (r.status != 200) throw std::runtime_error("the page did not open: " + r.body.dump());
    return r.body;
}

event_stream::event_stream(int port, const std::string& token) {
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(std::chrono::seconds(60));
    reader_ = std::thread([this, token] {
        auto r = client_->Get(
            "/api/events", {{"Authorization", "Bearer " + token}},
            [this](const httplib::Response& res) {
                std::lock_guard lock(mutex_);
                status_ = res.status;
                changed_.notify_all();
                return true;
            },
            [this](const char* data, std::size_t size) {
                std::lock_guard lock(mutex_);
                text_.append(data, size);
                changed_.notify_all();
                return true;
            });
        std::lock_guard lock(mutex_);
        if (r && status_ == 0) status_ = r->status;
        ended_ = true;
        changed_.notify_all();
    });
}

event_stream::~event_stream() {
    // stop() breaks off the blocking Get so that join can return. The join must finish before the
    // members go, since the thread uses the mutex and the text, and destroying a joinable
    // std::thread ends the program.
    client_->stop();
    if (reader_.joinable()) reader_.join();
}

bool event_stream::wait_for(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The end of the stream also wakes the wait, so the text is searched again to tell a match
    // from an ending. The search covers everything since the stream opened, so text that came
    // earlier matches at once.
    return changed_.wait_for(lock, limit, [&] { return text_.find(text) != std::string::npos || ended_; }) &&
           text_.find(text) != std::string::npos;
}

int event_stream::wait_status(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return status_ != 0 || ended_; });
    return status_;
}

bool event_stream::wait_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
}

std::string event_stream::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

// The result refers into dialog, so a temporary passed here takes the reference with it when the
// full expression ends.
const json& control(const json& dialog, int id) {
    for (const auto& c : dialog.at("controls"))
        if (c.at("id") == id) return c;
    throw std::runtime_error("no control " + std::to_string(id));
}

}  // namespace web_test
