#pragma once
// A tooth number known to be valid.
#include <cstdint>

#include "qv_case/fdi.hpp"

namespace qv_workspace_test {

inline qv_case::Fdi fdi(uint8_t n) { return *qv_case::Fdi::try_from(n); }

}  // namespace qv_workspace_test
