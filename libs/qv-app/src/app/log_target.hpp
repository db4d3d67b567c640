#pragma once
// The logger name of the application's own events, shared by its loop and its background results.
#include <string_view>

namespace qv_app::detail {

inline constexpr std::string_view kTarget = "qv_app::app";

}  // namespace qv_app::detail
