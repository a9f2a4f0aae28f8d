#include "player/app.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "host/core.h"
#include "host/services/component_services.h"
#include "player/art/art_cache.h"
#include "player/backends.h"
#include "player/bluetooth/host_ports.h"
#include "player/bluetooth/serial_profile.h"
#include "player/components/component_loader.h"
#include "player/components/settings.h"
#include "player/embedded/audio_drivers.h"
#include "player/host_library.h"
#include "player/mpd/mpd_library.h"
#include "player/runtime/console.h"
#include "player/runtime/device_watch.h"
#include "player/runtime/dialogs.h"
#include "player/runtime/event_loop.h"
#include "player/runtime/host_runtime.h"
#include "player/runtime/service_registry.h"
#include "player/runtime/title_formatting_help.h"
#include "player/runtime/windows.h"
#include "player/show_settings.h"
#include "player/store/config_store.h"
#include "player/store/database.h"
#include "player/store/profile.h"
#include "player/store/profile_lock.h"
#include "player/store/store_health.h"
#include "player/web/access_store.h"
#include "player/web/web_server.h"

namespace pelorine::player {
namespace {

/// Runs one start-up or shut-down call of a component; what it throws is reported, and the host
/// goes on with the next one.
void guarded_call(console& out, const char* what, const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        out.error(std::string(what) + " failed: " + e.what());
    } catch (...) {
        out.error(std::string(what) + " failed");
    }
}

/// Checks --audio against mpv's own list; false after the message with the list. An mpv that
/// cannot list its drivers is left to refuse the name itself.
bool audio_driver_known(const std::string& value) {
    auto drivers = mpv_audio_drivers();
    if (!drivers || drivers->empty()) {
        std::fprintf(stderr, "pelorine: --audio: cannot check the driver name: %s\n", drivers.error().c_str());
        return true;
    }
    auto unknown = unknown_audio_driver(value, *drivers);
    if (!unknown) return true;
    std::string message = unknown->empty() ? "a driver name is empty" : "unknown driver '" + *unknown + "'";
    message += "; mpv's audio drivers are: auto";
    for (const auto& d : *drivers) message.append(", ").append(d);
    std::fprintf(stderr, "pelorine: --audio: %s\n", message.c_str());
    return false;
}

/// SIGINT and SIGTERM blocked (SIG_BLOCK) or not (SIG_UNBLOCK) on this thread and every thread it
/// starts from now on; the main loop takes them through its signal file.
void block_host_signals(int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(how, &set, nullptr);
}

/// The host API published for the components, taken back however run_host ends. Main thread.
class published_api {
public:
    explicit published_api(host_runtime& runtime) { host::set_api(&runtime); }
    ~published_api() { host::set_api(nullptr); }
    published_api(const published_api&) = delete;
    published_api& operator=(const published_api&) = delete;
};

/// Clears the service registry however run_host ends: made right after the component loader, so
/// that what the components were given goes back before they are unloaded. Main thread.
class services_returned {
public:
    explicit services_returned(service_registry& services) : services_(services) {}
    ~services_returned() { services_.clear(); }
    services_returned(const services_returned&) = delete;
    services_returned& operator=(const services_returned&) = delete;

private:
    service_registry& services_;
};

}  // namespace

