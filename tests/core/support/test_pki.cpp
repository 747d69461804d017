/*
 * Generates P-256 keys and X.509 certificates at test time with OpenSSL and stores their PEM text
 * in a temporary directory owned by a TestPki object. The helpers in the anonymous namespace do
 * the work: make builds and signs one certificate and parses the issuer's certificate and key back
 * from PEM when an issuer is given, and add_ext attaches each v3 extension with the issuer set as
 * context. TestPki creates the directory on construction and removes it on destruction, hands out
 * increasing serial numbers, and gives each written file a numbered name. encrypt_key reads an
 * unencrypted PEM key and writes it back as encrypted PKCS#8.
 */
#include "support/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace test_support {

namespace {

// Deleter for unique_ptr, with one overload per OpenSSL type, so each owned handle is released by
// its matching free function.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};

// BIO_get_mem_data returns the byte count and points data at a buffer the BIO still owns, so the
// string copy must be taken before the BIO is freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Parses an unencrypted PEM private key through a read-only memory BIO over the string. The result
// is null when the text holds no readable key. The BIO is freed on return, and the parsed key does
// not depend on it.
std::unique_ptr<EVP_PKEY, Free> read_key(const std::string& pem) {
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return std::unique_ptr<EVP_PKEY, Free>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Same as read_key, but for a PEM certificate; the result is null on unreadable text.
std::unique_ptr<X509, Free> read_cert(const std::string& pem) {
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return std::unique_ptr<X509, Free>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Setting both issuer and subject lets values such as the subject key identifier's "hash" be
    // computed from the certificates. The preceding nodb call means values can't refer to
    // configuration sections.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    // Parses OpenSSL's text form, such as "critical,CA:TRUE". Text it can't parse gives null, and
    // the exception then carries the text that failed.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    // X509_add_ext stores its own copy, so the local extension is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Makes a key and a certificate; self-signed when `ca` is null.
std::pair<std::string, std::string> make(const std::string& cn, const std::vector<std::string>& names, int serial,
                                         int from_days, int to_days, const Issued* ca, bool is_ca, bool client) {
    // Every key, an authority's included, is a freshly generated P-256 EC key.
    std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, Free> cert(X509_new());
    // The value 2 selects X.509 v3, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Days become a second offset from now, with the cast done before the multiply so it is
    // computed in long. For example, from_days -1 puts notBefore 86400 seconds in the past, so a
    // new certificate is already valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(from_days) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(to_days) * 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    // A length of -1 makes OpenSSL take the length of the NUL-terminated text, and loc -1 appends
    // the CN as the name's last entry.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    // These hold the issuer's parsed certificate and key alive until the signature is made.
    std::unique_ptr<X509, Free> ca_cert;
    std::unique_ptr<EVP_PKEY, Free> ca_key;
    // Defaults for the self-signed case: the certificate is its own issuer and is signed with its
    // own new key.
    X509* issuer = cert.get();
    EVP_PKEY* signer = key.get();
    if (ca) {
        ca_cert = read_cert(ca->cert_pem);
        ca_key = read_key(ca->key_pem);
        issuer = ca_cert.get();
        signer = ca_key.get();
    }
    // For a self-signed certificate this copies its own CN, so subject and issuer match.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    add_ext(cert.get(), issuer, NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add_ext(cert.get(), issuer, NID_key_usage,
            is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    // Only leaf certificates get an extended key usage: clientAuth when client is set, serverAuth
    // otherwise.
    if (!is_ca) add_ext(cert.get(), issuer, NID_ext_key_usage, client ? "clientAuth" : "serverAuth");
    // "hash" is derived from the public key set above, so X509_set_pubkey must come first.
    add_ext(cert.get(), issuer, NID_subject_key_identifier, "hash");
    if (!names.empty()) {
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ",") + n;
        add_ext(cert.get(), issuer, NID_subject_alt_name, list);
    }
    // Signing comes last because any later change to the certificate would not be covered by the
    // signature.
    X509_sign(cert.get(), signer, EVP_sha256());

    std::unique_ptr<BIO, Free> cert_out(BIO_new(BIO_s_mem())), key_out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(cert_out.get(), cert.get());
    // The null cipher writes the key unencrypted; encrypt_key gives the encrypted form.
    PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {bio_text(cert_out.get()), bio_text(key_out.get())};
}

}  // namespace

// mkdtemp overwrites the trailing XXXXXX of the writable array in place and creates that
// directory. A failure throws before dir_ is set.
TestPki::TestPki() {
    char tmpl[] = "/tmp/keyvale-pki-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TestPki::~TestPki() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TestPki::write(const std::string& name, const std::string& text) {
    // The counter prefix keeps every path unique within this object even when names repeat. For
    // example, an authority followed by an issue gives 1-ca.crt, 2-ca.key, 3-cert.crt and
    // 4-cert.key. The temporary stream closes at the end of the statement, so the text is on disk
    // before the path is returned.
    std::string path = dir_ + "/" + std::to_string(++files_) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

Issued TestPki::authority(const std::string& common_name) {
    // An authority is valid from one day ago to 3650 days ahead. serial_++ gives each certificate
    // from this object its own serial, starting at 1.
    auto [cert, key] = make(common_name, {}, serial_++, -1, 3650, nullptr, true, false);
    return Issued{cert, key, write("ca.crt", cert), write("ca.key", key)};
}

Issued TestPki::issue(const Issued& ca, const std::string& common_name, const std::vector<std::string>& names,
                      int from_days, int to_days, bool client) {
    // Passing &ca makes make sign with the authority's key and name it as issuer.
    auto [cert, key] = make(common_name, names, serial_++, from_days, to_days, &ca, false, client);
    return Issued{cert, key, write("cert.crt", cert), write("cert.key", key)};
}

std::string TestPki::encrypt_key(const std::string& key_pem, const std::string& passphrase) {
    auto key = read_key(key_pem);
    std::unique_ptr<BIO, Free> out(BIO_new(BIO_s_mem()));
    // The passphrase goes in with an explicit length, so it needs no terminating NUL.
    PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                  static_cast<int>(passphrase.size()), nullptr, nullptr);
    return bio_text(out.get());
}

}  // namespace test_support
