/*
 * Keeps a private certificate authority and a server certificate as files in one folder, and
 * remakes only what no longer fits. host_names gathers the names to certify; ensure_tls_identity
 * takes that list, makes the CA if either of its files is missing, loads it, and then keeps or
 * reissues the server certificate. What is remembered between starts lies in the folder:
 * server.names holds the list that the last certificate was requested for, and a different list
 * causes a new one. The CA outlives these renewals, so a device that has installed it need not do
 * so again.
 */
#include "player/web/tls_identity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace pelorine::player::web {
namespace {

namespace fs = std::filesystem;

// The three deleters let the early returns below release OpenSSL objects; unique_ptr does not call
// them for null.
struct pkey_free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct x509_free {
    void operator()(X509* x) const { X509_free(x); }
};
struct bio_free {
    void operator()(BIO* b) const { BIO_free(b); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using x509_ptr = std::unique_ptr<X509, x509_free>;
using bio_ptr = std::unique_ptr<BIO, bio_free>;

constexpr long ca_days = 3650;
constexpr long server_days = 365;
// Counted in whole days left: with server_days at 365, a certificate is replaced at the first
// start after about 335 days.
constexpr int renew_before_days = 30;

// A file that cannot be opened reads as an empty string, which read_cert and read_key then turn
// into a null pointer.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Writes a file readable by the user only when `secret`, through a temporary beside it.
bool write_file(const fs::path& p, const std::string& data, bool secret) {
    const fs::path tmp = p.string() + ".tmp";
    ::unlink(tmp.c_str());
    {
        // The mode is fixed as the file is created, so a secret is not readable by others even
        // briefly: 0666 less 077 gives 0600, less 022 gives 0644. A leftover temporary would keep
        // its old mode, hence the unlink before. The mask belongs to the whole process and is put
        // back right after the open.
        const mode_t old = ::umask(secret ? 077 : 022);
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        ::umask(old);
        out << data;
        if (!out.flush()) return false;
    }
    if (secret && ::chmod(tmp.c_str(), 0600) != 0) return false;
    // The stream is closed by now, and rename replaces the target in one step: a reader sees the
    // old file or the new one, not a part.
    return ::rename(tmp.c_str(), p.c_str()) == 0;
}

std::string pem_of(X509* x) {
    bio_ptr b(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(b.get(), x);
    char* data = nullptr;
    long n = BIO_get_mem_data(b.get(), &data);
    // The data pointer leads into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed.
    return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* k) {
    bio_ptr b(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

x509_ptr read_cert(const fs::path& p) {
    const auto text = read_file(p);
    // The BIO reads from the string without copying it, so text must outlive it. Text that holds
    // no PEM certificate gives null.
    bio_ptr b(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return x509_ptr(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
}

pkey_ptr read_key(const fs::path& p) {
    const auto text = read_file(p);
    bio_ptr b(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return pkey_ptr(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
}

pkey_ptr new_key() { return pkey_ptr(EVP_EC_gen("P-256")); }

// Adds one extension written in OpenSSL's configuration syntax. The context supplies both
// certificates, because "hash" is computed from the subject's public key and "keyid" is copied
// from the issuer's key identifier: the key must be set before, and the CA must already carry its
// identifier.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed either way.
    X509_EXTENSION_free(ext);
    return ok;
}

/// A certificate's frame: a random serial, the validity from now, the subject's common name.
x509_ptr new_cert(EVP_PKEY* key, const std::string& common_name, long days) {
    // Issuer, extensions and signature are left to make_ca and make_server, which must sign last,
    // since the signature covers all the rest.
    x509_ptr x(X509_new());
    // Versions count from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(x.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the number is positive in DER without a leading zero byte, so it
    // stays within 16 bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
    BN_free(bn);
    // Valid from an hour ago, so that a client whose clock is somewhat behind accepts a new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), days * 24 * 3600);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Pelorine"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return x;
}

std::string this_host_name() {
    // The zeroed last byte is never offered to gethostname, so even a cut-off name is terminated.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

/// The names the CA may vouch for: private and loopback addresses and this machine's own names,
/// so that a CA installed on a phone cannot stand for any other site, even if its key leaked.
std::string name_constraints(const std::string& host) {
    // Addresses are given with their mask; a DNS entry also covers the names below it, so "local"
    // admits "den.local". permitted() tests the same ranges and must change together with this
    // list.
    std::string c =
        "permitted;IP:127.0.0.0/255.0.0.0,permitted;IP:10.0.0.0/255.0.0.0,permitted;IP:172.16.0.0/255.240.0.0,"
        "permitted;IP:192.168.0.0/255.255.0.0,permitted;IP:169.254.0.0/255.255.0.0,"
        "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,permitted;IP:fc00::/fe00::,"
        "permitted;IP:fe80::/ffc0::,permitted;DNS:localhost,permitted;DNS:local";
    if (!host.empty()) c += ",permitted;DNS:" + host;
    return c;
}

bool is_ip(const std::string& name) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

/// Whether a name lies inside the CA's constraints (a certificate for any other would not verify).
bool permitted(const std::string& name, const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        const uint32_t a = ntohl(v4.s_addr);
        return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == 0xac1 || (a >> 16) == 0xc0a8 || (a >> 16) == 0xa9fe;
    }
    if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (v6.s6_addr[0] & 0xfe) == 0xfc || IN6_IS_ADDR_LINKLOCAL(&v6);
    auto ends_with = [&](const std::string& s) {
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return name == "localhost" || name == host || name == "local" || ends_with(".local") || ends_with(".localhost");
}

// The exact text of server.names, used both to write it and to compare with it, so a change of
// format reissues the certificate once.
std::string join(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += n + "\n";
    return s;
}

// A SHA-256 digest of 32 bytes becomes 95 characters: 64 digits and 31 colons.
std::string fingerprint_of(X509* x) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(x, EVP_sha256(), md, &n);
    std::string s;
    char hex[4];
    for (unsigned int i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        s += hex;
    }
    return s;
}

host::expected<> make_ca(const fs::path& folder) {
    pkey_ptr key = new_key();
    if (!key) return host::unexpected("cannot make a key");
    const auto host = this_host_name();
    x509_ptr ca = new_cert(key.get(), "Pelorine CA" + (host.empty() ? std::string() : " (" + host + ")"), ca_days);
    // Issuer and subject are the same: the CA signs itself.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // The path length of 0 lets this CA sign server certificates but no further CA below it.
    bool ok = add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
              add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
              add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") &&
              add_extension(ca.get(), ca.get(), NID_name_constraints, "critical," + name_constraints(host));
    if (!ok || X509_sign(ca.get(), key.get(), EVP_sha256()) == 0)
        return host::unexpected("cannot make the CA certificate");
    if (!write_file(folder / "ca.key", pem_of(key.get()), true) ||
        !write_file(folder / "ca.crt", pem_of(ca.get()), false))
        return host::unexpected("cannot write the CA into " + folder.string());
    return {};
}

host::expected<> make_server(const fs::path& folder, X509* ca, EVP_PKEY* ca_key,
                             const std::vector<std::string>& names) {
    pkey_ptr key = new_key();
    if (!key) return host::unexpected("cannot make a key");
    const auto host = this_host_name();
    std::string san;
    for (const auto& n : names) {
        // A name outside the constraints is left out, not an error: one such entry would make
        // clients reject the whole certificate.
        if (!permitted(n, host)) continue;
        san += (san.empty() ? "" : ",") + std::string(is_ip(n) ? "IP:" : "DNS:") + n;
    }
    x509_ptr cert = new_cert(key.get(), host.empty() ? "localhost" : host, server_days);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    bool ok = add_extension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE") &&
              add_extension(cert.get(), ca, NID_key_usage, "critical,digitalSignature") &&
              add_extension(cert.get(), ca, NID_ext_key_usage, "serverAuth") &&
              add_extension(cert.get(), ca, NID_subject_key_identifier, "hash") &&
              add_extension(cert.get(), ca, NID_authority_key_identifier, "keyid:always") &&
              add_extension(cert.get(), ca, NID_subject_alt_name, san);
    if (!ok || X509_sign(cert.get(), ca_key, EVP_sha256()) == 0)
        return host::unexpected("cannot make the server certificate");
    // The full list is recorded, including names left out above; otherwise it would differ from
    // the request at each start. It goes last, so that if an earlier write fails, a changed list
    // still differs and the next start tries again.
    if (!write_file(folder / "server.key", pem_of(key.get()), true) ||
        !write_file(folder / "server.crt", pem_of(cert.get()), false) ||
        !write_file(folder / "server.names", join(names), false))
        return host::unexpected("cannot write the server certificate into " + folder.string());
    return {};
}

}  // namespace

std::vector<std::string> host_names(const std::string& bound) {
    std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
    const auto host = this_host_name();
    if (!host.empty()) {
        names.push_back(host);
        // A bare "den" is also reached as "den.local"; a name that has a dot is taken as complete.
        if (host.find('.') == std::string::npos) names.push_back(host + ".local");
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (auto* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (a->ifa_addr->sa_family == AF_INET) {
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            } else if (a->ifa_addr->sa_family == AF_INET6) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
                // A link-local address needs its interface to be reached; browsers take none.
                if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
                ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            } else {
                continue;
            }
            if (text[0]) names.push_back(text);
        }
        ::freeifaddrs(list);
    }
    std::string b = bound;
    // An IPv6 address may come in URL brackets: "[::1]" becomes "::1". The wildcard addresses are
    // dropped next, as no client connects to them by name.
    if (b.size() > 2 && b.front() == '[') b = b.substr(1, b.size() - 2);
    if (!b.empty() && b != "0.0.0.0" && b != "::") names.push_back(b);
    // Sorting brings repeats together for unique, and keeps a mere change in interface order from
    // looking like a new list.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

host::expected<tls_identity> ensure_tls_identity(const fs::path& folder, const std::vector<std::string>& names) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return host::unexpected("cannot make " + folder.string() + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);

    if (!fs::exists(folder / "ca.crt") || !fs::exists(folder / "ca.key")) {
        if (auto made = make_ca(folder); !made) return host::unexpected(made.error());
    }
    x509_ptr ca = read_cert(folder / "ca.crt");
    pkey_ptr ca_key = read_key(folder / "ca.key");
    // A damaged or mismatched CA is reported rather than replaced, since a new one would have to
    // be installed again on each device.
    if (!ca || !ca_key || X509_check_private_key(ca.get(), ca_key.get()) != 1)
        return host::unexpected("the CA in " + folder.string() +
                                " cannot be read (remove the folder to make a new one)");
    // A CA key that others may read is made private again.
    ::chmod((folder / "ca.key").c_str(), 0600);

    tls_identity id;
    id.ca_certificate = folder / "ca.crt";
    id.server_certificate = folder / "server.crt";
    id.server_key = folder / "server.key";
    id.ca_pem = pem_of(ca.get());
    id.ca_fingerprint = fingerprint_of(ca.get());

    bool fresh = false;
    if (x509_ptr server = read_cert(id.server_certificate); server && fs::exists(id.server_key)) {
        int days = 0, seconds = 0;
        const bool dated = ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(server.get())) == 1;
        // A CA made again on the same host has the same subject name; the key identifier that
        // make_server put in tells the two apart, and the old server certificate is then reissued.
        const bool signed_by_ca = X509_check_issued(ca.get(), server.get()) == X509_V_OK;
        // An expired certificate has zero or negative days left, so it fails the same test as one
        // about to expire.
        fresh = dated && days >= renew_before_days && signed_by_ca && read_file(folder / "server.names") == join(names);
    }
    if (!fresh) {
        if (auto made = make_server(folder, ca.get(), ca_key.get(), names); !made)
            return host::unexpected(made.error());
        id.renewed = true;
    }
    return id;
}

}  // namespace pelorine::player::web
