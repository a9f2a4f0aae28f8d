// A component for the host's tests. It registers two start/stop hooks and a version record, keeps
// three named settings, and drives a hidden window from a thread of its own, writing what it sees
// on the console so that a test reading the host's standard output can follow it.

#include <chrono>
#include <string>
#include <thread>

#include "host/cfg_var.h"
#include "host/component_client.h"
#include "host/core.h"
#include "host/services/component_services.h"
#include "host/win32.h"

namespace {

host::cfg_int cfg_number(host::guid::make("{AA321390-C876-4F96-AE83-DF7344073AEB}"), "test_number", 7);
host::cfg_string cfg_text(host::guid::make("{1709DDC4-4819-409F-BCCA-A0D612539E36}"), "test_text", "default text");
/// Counts the runs of the host: each start-up adds one, written through at once.
host::cfg_int cfg_runs(host::guid::make("{A466993B-818E-4676-96E7-35ECB3E9224D}"), "test_runs", 0);

void say(const std::string& line) { host::console::print("test_component: " + line); }

constexpr UINT test_message = WM_APP + 7;

LRESULT window_procedure(HWND, UINT message, WPARAM wparam, LPARAM) {
    if (message != test_message) return 0;
    // The host runs window procedures on its main thread only.
    return host::core_api::is_main_thread() ? static_cast<LRESULT>(wparam + 1) : -1;
}

/// A thread that keeps sending to the hidden window until the window is destroyed and its send
/// gives 0: at shut-down that must end it even while the main thread is busy in on_quit.
class window_driver {
public:
    void start() {
        WNDCLASSW cls{};
        cls.lpfnWndProc = window_procedure;
        cls.lpszClassName = L"test_component_window";
        cls.hInstance = host::module_instance();
        ATOM atom = RegisterClassW(&cls);
        ATOM again = RegisterClassW(&cls);
        window_ = uCreateWindowEx(0, "test_component_window", "test", 0, 0, 0, 0, 0, host::core_api::get_main_window(),
                                  nullptr, host::module_instance(), nullptr);
        say(std::string("window class ") + (atom ? "registered" : "refused") + ", again " +
            (again ? "registered" : "refused") + ", window " + (window_ ? "created" : "missing"));
        if (!window_) return;
        sender_ = std::thread([this] {
            int replies = 0;
            for (;;) {
                LRESULT r = SendMessageW(window_, test_message, 41, 0);
                if (r == 0) break;
                if (replies++ == 0) say("window reply " + std::to_string(r));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            say("sender stopped");
        });
    }
    void stop() {
        if (window_) DestroyWindow(window_);
        if (sender_.joinable()) sender_.join();
        window_ = nullptr;
    }

private:
    HWND window_ = nullptr;
    std::thread sender_;
};

window_driver g_driver;

class first_hook : public host::initquit {
public:
    void on_init() override {
        say("first on_init");
        cfg_runs = cfg_runs + 1;
        say("settings number=" + std::to_string(cfg_number.get()) + " text=" + cfg_text.get() +
            " runs=" + std::to_string(cfg_runs.get()));
        try {
            auto v = host::standard_api_create<host::componentversion>();
            std::string file;
            v->get_file_name(file);
            say("file name " + file);
        } catch (const host::service_error& e) {
            say(std::string("componentversion lookup: ") + e.what());
        }
        try {
            host::standard_api_create<host::initquit>();
            say("initquit lookup: found one");
        } catch (const host::service_error& e) {
            say(std::string("initquit lookup: ") + e.what());
        }
        g_driver.start();
    }
    void on_quit() override {
        g_driver.stop();
        say("first on_quit");
    }
};

class second_hook : public host::initquit {
public:
    void on_init() override { say("second on_init"); }
    void on_quit() override { say("second on_quit"); }
};

class version : public host::componentversion {
public:
    void get_file_name(std::string& out) override {
        auto m = host::module_instance();
        std::string path = m && m->file_path ? m->file_path : "";
        out = path.substr(path.rfind('/') + 1);
    }
    void get_component_name(std::string& out) override { out = "Test component"; }
    void get_component_version(std::string& out) override { out = "0.1"; }
    void get_about_message(std::string& out) override { out = "Exercises the host in tests."; }
};

host::service_factory_single_t<first_hook> g_first;
host::service_factory_single_t<second_hook> g_second;
host::service_factory_single_t<version> g_version;

}  // namespace
