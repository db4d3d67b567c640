#pragma once
// The scanner's own settings line: fill light, fast exposure and the source
// of its lens calibration, with warnings when a setting failed or the
// calibration is only estimated.
#include <string>
#include <string_view>
#include <utility>

#include "qv_scanner/scanner.hpp"
#include "qv_ui/core/ui.hpp"

namespace qv_scan_window::vendor {

struct VendorLine {
  std::string text;
  std::string tip;
  bool failed = false;
  bool estimated = false;
  static VendorLine of(const qv_scanner::VendorStatus& v);
};

// The text of one setting ("light" or "fast") and whether it failed.
std::pair<std::string, bool> setting(std::string_view name, std::string_view name_key, std::string_view state);
void row(qv_ui::Ui& ui, const qv_scanner::VendorStatus& v, bool advanced);

}  // namespace qv_scan_window::vendor
