#pragma once
// manifest.json, the inventory of an export folder: one record per file
// (folder-relative name, kind, size, BLAKE3 digest) under a header, its
// written form, its reader, the listing of a folder, and the check of a
// folder against its manifest.
//
// Walking never follows links out of the package: a link is listed by its
// name and never descended into, and reading a listed name or an entry
// refuses a path whose real location lies outside the folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qv_json/json.hpp"

namespace qva_algo::export_ {
// The hidden folder inside an export's target that files are written into
// before they move into place; verification passes over it.
inline constexpr std::string_view kStagingFolder = ".quorvex-export";
}  // namespace qva_algo::export_

namespace qva_algo::export_::manifest {

namespace fs = std::filesystem;

struct ManifestError {
  enum class Kind : uint8_t { Io, Json };
  Kind kind = Kind::Io;
  std::string path;  // Io
  std::string text;  // Io: the system's text; Json: the reader's message

  std::string message() const;
  std::string debug() const;
  bool operator==(const ManifestError&) const = default;
};

ManifestError io_err(const fs::path& path, std::error_code ec);

struct Generator {
  std::string name;
  std::string version;
  bool operator==(const Generator&) const = default;
};

struct Entry {
  std::string name;
  std::string kind;
  uint64_t bytes = 0;
  std::string blake3;
  std::optional<std::string> arch;
  std::optional<uint32_t> stage;
  std::optional<bool> printable;

  static Entry of(std::string name, std::string kind, std::span<const uint8_t> bytes);
  bool operator==(const Entry&) const = default;
};

struct PrintSummary {
  uint64_t checked = 0;
  uint64_t passed = 0;
  std::vector<std::string> failed;
  bool operator==(const PrintSummary&) const = default;
};

struct Manifest {
  uint32_t format_version = 1;
  Generator generator;
  std::string patient_code;
  std::string generated;
  qv_json::Value settings;
  std::map<std::string, uint32_t> aligners;
  uint32_t total_aligners = 0;
  std::vector<Entry> files;
  PrintSummary print_check;
  bool operator==(const Manifest&) const = default;
};

struct Verification {
  uint64_t listed = 0;
  uint64_t verified = 0;
  std::vector<std::string> missing;
  std::vector<std::string> mismatched;
  std::vector<std::string> unlisted;
  bool operator==(const Verification&) const = default;
};

inline auto json_record(qv_json::Tag<Generator>) {
  using namespace qv_json;
  return record_objects_only<Generator>("Generator", field("name", &Generator::name),
                                        field("version", &Generator::version));
}
inline auto json_record(qv_json::Tag<Entry>) {
  using namespace qv_json;
  return record_objects_only<Entry>("Entry", field("name", &Entry::name), field("kind", &Entry::kind),
                                    field("bytes", &Entry::bytes), field("blake3", &Entry::blake3),
                                    optional_field("arch", &Entry::arch), optional_field("stage", &Entry::stage),
                                    optional_field("printable", &Entry::printable));
}
inline auto json_record(qv_json::Tag<PrintSummary>) {
  using namespace qv_json;
  using P = PrintSummary;
  return record_objects_only<P>("PrintSummary", field("checked", &P::checked), field("passed", &P::passed),
                                field("failed", &P::failed));
}
inline auto json_record(qv_json::Tag<Manifest>) {
  using namespace qv_json;
  using M = Manifest;
  return record_objects_only<M>("Manifest", field("format_version", &M::format_version),
                                field("generator", &M::generator), field("patient_code", &M::patient_code),
                                field("generated", &M::generated), field("settings", &M::settings),
                                field("aligners", &M::aligners), field("total_aligners", &M::total_aligners),
                                field("files", &M::files), field("print_check", &M::print_check));
}

// The last dot-separated piece when it is stl, csv, ics, html or json
// (exactly), else "file".
std::string kind_of(std::string_view name);
// 64 lower-case hex digits of the plain BLAKE3 digest.
std::string hash(std::span<const uint8_t> bytes);

// Every file under the root as folder-relative "/"-joined names in byte
// order, without the root's manifest.json and names ending in ".tmp".
std::expected<std::vector<std::string>, ManifestError> list_files(const fs::path& root);

// Two-space indentation, no line break at the end.
std::string write_text(const Manifest& m);
std::expected<Manifest, ManifestError> read_text(std::string_view text);
// The JSON values for other outputs: members in byte order of their keys.
qv_json::Value entry_value(const Entry& e);
qv_json::Value summary_value(const PrintSummary& s);
qv_json::Value verification_value(const Verification& v);

// Largest manifest.json read.
inline constexpr uint64_t kMaxManifestBytes = 64ull << 20;

std::expected<Manifest, ManifestError> read(const fs::path& folder);
std::expected<std::vector<Entry>, ManifestError> scan(const fs::path& folder);
std::expected<Verification, ManifestError> verify(const fs::path& folder);

}  // namespace qva_algo::export_::manifest
