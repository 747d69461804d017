#pragma once
// Certificates made at test time, for TLS servers and clients: an authority,
// certificates it signs (valid, expired, for other names), and the PEM text
// and files of each. Keys are P-256.
//
//   test_support::TestPki pki;                       // its own folder
//   auto ca = pki.authority("Keyvale Test CA");
//   auto server = pki.issue(ca, "localhost", {"DNS:localhost", "IP:127.0.0.1"});
//   redis: tls-cert-file server.cert_file, tls-key-file server.key_file
#include <string>
#include <vector>

namespace test_support {

struct Issued {
    std::string cert_pem, key_pem;    // the certificate and its unencrypted key
    std::string cert_file, key_file;  // the same, written in the folder
};

class TestPki {
public:
    TestPki();  // a fresh temporary folder, removed by the destructor
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& dir() const { return dir_; }

    // A self-signed authority.
    Issued authority(const std::string& common_name);
    // A certificate signed by `ca`, valid from `from_days` to `to_days`
    // (days from now, negative for the past), naming `names`
    // ("DNS:localhost", "IP:127.0.0.1"); `client` makes it a client certificate.
    Issued issue(const Issued& ca, const std::string& common_name, const std::vector<std::string>& names,
                 int from_days = -1, int to_days = 30, bool client = false);
    // `key_pem` encrypted with AES-256 under `passphrase`.
    static std::string encrypt_key(const std::string& key_pem, const std::string& passphrase);

private:
    std::string write(const std::string& name, const std::string& text);

    std::string dir_;
    int serial_ = 1;
    int files_ = 0;
};

}  // namespace test_support
