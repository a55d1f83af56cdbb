/*
 * Reads minisign public keys and signatures and checks data against them with libsodium.
 * verify_signature drives the rest: it parses the key, then the signature, compares their key ids,
 * checks the signature over the data and last the global signature over the trusted comment,
 * stopping at the first failure with its own message. Both parsers go through file_text, which
 * accepts plain or base64-wrapped files, and through base64_decode for the fields inside. The only
 * shared state is the one-time start of libsodium.
 */
#include "framework/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace framework::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, even with several threads arriving together, and keeps its
// result. sodium_init returns 1 when the library was already started, hence the test for >= 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The views point into `text`, so the caller must keep that string alive while using them.
// Trailing blank lines are dropped, but blank lines further up still count, which matters to the
// parsers' exact line counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// The text itself when it already is the file's lines, else its base64 decoding.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  auto decoded = base64_decode(text);
  if (decoded && decoded->substr(0, kUntrusted.size()) == kUntrusted) return decoded;
  return std::nullopt;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  if (!sodium_ready()) return {};
  // The encoded length includes the terminating NUL: three bytes need 5 characters of room but
  // give 4 of text, so the string is cut back to strlen afterwards.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  text = trim(text);
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // When an end pointer is passed, libsodium stops at a foreign character and still returns
  // success, so `end` must be compared with the end of the text. No characters are set to be
  // ignored, so a line break inside the base64 also fails.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<MinisignPublicKey> parse_public_key(std::string_view text) {
  std::string key_line;
  if (auto file = file_text(text)) {
    const auto lines = lines_of(*file);
    if (lines.size() != 2) return std::nullopt;
    key_line = std::string(trim(lines[1]));
  } else {
    key_line = std::string(trim(text));
  }
  const auto raw = base64_decode(key_line);
  // The decoded key is 42 bytes: a 2-byte algorithm tag, the 8-byte key id at offset 2 and the
  // 32-byte key at offset 10.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->substr(0, 2) != "Ed") return std::nullopt;
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::optional<MinisignSignature> parse_signature(std::string_view text) {
  const auto file = file_text(text);
  if (!file) return std::nullopt;
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || lines[2].substr(0, kTrusted.size()) != kTrusted) return std::nullopt;
  const auto raw = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // The second line holds 74 bytes (tag, key id, 64-byte signature) and the fourth the bare
  // 64-byte global signature. The exact sizes keep the memcpy calls below in bounds.
  if (!raw || raw->size() != 2 + 8 + 64 || !global || global->size() != 64) return std::nullopt;
  MinisignSignature signature;
  const std::string algorithm = raw->substr(0, 2);
  if (algorithm == "ED") signature.prehashed = true;
  else if (algorithm == "Ed") signature.prehashed = false;
  else return std::nullopt;
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, 64);
  // Taken as it stands, spaces included: the global signature covers these bytes, so any tidying
  // here would make it fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

base::Result<void> verify_signature(std::string_view data, std::string_view signature_text,
                                    std::string_view public_key_text) {
  using R = base::Result<void>;
  // Tested first because base64_decode also returns nothing when libsodium did not start, which
  // would otherwise be reported as a bad public key.
  if (!sodium_ready()) return R::fail("signature check unavailable: libsodium did not start");
  const auto key = parse_public_key(public_key_text);
  if (!key) return R::fail("the update public key (pubkey) is not a valid signature public key");
  const auto signature = parse_signature(signature_text);
  if (!signature) return R::fail("the update signature is malformed");
  // Comparing ids gives a wrong key its own message. The ids prove nothing by themselves; the
  // Ed25519 checks below decide.
  if (signature->key_id != key->key_id) {
    return R::fail("the update signature was made with another key (key id mismatch)");
  }

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int result;
  if (signature->prehashed) {
    // The maximum size is 64 bytes, which makes this unkeyed hash BLAKE2b-512; a shorter digest
    // would not match what was signed.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    result = crypto_sign_verify_detached(signature->signature.data(), digest, sizeof digest, key->key.data());
  } else {
    result = crypto_sign_verify_detached(signature->signature.data(), bytes, data.size(), key->key.data());
  }
  if (result != 0) return R::fail("invalid signature: the update archive does not match its signature");

  // The trusted comment is bound to the file signature by the global one.
  std::string global_message(reinterpret_cast<const char*>(signature->signature.data()), 64);
  // The signed message is the 64 raw signature bytes followed directly by the comment, without its
  // prefix or a line break.
  global_message += signature->trusted_comment;
  if (crypto_sign_verify_detached(signature->global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key->key.data()) != 0) {
    return R::fail("invalid signature: the trusted comment does not match its global signature");
  }
  return R::ok();
}

}  // namespace framework::update
