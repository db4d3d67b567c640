#pragma once
// The resin values a print needs (what the resin maker publishes for each
// printer), their per-user file "print-resin.json" with its strict reader
// and atomic save, and their mapping into the print job's GOO settings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "qv_print/goo/goo.hpp"
#include "qv_print_window/work/files.hpp"

namespace qv_print_window::resin {

namespace fs = std::filesystem;

struct Resin {
  std::string name;  // trimmed, 1 to 31 printable ASCII characters
  uint32_t layer_um = 50;
  float exposure_s = 0.0f;
  float bottom_exposure_s = 0.0f;
  uint32_t bottom_layers = 0;
  float rest_s = 0.0f;
  float density_g_ml = 0.0f;

  // Name, layer, exposures, first layers and rest copied; light PWM 255;
  // the estimates 0.
  qv_print::goo::JobSettings job_settings() const;
  bool operator==(const Resin&) const = default;
};

// The file's text: an indented object, members in field order, floats in
// their shortest 32-bit form (30.0, 0.05), non-finite as null, no newline
// after the closing brace.
std::string to_text(const Resin& r);
// Every member exactly once (others skipped), whole numbers 0..4294967295
// for the two counts, any number for the floats, nothing but white space
// after; the array of the seven values in field order reads too. The error
// names the member.
std::expected<Resin, std::string> from_text(std::string_view text);

// Where the resin values are kept; a store without a path keeps nothing.
class ResinStore {
 public:
  ResinStore() = default;
  explicit ResinStore(fs::path path, work::FileSystem* files = nullptr) : path_(std::move(path)), files_(files) {}
  // "print-resin.json" in the user's configuration folder ("quorvex" under
  // $XDG_CONFIG_HOME or ~/.config); no path when there is no such folder.
  static ResinStore standard();

  const std::optional<fs::path>& path() const { return path_; }
  // The saved values; none without a path or file, and none (with a
  // warning logged) for an unreadable or damaged file.
  std::optional<Resin> load() const;
  // Written to a new temporary beside the file ("print-resin.json.<16
  // hex>.tmp"), forced to the disk and renamed over the file; a failure
  // removes the temporary and leaves the previous file as it was.
  std::expected<void, std::error_code> save(const Resin& r) const;

 private:
  work::FileSystem& files() const { return files_ ? *files_ : work::os_files(); }
  std::optional<fs::path> path_;
  work::FileSystem* files_ = nullptr;
};

}  // namespace qv_print_window::resin
