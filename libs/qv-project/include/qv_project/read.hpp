#pragma once
// Opening project files. Loading is strict about what makes a file a
// project and forgiving about damage inside one: damage becomes a LoadIssue,
// the damaged part is left out or kept as read, and the project opens
// read-only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_project/codec.hpp"
#include "qv_project/lib.hpp"

namespace qv_project {

enum class LoadIssueKind {
  UnsupportedVersion,
  MissingEntry,
  UnlistedEntry,
  HashMismatch,
  Unreadable,
  InvalidMesh,
  MissingMesh,
  UnknownModule,
  NewerModuleSchema,
  UndecodableModule,
};

struct LoadIssue {
  LoadIssueKind kind = LoadIssueKind::MissingEntry;
  std::string name;  // the entry, or the module id
  std::string text;  // Unreadable, InvalidMesh, UndecodableModule: the message
  uint32_t found = 0;
  uint32_t supported = 0;
  BlobRef mesh;  // MissingMesh

  static LoadIssue unsupported_version(uint32_t found, uint32_t supported);
  static LoadIssue missing_entry(std::string name);
  static LoadIssue unlisted_entry(std::string name);
  static LoadIssue hash_mismatch(std::string name);
  static LoadIssue unreadable(std::string name, std::string text);
  static LoadIssue invalid_mesh(std::string name, std::string text);
  static LoadIssue missing_mesh(const BlobRef& ref);
  static LoadIssue unknown_module(std::string id);
  static LoadIssue newer_module_schema(std::string id, uint32_t found, uint32_t supported);
  static LoadIssue undecodable_module(std::string id, std::string text);

  // Every issue but an unknown module or a newer module schema.
  bool makes_read_only() const;
  std::string message() const;
  std::string debug() const;
  bool operator==(const LoadIssue&) const = default;
};

struct LoadOutcome {
  Project project;
  std::vector<LoadIssue> issues;  // in the order found
  bool read_only = false;
};

namespace read {
std::expected<LoadOutcome, QvprjError> load(const std::filesystem::path& path, const ModuleCodecs& codecs);
}  // namespace read

inline std::expected<LoadOutcome, QvprjError> load(const std::filesystem::path& path, const ModuleCodecs& codecs) {
  return read::load(path, codecs);
}

}  // namespace qv_project
