#pragma once
// A minisign verifier: public keys and signatures in the minisign text
// formats, Ed25519 over the BLAKE2b-512 hash of the file (the "ED" form).
// Legacy signatures over the raw bytes ("Ed") are decoded but refused.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qv_update::manifest::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  std::array<uint8_t, 2> algorithm{};  // "ED" (prehashed) or "Ed" (legacy)
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The base64 key (56 characters: "Ed", key id, Ed25519 key).
std::expected<PublicKey, std::string> decode_public_key(std::string_view base64);
// The four lines of a signature file.
std::expected<Signature, std::string> decode_signature(std::string_view text);
// Key id, the signature of the hashed message, then the global signature
// over the signature and the trusted comment; the first failure's message.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> message);

// Standard base64 with padding; nothing on any other character or length.
std::expected<std::string, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace qv_update::manifest::minisign
