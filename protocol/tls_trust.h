#pragma once

#include <string>

namespace pk10 {

// Whom a TLS peer must be vouched for by. Certificates and host names are always checked; this
// only says which certificate authorities count: a PEM text (the maker's own authority, built
// into a program), else a PEM file, else the system's store.
struct TlsTrust {
    std::string caPem;
    std::string caFile;

    bool usesSystemStore() const { return caPem.empty() && caFile.empty(); }
};

}  // namespace pk10
