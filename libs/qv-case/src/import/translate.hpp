#pragma once
// The one place where the case library asks the translation registry.
#include <string>
#include <string_view>

#include "qv_case/import.hpp"

namespace qv_case::import::detail {

std::string translate(std::string_view key, const Args& args);

}  // namespace qv_case::import::detail
