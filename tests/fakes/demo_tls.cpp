/*
 * Builds a self-signed P-256 certificate for the loopback names in memory, then writes it and its
 * private key as two PEM files. The key, the certificate and the open files sit in smart pointers,
 * so they are released when check turns a failed step into an exception. The order of steps
 * counts: the subject is filled in before it is copied as issuer, the public key is set before its
 * identifier is hashed, and the signature comes last because it covers all of them.
 */
#include "fakes/demo_tls.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace tavelund::fakes {
namespace {

// The free function is a template argument, so the deleter holds no state and a handle can be
// built from a raw pointer alone.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

void check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("cannot make the loopback certificate: ") + step);
}

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate; the "hash" value finds the public key through
  // this context.
  X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(extension != nullptr, value);
  // X509_add_ext stores a copy, so this one is freed on both outcomes before check can throw.
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  check(added, value);
}

Bio open_file(const std::filesystem::path& path) {
  Bio bio(BIO_new_file(path.c_str(), "w"));
  check(bio != nullptr, "open the file");
  return bio;
}

}  // namespace

TlsFiles make_loopback_certificate(const std::filesystem::path& dir) {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509* x = certificate.get();
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // With the top bit clear the DER integer needs no leading zero byte: a first byte of 0xff
  // becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x)) != nullptr, "serial");
  BN_free(number);
  // X.509 versions count from zero: 2 means v3, which extensions require.
  check(X509_set_version(x, 2) == 1, "version");
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  check(X509_set_issuer_name(x, name) == 1, "issuer");
  check(X509_set_pubkey(x, key.get()) == 1, "public key");
  add_extension(x, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(x, NID_subject_key_identifier, "hash");
  add_extension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  check(X509_sign(x, key.get(), EVP_sha256()) > 0, "signature");

  std::filesystem::create_directories(dir);
  TlsFiles files{dir / "loopback.crt", dir / "loopback.key"};
  check(PEM_write_bio_X509(open_file(files.certificate).get(), x) == 1, "write the certificate");
  check(PEM_write_bio_PrivateKey(open_file(files.private_key).get(), key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) == 1,
        "write the key");
  std::filesystem::permissions(files.private_key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return files;
}

}  // namespace tavelund::fakes
