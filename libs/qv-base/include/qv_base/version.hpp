#pragma once
// The program's version, written into every file and manifest that names
// the program that wrote it. Kept equal to the project version of the root
// CMakeLists.txt (a test compares the two).
#include <string_view>

namespace qv_base {

inline constexpr std::string_view kVersion = "0.1.0";

}  // namespace qv_base
