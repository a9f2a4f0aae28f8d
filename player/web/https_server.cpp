// The HTTPS server beside the HTTP one: the same routes and token, a certificate signed by the
// profile's own certificate authority, so that a phone's browser takes the page as a secure
// origin (which Web Serial, service workers and installing need).
#include <httplib.h>
#include <unistd.h>

#include "player/web/access.h"
#include "player/web/tls_identity.h"
#include "player/web/web_server.h"

namespace pelorine::player::web {

bool web_server::start_https() {
    auto addr = parse_address(options_.https);
    if (!addr) {
        console_.error("Web interface: cannot use the HTTPS address " + options_.https);
        return false;
    }
    auto id = ensure_tls_identity(options_.tls_folder, host_names(addr->host));
    if (!id) {
        console_.error("Web interface: no HTTPS: " + id.error());
        return false;
    }
    if (id->renewed) console_.print("Web interface: a new HTTPS certificate for this machine's names and addresses");
    auto server = std::make_unique<httplib::SSLServer>(id->server_certificate.c_str(), id->server_key.c_str());
    if (!server->is_valid()) {
        console_.error("Web interface: no HTTPS: the certificate in " + options_.tls_folder.string() +
                       " cannot be used");
        return false;
    }
    configure(*server);
    std::string bind_host = addr->host;
    if (bind_host.size() > 2 && bind_host.front() == '[') bind_host = bind_host.substr(1, bind_host.size() - 2);
    int port = addr->port;
    bool bound = false;
    if (port == 0) {
        port = server->bind_to_any_port(bind_host);
        bound = port > 0;
    } else {
        bound = server->bind_to_port(bind_host, port);
    }
    if (!bound) {
        console_.error("Web interface: cannot listen on " + options_.https + " for HTTPS; going on without it");
        return false;
    }
    https_host_ = addr->host;
    https_port_ = port;
    ca_pem_ = id->ca_pem;
    ca_fingerprint_ = id->ca_fingerprint;
    add_routes(*server, https_host_, https_port_);
    https_server_ = std::move(server);
    https_url_ = "https://" + https_host_ + ":" + std::to_string(https_port_);
    https_listener_ = std::thread([this] { https_server_->listen_after_bind(); });
    // Like the HTTP line, straight to standard output: it carries the token.
    auto line = "Web interface: " + https_url_ + "/?token=" + token_ + "\n" + "Web interface: the phone remote is at " +
                https_url_ + "/remote/; install the certificate authority " + https_url_ +
                "/ca.crt on the phone, SHA-256 fingerprint " + ca_fingerprint_ + "\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, line.data(), line.size());
    return true;
}

}  // namespace pelorine::player::web
