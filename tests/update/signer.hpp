#pragma once
// Signs files the way the minisign tool does, with keys made on the spot:
// the tests' own stand-in for a release key, never the release key itself.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace update_testing {

struct KeyPair {
  std::string public_key_text;  // the public key file's two lines
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> secret_key{};  // seed followed by the public key
};

KeyPair generate_key_pair();
// The .minisig text: "ED" (BLAKE2b-512 prehash) or legacy "Ed".
std::string sign(std::string_view data, const KeyPair& keys, std::string_view trusted_comment = "timestamp:0",
                 bool prehashed = true);
// The public key file as the built-in configuration holds it (base64 of both lines).
std::string public_key_base64(const KeyPair& keys);

// A key pair kept as text: the key id, secret key and public key lines.
std::string serialize(const KeyPair& keys);
KeyPair deserialize(std::string_view text);

// A gzip-compressed tar archive of the given entries, in order.
struct Entry {
  std::string name;
  std::string bytes;
  std::string link_target;  // non-empty: a symbolic link
};
std::string tar_gz(const std::vector<Entry>& entries);

}  // namespace update_testing