int run_host(const options& opts) {
    // First, while this is the only thread: SIGINT and SIGTERM become events of the main loop in
    // every thread started later, and a closed standard output must not kill the host.
    std::signal(SIGPIPE, SIG_IGN);
    event_loop loop;
    loop.handle_signals({SIGINT, SIGTERM}, [&loop](int) { loop.quit(); });
    console out(STDOUT_FILENO);
    loop.set_error_handler([&out](const char* what) { out.error(std::string("Unhandled error: ") + what); });
    // Refused writes of settings and playlists are named on this console, once per spell.
    struct health_console {
        explicit health_console(console& out) {
            store::store_health::instance().set_console([&out](std::string_view line, bool error) {
                if (error)
                    out.error(line);
                else
                    out.print(line);
            });
        }
        ~health_console() { store::store_health::instance().set_console(nullptr); }
    } health_lines(out);

    auto dir = opts.profile ? *opts.profile : store::default_profile_dir();
    if (auto made = store::ensure_profile_dir(dir); !made) {
        std::fprintf(stderr, "pelorine: cannot use the profile folder: %s\n", made.error().c_str());
        return 1;
    }
    const auto shown_dir = std::filesystem::absolute(dir).lexically_normal().string();
    // One host per profile, decided before anything in it is read or written.
    auto lock = store::profile_lock::take(dir);
    if (lock.what == store::profile_lock::outcome::held_elsewhere) {
        std::fprintf(stderr, "pelorine is already running on profile %s (pid %s)\n", shown_dir.c_str(),
                     lock.holder > 0 ? std::to_string(lock.holder).c_str() : "unknown");
        return 1;
    }
    out.print(version_text() + ", profile " + shown_dir);
    if (lock.what == store::profile_lock::outcome::failed)
        out.error("The profile folder cannot be locked (" + lock.error +
                  "): a second pelorine on it would not be noticed");

    auto opened = store::open_profile_database(dir / store::database_file_name,
                                               [&out](std::string_view line) { out.error(line); });
    if (!opened) {
        std::fprintf(stderr, "pelorine: cannot use the profile folder: %s\n", opened.error().c_str());
        return 1;
    }
    auto db = std::move(*opened);
    std::unique_ptr<store::config_store> config;
    if (db) {
        auto opened = store::config_store::open(db->handle());
        if (!opened) {
            out.error("The settings table in " + db->path() + " cannot be used (" + opened.error() +
                      "): settings will not be kept after this run");
            db = store::database::open_in_memory();
            if (db) opened = store::config_store::open(db->handle());
        }
        if (opened) config = std::move(*opened);
    }

    if (db && db->read_only())
        store::store_health::instance().keeps_nothing("the settings database " + db->path() + " cannot be written");
    else if (db && db->path() == ":memory:")
        store::store_health::instance().keeps_nothing("the settings database could not be opened");
    message_windows windows(loop);
    service_registry services;
    host_runtime runtime(loop, out, services, windows, config.get());
    published_api api(runtime);
    auto help = host::make_service<title_formatting_help>(out);
    services.add(host::mainmenu_commands::class_guid, host::service_ptr<host::service_base>(help.get()));

    // Ports: a device node appearing, or a phone connecting to the host's Bluetooth profile, is
    // announced to every window as a device change.
    device_watch devices(loop, [&windows](const std::string& path) {
        windows.broadcast(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(path.c_str()));
    });
    bluetooth::serial_profile bluetooth_profile(loop, out, [&windows] {
        windows.broadcast(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>("bluetooth"));
    });
    services.add(host::device_ports::class_guid,
                 host::service_ptr<host::service_base>(
                     host::make_service<bluetooth::host_ports>(devices, bluetooth_profile).get()));

    component_loader loader(runtime, services, out);
    services_returned returned(services);
    dialog_manager dialogs(loop, [&loader](HINSTANCE instance, int id) { return loader.find_template(instance, id); });
    dialogs.set_error_handler([&out](const char* what) { out.error(what); });
    runtime.set_dialogs(&dialogs);

    // The tracks' pictures, read on a worker of their own; the files that the desktop's widgets
    // show are kept in the profile's cache folder.
    art::art_cache pictures(dir / "cache" / "art");

    std::optional<web::web_server> web;
    web::server_options web_opts;
    if (!opts.http.empty()) {
        web_opts.address = opts.http;
        web_opts.token = opts.token.value_or("");
        web_opts.https = opts.https;
        web_opts.tls_folder = dir / "tls";
    }
    // The web interface's credentials outlive the run; a new token is made also with --http off,
    // so that the old one is refused when the interface is next opened.
    if (!opts.http.empty() || opts.new_token) {
        auto access = web::access_store::open(dir / web::access_store::file_name, opts.new_token);
        if (!access.error.empty())
            out.error("Web interface: " + access.error +
                      ": the access token and the paired devices are kept for this run only");
        if (access.what == web::access_store::outcome::renewed)
            out.print(
                "Web interface: a new access token is made; pages opened with the old one must open the new "
                "address");
        web_opts.access = std::move(access.store);
    }
    if (!opts.http.empty()) {
        web.emplace(loop, out, web_opts);
    }
    // The library indexes the music folders for the players that play files from them; MPD has a
    // database of its own. Made after the web interface, so that it goes first.
    std::optional<host_library> library;
    std::optional<mpd::mpd_library> mpd_database;
    if (opts.player != "mpd") {
        library.emplace(dir, out, [&web] {
            if (web) web->library_changed();
        });
    } else {
        // A bad address is the back end's to report.
        if (auto where = mpd::choose_address(opts.mpd, std::getenv("MPD_HOST"), std::getenv("MPD_PORT")))
            mpd_database.emplace(*where, opts.mpd_music_directory);
    }
    runtime.set_setting_listener([&library](const host::guid& setting) {
        if (library) library->setting_written(setting);
    });
    if (web) {
        web->set_dialogs(&dialogs);
        if (library) web->set_library(&library->index());
        if (mpd_database) web->set_library(&*mpd_database);
        if (web->start()) {
            help->set_address(web->base_url() + "/#/titleformat");
            help->set_shower([&web] { return web && web->show_page("titleformat"); });
        } else {
            web.reset();
        }
    }
    for (const auto& file : component_loader::find_in(component_loader::default_folder())) loader.load(file);
    for (const auto& file : opts.components) loader.load(file);

    auto settings = loader.settings();
    if (web) web->set_settings(settings);
    if (config) restore_settings(settings, *config, out);
    auto assignments = resolve_assignments(settings, opts.settings);
    if (!assignments) {
        std::fprintf(stderr, "pelorine: --set: %s\n", assignments.error().c_str());
        return 2;
    }
    for (auto& a : *assignments) {
        a.setting->set_data(a.data);
        runtime.config_write(a.setting->get_guid(), a.setting->get_data());
    }
    if (library) library->follow(settings);

    auto made = make_backend(opts, loop, out, db ? db->handle() : nullptr, &pictures);
    if (!made) {
        std::fprintf(stderr, "pelorine: %s\n", made.error().c_str());
        return 2;
    }
    auto backend = std::move(*made);
    backend->register_services(
        [&services](const host::guid& class_guid, host::service_ptr<host::service_base> service) {
            services.add(class_guid, std::move(service));
        });
    backend->set_music_folders([settings] {
        for (auto* s : settings)
            if (s->name() == "music_directory" && s->get_kind() == host::cfg_var::kind::text) {
                auto data = s->get_data();
                return std::string(data.begin(), data.end());
            }
        return std::string();
    });
    backend->start();
    if (web) web->watch(backend->changes(), backend->failures());
    if (web) web->set_art(backend->art() ? backend->art() : &pictures);

    auto hooks = host::service_enum<host::initquit>();
    for (auto& hook : hooks) guarded_call(out, "A component's start-up call", [&] { hook->on_init(); });

    loop.run();
    // An add still on its way is dropped: nothing may wait for it once the loop has ended.
    backend->stop_adds();

    // Browsers first: their streams end and no request waits for the main thread any more.
    if (web) web->stop();
    // The library's worker ends before the settings it reads go.
    runtime.set_setting_listener(nullptr);
    library.reset();

    for (auto& hook : hooks) guarded_call(out, "A component's shut-down call", [&] { hook->on_quit(); });
    hooks.clear();
    for (auto id : dialogs.dialogs()) dialogs.destroy(dialog_manager::handle_of(id));
    runtime.set_dialogs(nullptr);
    // Whatever windows the components left: their senders are woken before the services go.
    windows.destroy(windows.main_window());
    guarded_call(out, "Stopping the player", [&] { backend->shutdown(); });
    // The services go before the back end that made them; the rest goes in the reverse of its
    // making (the API after the components, then the settings and the database).
    services.clear();
    backend.reset();
    return 0;
}

int run_program(int argc, const char* const* argv) {
    auto parsed = parse_command_line(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "pelorine: %s\nTry 'pelorine --help'.\n", parsed.error().c_str());
        return 2;
    }
    if (parsed->help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (parsed->version) {
        std::puts(version_text().c_str());
        return 0;
    }
    try {
        if (!parsed->audio_driver.empty()) {
            // The check runs an mpv of its own, whose threads may still be ending when the host
            // starts: they take the host's signal mask, so that a SIGTERM meant for the main loop
            // never lands in one of them and kills the process.
            block_host_signals(SIG_BLOCK);
            if (!audio_driver_known(parsed->audio_driver)) return 2;
        }
        if (parsed->show_settings) {
            block_host_signals(SIG_UNBLOCK);
            return show_settings(*parsed);
        }
        return run_host(*parsed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelorine: %s\n", e.what());
        return 1;
    }
}

}  // namespace pelorine::player
