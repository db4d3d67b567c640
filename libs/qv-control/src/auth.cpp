/*
 * Computes and compares the handshake proofs and supplies the bytes they rest on. Random bytes
 * come from random_nonce, travel as the text that hex writes and come back through parse_hex32. A
 * proof covers both nonces, and same_proof checks the received one against the expected one.
 */
#include "qv_control/auth.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "qv_control/protocol.hpp"

namespace qv_control {

Proof proof(const Token& token, std::string_view role, uint16_t port, const Nonce& client, const Nonce& server) {
  qv_base::Blake3 h(token);
  h.update(kProtocol);
  h.update(role);
  // Port 51234 is 0xC822, so C8 and then 22 are hashed whatever the machine's byte order.
  const uint8_t be[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xff)};
  h.update(std::span<const uint8_t>(be, 2));
  h.update(std::span<const uint8_t>(client));
  h.update(std::span<const uint8_t>(server));
  return h.finalize();
}

bool same_proof(const Proof& a, const Proof& b) {
  // The loop has no early exit, and volatile keeps the compiler from adding one.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

namespace {
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::array<uint8_t, 32>> parse_hex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "a7" hi is 10 and lo is 7, which gives 0xA7.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::expected<Nonce, std::string> random_nonce() {
  Nonce n{};
  size_t got = 0;
  while (got < n.size()) {
    // getrandom may deliver fewer bytes than asked, so each round fills only the rest after `got`.
    const ssize_t r = getrandom(n.data() + got, n.size() - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::system_category().message(errno));
    }
    got += static_cast<size_t>(r);
  }
  return n;
}

void wipe(std::span<uint8_t> bytes) {
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace qv_control
