#pragma once
// HTTPS transfers of the updater: small documents read whole into memory
// (the manifest and its signature) and release files streamed into a
// ".part" file while their size and SHA-256 are compared with the manifest.
// A release file exists under its final name only when both match.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_update/error.hpp"
#include "qv_update/manifest/manifest.hpp"

namespace qv_update::download {

using Millis = std::chrono::milliseconds;
// Bytes written so far, bytes announced; called on the downloading thread.
using Progress = std::function<void(uint64_t, uint64_t)>;

// Time limits of one kind of request; absent means none.
struct Limits {
  std::optional<Millis> total;    // the whole transfer
  std::optional<Millis> connect;  // connection and TLS handshake
  std::optional<Millis> head;     // the response head after the request is sent
  std::optional<Millis> read;     // one read from the connection (a stall)
};

struct TransportOptions {
  // A certificate authority (PEM file) trusted instead of the system's;
  // only tests set it, for their own local server.
  std::optional<std::filesystem::path> ca_file;
  Limits small{Millis(20'000), Millis(10'000), std::nullopt, std::nullopt};
  Limits file{std::nullopt, Millis(15'000), Millis(30'000), Millis(60'000)};
  uint64_t small_max = 262'144;  // largest small document accepted
  size_t buffer = 65'536;        // bytes per read of a release file
};

// The HTTP client (libcurl): plain GET requests with the user agent
// "Quorvex/{version}", redirects followed only to https. Thread-safe: every
// request has its own handle.
class Transport {
 public:
  Transport() = default;
  explicit Transport(TransportOptions options) : options_(std::move(options)) {}

  const TransportOptions& options() const { return options_; }

  // The whole body of a 200 answer, at most `small_max` bytes.
  std::expected<std::vector<uint8_t>, UpdateError> get_small(std::string_view url) const;
  // Streams the asset into part_path(dest), checks size and SHA-256 and
  // renames it to `dest` (replacing a file there). Any failure deletes the
  // partial file. The destination's folder must exist.
  std::expected<void, UpdateError> download(const manifest::Asset& asset, const std::filesystem::path& dest,
                                            const Progress& progress, const std::atomic<bool>& cancel) const;

 private:
  TransportOptions options_;
};

// The same through a transport with the standard settings.
std::expected<std::vector<uint8_t>, UpdateError> get_small(std::string_view url);
std::expected<void, UpdateError> download(const manifest::Asset& asset, const std::filesystem::path& dest,
                                          const Progress& progress, const std::atomic<bool>& cancel);

// "Quorvex/{version}".
std::string user_agent();
// The destination's file name followed by ".part", in the same folder.
std::filesystem::path part_path(const std::filesystem::path& dest);
// Two lower-case hex digits per byte.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace qv_update::download
