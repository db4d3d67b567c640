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
      if (errno == EINTR) continue;
      std::fprintf(stderr, "fatal: the operating system's random source failed (errno %d)\n", errno);
      std::abort();
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

Uuid Uuid::new_v4() {
  Uuid u;
  os_random(u.bytes.data(), u.bytes.size());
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

std::optional<Uuid> Uuid::parse(std::string_view t) {
  const bool hyphenated = t.size() == 36;
  if (!hyphenated && t.size() != 32) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Uuid u;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (t[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = digit(t[pos]), lo = digit(t[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return u;
}

Result<Uuid> Codec<Uuid>::read(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "UUID"));
  return KeyCodec<Uuid>::from_key(v.get_ref<const std::string&>());
}

Result<Uuid> KeyCodec<Uuid>::from_key(const std::string& k) {
  auto u = Uuid::parse(k);
  if (!u) return std::unexpected(JsonError{"invalid UUID " + qv_json::quoted(k)});
  return *u;
}

}  // namespace qv_json
