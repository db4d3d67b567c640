#pragma once
// The shell's parts as the frame calls them: bars, inspector, timeline,
// modal contents, saving, the dialogs and importing; and a window's whole
// set of parts.
#include <memory>

#include "qv_workspace/core/links.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_viewport {
class Gpu;
class GlTextureRegistry;
}  // namespace qv_viewport

namespace qv_workspace::shell {

workspace::ShellParts standard_parts();

// The parts of a workspace in the window: the 3D view (with a viewport on
// `gpu`; none without one), the step panels sharing the view's manual tools,
// the selection card in the inspector while something is selected, the
// timeline's stage in the view, and `standard_parts`. `registry` must
// outlive every workspace made with these options.
workspace::Options desktop_options(std::shared_ptr<qv_viewport::Gpu> gpu,
                                   qv_viewport::GlTextureRegistry* registry);

}  // namespace qv_workspace::shell
