#pragma once
// The centre view joined to the workspace: one call per frame draws the 3D
// view of the current case with everything laid over it (toolbar, view
// cube, number chips, legends, scale bar, empty state, drop overlay and the
// toast stack) and turns the frame's input into selections, manual-tool
// actions and transform commands. It keeps the view's transient state that
// is not the workspace's own: the arch-line editor and the labels' cache.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "qv_viewport/view/widget.hpp"
#include "qv_workspace/core/workspace.hpp"
#include "qv_workspace/tools/card.hpp"
#include "qv_workspace/tools/manual.hpp"
#include "qv_workspace/view/archline.hpp"
#include "qv_workspace/view/draw.hpp"
#include "qv_workspace/view/inspector.hpp"
#include "qv_workspace/view/instruments.hpp"
#include "qv_workspace/view/region.hpp"
#include "qv_workspace/view/toolbar.hpp"

namespace qv_workspace::view {

// What the labels drew and report for one frame.
struct LabelsResult {
  labels::Drawn drawn;
  std::optional<manual::ManualAction> action;  // only ChooseBrush
  std::optional<uint8_t> clicked;               // a chip or mark clicked without Alt
};
// What `tooth_labels` reads of the frame.
struct LabelsFrame {
  const qv_viewport::Viewport* viewport = nullptr;
  qv_viewport::Rect rect{};
  const qv_viewport::ViewInput* input = nullptr;
  std::optional<qv_viewport::Pick> clicked;  // the viewport's pick of this frame's click
  bool alt = false;
  bool numbers = false, marks = false, ipr = false;
  bool brush_open = false;
  uint8_t brush_tooth = 0;
  // The aligner state's record of the timeline's stage (none at stage 0):
  // chips and IPR marks move with their teeth to it.
  const qva_model::Stage* stage = nullptr;
};
// What the placed chips and marks depend on; the placement (one occlusion
// pick per anchor) is redone only when this changes.
struct LabelsKey {
  qv_viewport::Camera camera;
  std::array<float, 4> rect{};  // min x, min y, max x, max y
  uint64_t content = 0;  // the viewport's content generation
  // Held, so that a freed list's address is never taken for it.
  std::shared_ptr<const labels::Anchors> anchors;
  StateRef state;
  std::optional<uint32_t> stage;
  bool numbers = false, marks = false, ipr = false;
  bool operator==(const LabelsKey&) const = default;
};
struct LabelsCache {
  std::optional<LabelsKey> key;
  labels::Drawn drawn;
};
// Number chips and IPR chips of the visible arches, nearest first, hidden
// when a surface lies more than 1 mm before them (IPR 3 mm, tooth marks
// 1.6 mm); clicks on number chips and marks. Chips and IPR marks follow
// their teeth to the shown stage; tooth marks stay where they were placed.
// `cache`, when given, keeps the placement between frames.
LabelsResult tooth_labels(qv_ui::Ui& ui, const StatePtr& state, const std::shared_ptr<const labels::Anchors>& anchors,
                          std::span<const qv_viewport::ViewMesh> meshes, const LabelsFrame& f,
                          LabelsCache* cache = nullptr);

// The caption under the toolbar: the jaws shown, the view and, when the
// case has stages, the stage ("Upper jaw, occlusal view from below, stage 03").
std::string caption_text(const ViewState& v, const toolbar::CaseView& c, std::optional<uint32_t> stage);

// The shell's parts the view reads each frame.
struct CentreHooks {
  // The timeline's stage and its "initial position" overlay switch.
  std::function<uint32_t(const workspace::Workspace&)> stage;
  std::function<bool(const workspace::Workspace&)> overlay0;
  // The empty state's Scan button (opens the scan window on a target).
  std::function<void(workspace::Workspace&)> scan;
  // Takes each manual command's output for the plan warnings (may be empty).
  manual::FeedbackCommand::Record record;
};

class CentreView final : public workspace::ViewLink {
 public:
  // `registry` is the one the workspace's viewport was made with (none
  // without a viewport).
  explicit CentreView(const qv_viewport::GlTextureRegistry* registry = nullptr);

  void centre(workspace::Workspace& ws, qv_ui::Ui& ui) override;
  void show_drop() override { files_dropped = true; }

  archline::ArchLine arch_edit;
  CentreHooks hooks;
  // Files dropped on the window this frame (the shell sets it before the
  // frame; GLFW 3.3 reports only the drop itself).
  bool files_dropped = false;

  // What the last frame did, for the program's tests and its status line.
  struct Frame {
    bool rebuilt = false;
    labels::Drawn drawn;
    std::optional<qv_viewport::ViewportResponse> response;
    std::optional<float> points_per_mm;
  };
  Frame last;

  // The selection card for the inspector panel's slot: name, mode, the
  // position, rotation and size fields (live preview while dragged, one
  // absolute transform when released), reset and a scan's removal.
  void selection_inspector(workspace::Workspace& ws, qv_ui::Ui& ui);
  std::optional<inspector::Edit> edit;
  // The field typed into (double-click or Ctrl+click on it); Enter sends
  // one absolute move, Escape gives it up.
  std::optional<Typing> typing;

  // The Aligners card's block of the aligner in the view: show or hide it,
  // build the exact one of the stage, build it again, and what each arch
  // shows. Its clicks start the aligner view's commands.
  void aligner_view_controls(workspace::Workspace& ws, qv_ui::Ui& ui);
  // The 3D-teeth card's block of the selected tooth's region: Show and End,
  // then what the region query found.
  void region_controls(workspace::Workspace& ws, qv_ui::Ui& ui);

  // The open manual tool's card (for the inspector panel's slot) and the
  // tool's own keys (for the step panels' key hook).
  void tool_controls(workspace::Workspace& ws, qv_ui::Ui& ui);
  void tool_keys(workspace::Workspace& ws, keys::KeyInput& keys);
  manual::CardHost card_host(workspace::Workspace& ws, const qv_ui::Context& ctx);

  manual::RunHost run_host(workspace::Workspace& ws);
  manual::ToolHost tool_host(workspace::Workspace& ws);

 private:
  const qv_viewport::GlTextureRegistry* registry_;
  LabelsCache labels_;
  StateRef bite_points_on_;
};

}  // namespace qv_workspace::view
