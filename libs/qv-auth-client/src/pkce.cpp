/*
 * Provides base64url coding, random tokens and the PKCE verifier and challenge pair.
 * Pkce::generate draws a verifier from random_token and hashes it with challenge_s256; both encode
 * through base64url_encode, whose unpadded output base64url_decode reads back.
 */
#include "qv_auth_client/pkce.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace qv_auth_client {

namespace {
// Position equals value; value_of is the inverse and must change with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string base64url_encode(std::span<const uint8_t> b) {
  std::string out;
  // Unpadded length rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((b.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    const uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (b.size() - i == 1) {
    // One leftover byte gives two characters, two give three; 0x66 becomes Zg.
    const uint32_t v = uint32_t{b[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (b.size() - i == 2) {
    const uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> base64url_decode(std::string_view t) {
  // One leftover character carries 6 bits, too few for a byte.
  if (t.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(t.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : t) {
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Unused low bits must be zero, so each byte string has one spelling: Zg decodes to 0x66, Zh is
  // refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::expected<std::string, AuthError> random_token(size_t n) {
  std::vector<uint8_t> buf(n);
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so the loop continues from got.
  while (got < n) {
    const ssize_t r = getrandom(buf.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AuthError(AuthErrorCode::Internal, std::string("random source: ") + std::strerror(errno)));
    }
    got += static_cast<size_t>(r);
  }
  return base64url_encode(buf);
}

// Hashes the verifier's text, not the random bytes behind it, as the S256 method demands.
std::string challenge_s256(std::string_view verifier) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url_encode(std::span<const uint8_t>(digest, sizeof digest));
}

bool ct_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The volatile and the full loop keep the running time from depending on where the texts differ;
  // unequal lengths return at once.
  volatile unsigned char acc = 0;
  for (size_t i = 0; i < a.size(); ++i)
    acc = static_cast<unsigned char>(acc | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return acc == 0;
}

std::expected<Pkce, AuthError> Pkce::generate() {
  auto v = random_token(32);
  if (!v) return std::unexpected(v.error());
  Pkce p;
  // Must precede the move out of *v.
  p.challenge = challenge_s256(*v);
  p.verifier = std::move(*v);
  return p;
}

std::string Pkce::debug() const { return "Pkce { verifier: \"<redacted>\", challenge: \"" + challenge + "\" }"; }

}  // namespace qv_auth_client
