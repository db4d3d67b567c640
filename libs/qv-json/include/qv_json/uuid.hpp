#pragma once
// 128-bit UUIDs: random version 4 from the operating system's random source,
// written as 36-character lower-case hyphenated text (8-4-4-4-12).
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/json.hpp"

namespace qv_json {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // A fresh random version-4 UUID (variant 10xx).
  static Uuid new_v4();
  // The hyphenated form, the 32 digits without hyphens, the hyphenated form
  // in braces or after "urn:uuid:"; hex digits of either case.
  static std::optional<Uuid> parse(std::string_view text);
  // Same; a failure says what is wrong with the text.
  static std::expected<Uuid, std::string> try_parse(std::string_view text);
  // "67e55044-10b1-426f-9247-bb680e5fe0c8"
  std::string to_string() const;
  bool is_nil() const;

  auto operator<=>(const Uuid&) const = default;
};

// Fills the buffer from the operating system's random source; a source that
// fails is a fatal error (nothing sensible can go on without it).
void os_random(void* buf, size_t len);

template <>
struct Codec<Uuid> {
  static void write(Sink& s, const Uuid& u) { s.string(u.to_string()); }
  static Result<Uuid> read(const Value& v);
};

template <>
struct KeyCodec<Uuid> {
  static constexpr KeyKind kind = KeyKind::Text;
  static std::string to_key(const Uuid& u) { return u.to_string(); }
  static Result<Uuid> from_key(const std::string& k);
};

}  // namespace qv_json

template <>
struct std::hash<qv_json::Uuid> {
  size_t operator()(const qv_json::Uuid& u) const noexcept {
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
    return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};
