/*
 * Makes minisign keys and signatures with libsodium and packs gzip tar archives with libarchive,
 * so that the update tests can produce their own releases. A key pair comes from generate_key_pair
 * or deserialize, and both start libsodium; sign does not, so it relies on one of them having run.
 * The public half goes to the verifier through public_key_base64, while sign uses the secret half.
 * Packing needs no key: its result is plain bytes that a caller can hand to sign.
 */
#include "update/signer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "framework/update/minisign.hpp"

namespace update_testing {

using framework::update::base64_decode;
using framework::update::base64_encode;

namespace {
// The explicit length keeps zero bytes, which are common in keys and signatures.
std::string bytes_of(const unsigned char* data, std::size_t n) { return std::string(reinterpret_cast<const char*>(data), n); }
}  // namespace

KeyPair generate_key_pair() {
  // sodium_init returns 1 when it has already run, so repeated calls are fine and a negative
  // result alone is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  KeyPair keys;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(pk, keys.secret_key.data());
  randombytes_buf(keys.key_id.data(), keys.key_id.size());
  // 2 tag bytes, 8 id bytes and 32 key bytes make 42 bytes. The key's tag is "Ed" even when its
  // signatures are prehashed.
  const std::string raw = "Ed" + bytes_of(keys.key_id.data(), 8) + bytes_of(pk, sizeof pk);
  // 8 bytes give 16 hex digits, plus one place for the terminating zero.
  char id_hex[17];
  sodium_bin2hex(id_hex, sizeof id_hex, keys.key_id.data(), 8);
  keys.public_key_text = "untrusted comment: minisign public key " + std::string(id_hex) + "\n" + base64_encode(raw) + "\n";
  return keys;
}

std::string sign(std::string_view data, const KeyPair& keys, std::string_view trusted_comment, bool prehashed) {
  unsigned char signature[crypto_sign_BYTES];
  if (prehashed) {
    // The signature then covers this 64-byte digest and not the data itself.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, keys.secret_key.data());
  } else {
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         keys.secret_key.data());
  }
  // The second signature covers the 64 raw signature bytes followed by the comment text, without
  // its "trusted comment: " label or line break. Changing either part invalidates it.
  const std::string global_message = bytes_of(signature, sizeof signature) + std::string(trusted_comment);
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), keys.secret_key.data());
  // The tag tells the verifier which message was signed, so it must agree with the branch taken
  // above. The blob is 2 + 8 + 64 = 74 bytes.
  const std::string raw = std::string(prehashed ? "ED" : "Ed") + bytes_of(keys.key_id.data(), 8) +
                          bytes_of(signature, sizeof signature);
  return "untrusted comment: signature from tavelund test key\n" + base64_encode(raw) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + base64_encode(bytes_of(global, sizeof global)) + "\n";
}

// Encodes the whole two-line text, so the key line inside ends up base64-encoded twice.
std::string public_key_base64(const KeyPair& keys) { return base64_encode(keys.public_key_text); }

std::string serialize(const KeyPair& keys) {
  // The public key text has line breaks of its own; encoding it keeps it on one line, which
  // deserialize depends on.
  return base64_encode(bytes_of(keys.key_id.data(), 8)) + "\n" + base64_encode(bytes_of(keys.secret_key.data(), 64)) +
         "\n" + base64_encode(keys.public_key_text) + "\n";
}

KeyPair deserialize(std::string_view text) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // Without a final newline, end is npos and the oversized count is cut to the rest of the text.
    // With one, start reaches the size and no empty extra line is added.
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.size() < 3) throw std::runtime_error("not a test key file");
  const auto id = base64_decode(lines[0]);
  const auto secret = base64_decode(lines[1]);
  const auto pub = base64_decode(lines[2]);
  // The sizes must be checked before the copies below, which always read 8 and 64 bytes.
  if (!id || id->size() != 8 || !secret || secret->size() != 64 || !pub) throw std::runtime_error("not a test key file");
  KeyPair keys;
  std::memcpy(keys.key_id.data(), id->data(), 8);
  std::memcpy(keys.secret_key.data(), secret->data(), 64);
  keys.public_key_text = *pub;
  return keys;
}

std::string tar_gz(const std::vector<Entry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive writes into this fixed 64 MiB buffer and keeps the number of bytes written in used.
  std::vector<char> buffer(64 << 20);
  std::size_t used = 0;
  if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write the archive");
  }
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.link_target.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link_target.c_str());
      archive_entry_set_perm(entry, 0777);
      // A link carries its target in the header and has no body, which is why the data write below
      // is skipped for it.
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.bytes.size()));
    }
    archive_write_header(a, entry);
    if (e.link_target.empty()) archive_write_data(a, e.bytes.data(), e.bytes.size());
    archive_entry_free(entry);
  }
  // Closing writes out the end of the archive and of the gzip stream, so used is final only after
  // this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace update_testing
