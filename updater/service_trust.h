#pragma once

#include <string>
#include <string_view>

#include "protocol/tls_trust.h"

namespace pk10 {

// The PEM text of the certificate authority built in with CMake's PK10_SERVICE_CA; empty when
// none was given.
std::string_view serviceCaPem();

// Whom the maker's service (and the updates it hands out) must be vouched for by: the built-in
// authority alone, or without one the system's store.
inline TlsTrust serviceTrust() {
    return TlsTrust{std::string(serviceCaPem()), {}};
}

}  // namespace pk10
