#pragma once
// The one error of the exports, with its display texts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace qva_algo::export_ {

struct ExportError {
  enum class Kind : uint8_t { NoTargetDir, NoAligners, ToothColours, BadStartDate, Mesh, Build, Cancelled, Io };
  Kind kind = Kind::Build;
  std::string text;     // ToothColours: the arch; BadStartDate: the date; Mesh, Build: the text; Io: the path
  std::string message_;  // Io: the operating system's text
  uint64_t colours = 0;
  uint64_t points = 0;

  static ExportError no_target_dir() { return {Kind::NoTargetDir, {}, {}, 0, 0}; }
  static ExportError no_aligners() { return {Kind::NoAligners, {}, {}, 0, 0}; }
  static ExportError tooth_colours(std::string arch, uint64_t colours, uint64_t points) {
    return {Kind::ToothColours, std::move(arch), {}, colours, points};
  }
  static ExportError bad_start_date(std::string date) { return {Kind::BadStartDate, std::move(date), {}, 0, 0}; }
  static ExportError mesh(std::string text) { return {Kind::Mesh, std::move(text), {}, 0, 0}; }
  static ExportError build(std::string text) { return {Kind::Build, std::move(text), {}, 0, 0}; }
  static ExportError cancelled() { return {Kind::Cancelled, {}, {}, 0, 0}; }
  static ExportError io(std::string path, std::string message) {
    return {Kind::Io, std::move(path), std::move(message), 0, 0};
  }

  std::string message() const;
  std::string debug() const;
  bool operator==(const ExportError&) const = default;
};

// Io with the path as the system shows it and the error's text.
ExportError io_err(const std::filesystem::path& path, std::error_code ec);

}  // namespace qva_algo::export_
