/*
 * Renders an export error in two forms, a sentence for people and a structured dump that names the
 * kind and quotes its strings. Both switch on kind, which decides what the shared text field
 * means: an arch, a date, a path or a ready message. io_err builds the Io kind from a path and a
 * system error code.
 */
#include "qva_algo/export/error.hpp"

#include "qv_base/text.hpp"

namespace qva_algo::export_ {

std::string ExportError::message() const {
  switch (kind) {
    case Kind::NoTargetDir:
      return "no target directory";
    case Kind::NoAligners:
      return "there are no aligners yet";
    case Kind::ToothColours:
      // The two counts are read only for this kind.
      return "the " + text + " tooth colours do not match the scan (" + std::to_string(colours) + " colours, " +
             std::to_string(points) + " points)";
    case Kind::BadStartDate:
      return "invalid start date " + qv_base::quoted(text) + ": expected YYYY-MM-DD";
    case Kind::Mesh:
    case Kind::Build:
      // These kinds carry their complete message in text, so nothing is added.
      return text;
    case Kind::Cancelled:
      return "the export was cancelled";
    case Kind::Io:
      // For Io, text is the path and message_ the reason.
      return text + ": " + message_;
  }
  return {};
}

std::string ExportError::debug() const {
  switch (kind) {
    case Kind::NoTargetDir:
      return "NoTargetDir";
    case Kind::NoAligners:
      return "NoAligners";
    case Kind::ToothColours:
      return "ToothColours { arch: " + qv_base::quoted(text) + ", colours: " + std::to_string(colours) +
             ", points: " + std::to_string(points) + " }";
    case Kind::BadStartDate:
      return "BadStartDate(" + qv_base::quoted(text) + ")";
    case Kind::Mesh:
      return "Mesh(" + qv_base::quoted(text) + ")";
    case Kind::Build:
      return "Build(" + qv_base::quoted(text) + ")";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::Io:
      return "Io { path: " + qv_base::quoted(text) + ", message: " + qv_base::quoted(message_) + " }";
  }
  return {};
}

ExportError io_err(const std::filesystem::path& path, std::error_code ec) {
  return ExportError::io(path.string(), ec.message());
}

}  // namespace qva_algo::export_
