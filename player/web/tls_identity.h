#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/expected.h"

namespace pelorine::player::web {

/// The files of the HTTPS server's identity, in the profile's tls/ folder: a certificate authority
/// of this profile (made once; its key readable by the user only) and a server certificate signed
/// by it for the host's names and addresses.
struct tls_identity {
    std::filesystem::path ca_certificate;
    std::filesystem::path server_certificate;
    std::filesystem::path server_key;
    /// The CA certificate's SHA-256 fingerprint, "AB:CD:...", as a phone's settings show it.
    std::string ca_fingerprint;
    /// The CA certificate in PEM, as /ca.crt serves it.
    std::string ca_pem;
    /// Whether the server certificate was made (or made again) by this start.
    bool renewed = false;
};

/// The names and addresses a server certificate is made for: this machine's host name (and its
/// .local name), localhost, the loopback addresses, every address of its interfaces, and `bound`
/// when it is one. Sorted, without repeats.
std::vector<std::string> host_names(const std::string& bound);

/// Makes what is missing under `folder`: the CA at the first start; the server certificate when
/// there is none, when `names` differ from those it was made for, or when it expires within 30
/// days. The reason on failure.
host::expected<tls_identity> ensure_tls_identity(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& names);

}  // namespace pelorine::player::web
