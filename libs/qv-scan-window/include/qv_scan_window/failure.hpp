#pragma once
// A failed scan-window command as the window shows and logs it: a short
// kebab-case code that picks the message, and an English detail for logs
// and tooltips.
#include <string>
#include <string_view>

#include "qv_scanner/scanner.hpp"

namespace qv_scan_window {

struct ScanFailure {
  std::string code;
  std::string detail;

  ScanFailure() = default;
  ScanFailure(std::string c, std::string d) : code(std::move(c)), detail(std::move(d)) {}
  static ScanFailure of(const qv_scanner::ScanError& e) { return {e.code(), e.message()}; }
  // "scan-err-<code>" for the codes the window has a message for, else
  // "scan-err-other".
  std::string key() const;
  bool operator==(const ScanFailure&) const = default;
};

// Whether `code` has its own "scan-err-" message.
bool known_code(std::string_view code);

}  // namespace qv_scan_window
