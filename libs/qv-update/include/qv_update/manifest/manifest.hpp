#pragma once
// The update manifest ("update.json"): the newest release and its
// downloads, trusted only with a valid minisign signature by the release key.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_update/error.hpp"

namespace qv_update::manifest {

struct Asset {
  std::string url;
  std::string sha256;  // 64 hex digits, either case
  uint64_t size = 0;   // never 0 in an accepted manifest

  // What follows the last "/" of `url` cut at its first "?" or "#"; no
  // percent-decoding.
  std::string file_name() const;
  bool operator==(const Asset&) const = default;
};

struct Manifest {
  std::string version;  // exactly as received
  std::string tag;
  std::string date;
  std::string notes_url;
  std::map<std::string, Asset> assets;

  // Verifies the signature with the key, then reads the bytes: the only way
  // bytes from the network become a manifest.
  static std::expected<Manifest, UpdateError> verified(std::span<const uint8_t> bytes, std::string_view signature,
                                                       std::string_view public_key);
  // Reads and validates, without a signature check.
  static std::expected<Manifest, UpdateError> parse(std::span<const uint8_t> bytes);

  std::optional<Asset> asset(std::string_view name) const;
};

// The asset names the program looks up.
inline constexpr std::string_view kLinuxStandalone = "linux-standalone";
inline constexpr std::string_view kAppImage = "appimage";
inline constexpr std::string_view kWindowsStandalone = "windows-standalone";
inline constexpr std::string_view kWindowsExe = "windows-exe";
inline constexpr std::string_view kWindowsMsi = "windows-msi";
inline constexpr std::string_view kMacosUniversal = "macos-universal";

}  // namespace qv_update::manifest
