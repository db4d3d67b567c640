#pragma once
// The shell's parts as the frame calls them: bars, inspector, timeline,
// modal contents, saving, the dialogs and importing.
#include "qv_workspace/core/links.hpp"

namespace qv_workspace::shell {

workspace::ShellParts standard_parts();

}  // namespace qv_workspace::shell
