#pragma once
// The shell's parts as the frame calls them: bars, inspector, timeline,
// modal contents, saving, the dialogs and importing; and a window's whole
// set of parts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "qv_workspace/core/links.hpp"
#include "qv_workspace/core/workspace.hpp"

namespace qv_viewport {
class Gpu;
class GlTextureRegistry;
}  // namespace qv_viewport

namespace qv_workspace::shell {

workspace::ShellParts standard_parts();

// What a section name of a step's inspector card draws: one of the view's
// blocks, or a part of the step's panels. None when nothing draws it, so a
// misspelt name is found by the tests instead of drawing nothing.
struct Section {
  enum class View : uint8_t { None, Tools, Selection, Region, AlignerView };
  View view = View::None;
  workspace::PanelBlock block = workspace::PanelBlock::Results;  // for `None`
};
std::optional<Section> section_of(std::string_view step, std::string_view name);

// The parts of a workspace in the window: the 3D view (with a viewport on
// `gpu`; none without one), the step panels sharing the view's manual tools
// and drawing the view's blocks of the inspector (selection card, tool card,
// region and aligner view), the timeline's stage in the view, and `standard_parts`. `registry` must
// outlive every workspace made with these options.
workspace::Options desktop_options(std::shared_ptr<qv_viewport::Gpu> gpu,
                                   qv_viewport::GlTextureRegistry* registry);

}  // namespace qv_workspace::shell
