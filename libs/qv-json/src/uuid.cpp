/*
 * Makes, prints and reads UUIDs. All reading ends in try_parse(): parse() drops its error text,
 * while the JSON value and map key codecs wrap it in a JsonError, so both accept the same
 * spellings. Random ones are filled by os_random() and then stamped with their version and
 * variant.
 */
#include "qv_json/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qv_json {

void os_random(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      // A signal interrupted the call before any bytes came, so it is simply repeated.
      if (errno == EINTR) continue;
      std::fprintf(stderr, "fatal: the operating system's random source failed (errno %d)\n", errno);
      std::abort();
    }
    // getrandom may deliver fewer bytes than asked, so the loop goes on with the rest.
    p += n;
    len -= static_cast<size_t>(n);
  }
}

Uuid Uuid::new_v4() {
  Uuid u;
  os_random(u.bytes.data(), u.bytes.size());
  // The high four bits become the version, 4: 0xAB turns into 0x4B. In byte 8 the top two bits
  // become 10, so 0xFF turns into 0xBF.
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::string Uuid::to_string() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

std::expected<Uuid, std::string> Uuid::try_parse(std::string_view t) {
  std::string_view body = t;
  // 45 is the 9-character prefix plus 36, and 38 is 36 plus two braces, so both wrapped forms
  // require the hyphens. Other texts of these lengths fall through to the length error.
  if (t.size() == 45 && t.starts_with("urn:uuid:"))
    body = t.substr(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}')
    body = t.substr(1, 36);
  // Lets errors count from 1 in the whole text: the first digit inside braces is at 2.
  const size_t offset = static_cast<size_t>(body.data() - t.data());
  const bool hyphenated = body.size() == 36;
  if (!hyphenated && body.size() != 32)
    return std::unexpected("invalid length: expected 32 hex digits, or 36 characters with hyphens, found " +
                           std::to_string(t.size()));
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto bad = [&](size_t pos) {
    return std::unexpected("invalid character: expected [0-9a-fA-F] or a hyphen between groups, found `" +
                           std::string(1, body[pos]) + "` at " + std::to_string(offset + pos + 1));
  };
  Uuid u;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    // The groups end after 4, 6, 8 and 10 bytes. Four hyphens and 32 digits make exactly 36
    // characters, so the length check above keeps every index in range.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (body[pos] != '-') return bad(pos);
      ++pos;
    }
    const int hi = digit(body[pos]), lo = digit(body[pos + 1]);
    // The left digit is tested first, so the leftmost bad character is the one reported.
    if (hi < 0) return bad(pos);
    if (lo < 0) return bad(pos + 1);
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
  auto u = try_parse(t);
  if (!u) return std::nullopt;
  return *u;
}

Result<Uuid> Codec<Uuid>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a formatted UUID string"));
  return KeyCodec<Uuid>::from_key(v.get_ref<const std::string&>());
}

Result<Uuid> KeyCodec<Uuid>::from_key(const std::string& k) {
  auto u = Uuid::try_parse(k);
  if (!u) return std::unexpected(JsonError{"UUID parsing failed: " + u.error()});
  return *u;
}

}  // namespace qv_json
