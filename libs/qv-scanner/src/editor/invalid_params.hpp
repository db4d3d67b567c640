#pragma once
// The error of an op whose parameters are out of range, shared by the cloud and mesh ops.
#include <string>
#include <utility>

#include "qv_scanner/scanner.hpp"

namespace qv_scanner::editor::detail {

inline ScanError bad(std::string text) { return ScanError::of(ScanErrorKind::InvalidParams, std::move(text)); }

}  // namespace qv_scanner::editor::detail
