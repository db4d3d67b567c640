#pragma once
// The one failure type of the updater. Each value has three faces: `text()`,
// the short technical text for logs and the command line; `message()`, the
// user's message in the current language (without the technical detail);
// and `code()`, a stable dotted code.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv_update::error {

struct UpdateError {
  enum class Kind {
    Offline,      // no answer from a server, or a connection lost mid-download
    Server,       // an answer that cannot be used
    NotGenuine,   // the manifest signature does not verify
    Damaged,      // a download of the wrong size or SHA-256
    Cancelled,    // the download's cancel flag was set
    NotWritable,  // a folder the update needs cannot be written
    NoDownload,   // nothing this copy can install by itself
    Install,      // a file operation failed while installing
  };

  Kind kind = Kind::Install;
  std::string detail;           // Offline, Server, Install
  std::filesystem::path path;   // NotWritable

  static UpdateError offline(std::string detail) { return {Kind::Offline, std::move(detail), {}}; }
  static UpdateError server(std::string detail) { return {Kind::Server, std::move(detail), {}}; }
  static UpdateError not_genuine() { return {Kind::NotGenuine, {}, {}}; }
  static UpdateError damaged() { return {Kind::Damaged, {}, {}}; }
  static UpdateError cancelled() { return {Kind::Cancelled, {}, {}}; }
  static UpdateError not_writable(std::filesystem::path p) { return {Kind::NotWritable, {}, std::move(p)}; }
  static UpdateError no_download() { return {Kind::NoDownload, {}, {}}; }
  static UpdateError install(std::string detail) { return {Kind::Install, std::move(detail), {}}; }

  // "cannot reach the Quorvex website: {}", "unusable update information: {}", ...
  std::string text() const;
  // The localised message of the "qv-update" domain.
  std::string message() const;
  // "update-error-offline", ...
  std::string_view key() const;
  // "update.offline", ...
  std::string_view code() const;
  // The kind and its fields.
  std::string debug() const;

  // One value of every kind in declaration order, the texts empty and the
  // path "/opt/quorvex".
  static std::vector<UpdateError> examples();

  bool operator==(const UpdateError&) const = default;
};

}  // namespace qv_update::error

namespace qv_update {
using error::UpdateError;
}  // namespace qv_update
