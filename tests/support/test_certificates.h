#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temporary_folder.h"

namespace pk10::testing {

// A certificate authority and server certificates made with the `openssl` command in a
// temporary folder, for TLS tests on loopback:
//   caFile                   the authority the client trusts
//   server                   vouched for by it, for 127.0.0.1 and localhost
//   otherAuthority           for 127.0.0.1 and localhost too, but by an authority not trusted
//   otherHost                vouched for by the trusted authority, for another host name
//
//   TestCertificates certificates;
//   ASSERT_TRUE(certificates.ok()) << certificates.error();
class TestCertificates {
public:
    struct Pair {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    // The keys of every certificate: P-256 (EC) or 2048-bit RSA.
    enum class Keys { Ec, Rsa };

    explicit TestCertificates(Keys keys = Keys::Ec) : keys_(keys) {
        ok_ = makeAuthority("ca") && makeAuthority("other-ca") &&
              makeServer("server", "ca", "IP:127.0.0.1,DNS:localhost") &&
              makeServer("other-authority", "other-ca", "IP:127.0.0.1,DNS:localhost") &&
              makeServer("other-host", "ca", "DNS:elsewhere.example");
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    std::filesystem::path caFile() const { return path("ca.pem"); }
    std::string caPem() const {
        std::ifstream in(caFile());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    Pair server() const { return pair("server"); }
    Pair otherAuthority() const { return pair("other-authority"); }
    Pair otherHost() const { return pair("other-host"); }

private:
    std::filesystem::path path(const std::string& name) const { return folder_.path / name; }
    Pair pair(const std::string& name) const { return {path(name + ".pem"), path(name + ".key")}; }

    bool run(const std::string& command) {
        const std::string line =
            "cd '" + folder_.path.string() + "' && " + command + " >>openssl.log 2>&1";
        if (std::system(line.c_str()) != 0) {
            std::ifstream log(path("openssl.log"));
            std::ostringstream text;
            text << log.rdbuf();
            error_ = "failed: " + command + "\n" + text.str();
            return false;
        }
        return true;
    }

    std::string newKey(const std::string& name) const {
        return std::string(keys_ == Keys::Ec ? "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                                             : "-newkey rsa:2048") +
               " -nodes -keyout " + name + ".key";
    }

    bool makeAuthority(const std::string& name) {
        return run("openssl req -x509 " + newKey(name) + " -out " + name +
                   ".pem -days 2 -subj '/CN=PK10 test " + name + "'" +
                   " -addext basicConstraints=critical,CA:TRUE" +
                   " -addext keyUsage=critical,keyCertSign,cRLSign");
    }

    bool makeServer(const std::string& name, const std::string& authority,
                    const std::string& names) {
        {
            std::ofstream extensions(path(name + ".ext"));
            extensions << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\n"
                       << "extendedKeyUsage=serverAuth\n";
        }
        return run("openssl req " + newKey(name) + " -out " + name + ".csr -subj '/CN=" + name +
                   "'") &&
               run("openssl x509 -req -in " + name + ".csr -CA " + authority + ".pem -CAkey " +
                   authority + ".key -CAcreateserial -days 2 -out " + name + ".pem -extfile " +
                   name + ".ext");
    }

    Keys keys_;
    TemporaryFolder folder_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace pk10::testing
