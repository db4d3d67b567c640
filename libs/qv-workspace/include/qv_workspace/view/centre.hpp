#pragma once
// The steps of the centre view's frame that keep view state: brush layers,
// the contact map (computed in a job, cached per case version), arch
// visibility, the lazy scene build, label anchors, and the input half
// (hover, gizmo drag, clicks, the manual feedback drain, stale tool state).
// The workspace's frame calls them in order with what they need.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_jobs/jobs.hpp"
#include "qv_module_api/module.hpp"
#include "qv_viewport/view/viewport.hpp"
#include "qv_workspace/view/aligner.hpp"
#include "qv_workspace/view/scene.hpp"
#include "qv_workspace/view/select.hpp"
#include "qv_workspace/view/state.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::centre {

// Manual tools by number: 0 brush, 1 clean borders, 2 tooth marks, 3 delete
// mark, 4 renumber, 5 mark missing, 6 rebuild tooth, 7 move teeth, 8 bite by
// three points, 9 arch line.
inline constexpr uint8_t kBrush = 0, kClean = 1, kSeeds = 2, kBite = 8, kLine = 9;

// The scan shown while a tool works on it, the contact map or a tooth
// region keeps the 3D teeth and study models off.
bool forced_to_scans(const ViewState& v, std::optional<uint8_t> tool, bool region_on_tooth);
inline bool effective_teeth(const ViewState& v, std::optional<uint8_t> tool, bool region_on_tooth) {
  return v.teeth_on && !forced_to_scans(v, tool, region_on_tooth);
}
inline bool effective_study(const ViewState& v, std::optional<uint8_t> tool, bool region_on_tooth) {
  return v.study_on && !forced_to_scans(v, tool, region_on_tooth);
}

// Step 1: the brush forces tooth colours and numbers on, and gives the
// user's switches back when it closes.
void brush_layers(ViewState& v, std::optional<uint8_t> tool);

// Step 2: the contact colours of `state`, started in a job on `jobs` when
// missing and taken when the job has ended. A failure switches the layer
// off, empties the cache and gives the warning toast. `pending` tells the
// caller to ask for another frame.
struct ContactStep {
  std::shared_ptr<const ContactColors> colours;
  std::optional<ViewToast> toast;
  bool pending = false;
};
ContactStep contact_step(ViewState& v, const StatePtr& state, qv_jobs::JobSystem& jobs);

// Step 3.
void arch_visibility(ViewState& v, const qv_case::Case& c);

// Step 4: what the workspace knows for the scene this frame.
struct SceneRequest {
  StatePtr state;
  const qv_module_api::Module* module = nullptr;
  uint32_t timeline_stage = 0;
  bool overlay0 = false;
  std::optional<uint8_t> tool;
  uint8_t bite_step = 255;  // the bite tool's step (0 to 3 show one scan)
  bool region_shown = false;
  std::optional<Component> selected;
  bool line_hidden = false;  // the arch-line editor hides its line
  std::shared_ptr<const ContactColors> contacts;
  qv_scene::Color enamel{0.93f, 0.91f, 0.84f, 1}, target{0.3f, 0.6f, 0.9f, 1}, aligner{0.8f, 0.9f, 1.0f, 1};
};
// The solo scan of the bite tool's step: 0 lower, 1 first bite, 2 upper, 3
// first bite; none when that scan is missing.
std::optional<qv_json::Uuid> solo_scan(const qv_case::Case& c, std::optional<uint8_t> tool, uint8_t bite_step);
SceneInputs scene_inputs(const ViewState& v, const SceneRequest& r, SceneKey* key);

struct SceneSync {
  bool rebuilt = false;
  bool fit = false;            // the scans, the solo scan or the world frame changed
  bool repaint_60ms = false;   // the module's stage scene is not ready
};
// Rebuilds the meshes only when the key changed or the last build was not
// complete; hands them to the viewport when there is one.
SceneSync sync_scene(ViewState& v, const SceneRequest& r);

// Step 7: tooth label anchors, recomputed only for another case version or
// teeth flag.
std::shared_ptr<const labels::Anchors> anchors(ViewState& v, const StatePtr& state, bool teeth);

// Step 9: the viewport's options for this frame. Hover picking only with no
// tool or the brush or tooth marks; the fit keeps clear of `toolbar_rows`
// rows at the top; a requested fit is consumed here.
void viewport_options(ViewState& v, std::optional<uint8_t> tool, size_t toolbar_rows, qv_ui::Color background,
                      qv_ui::Color select_blue, float outline_width);
// Step 11: points per millimetre of the view at the camera's target; none
// without a viewport or a usable camera.
std::optional<float> points_per_mm(const ViewState& v, float area_height);
// Step 14: a view-cube face (standard views 0 to 5) turns the camera and
// names the view; without a viewport it waits in `pending_view`.
void cube_view(ViewState& v, uint8_t std_view);

// Steps 5 and 3 of the input half: selection meshes into the viewport and
// the gizmo. Also closes the region view when the selection is no longer a
// tooth (`region_shown` is cleared).
void selection_to_viewport(Selection& sel, ViewState& v, const qv_case::CaseState& state, bool tool_open,
                           uint32_t stage, bool busy, bool& region_shown);

// The input of one frame after the viewport was drawn.
struct InputResult {
  std::optional<qv_json::Value> transform;  // params of the transform command to run
  bool repaint_now = false;                 // a drag is running
  bool selection_changed = false;
};
InputResult handle_input(Selection& sel, ViewState& v, const qv_case::CaseState& state,
                         const qv_viewport::ViewportResponse& response, std::optional<uint8_t> label_tooth,
                         bool tool_open, uint32_t stage, bool busy);

// The manual commands' results, appended by job threads.
struct FeedbackQueue {
  std::mutex lock;
  std::vector<std::pair<std::string, qv_json::Value>> items;
};
// Empties the queue under its lock (held only for the swap) and maps each
// result to its toasts.
std::vector<ViewToast> drain_feedback(
    FeedbackQueue& q, const std::function<std::optional<ViewToast>(const std::string&, const qv_json::Value&)>& toast,
    const std::function<std::vector<ViewToast>(const qv_json::Value&)>& marks_toasts);

// Step 9: a numbering sequence started on another version stops; bite
// points given on another version are dropped. Each returns the toast key
// to show, if any.
std::optional<std::string_view> stale_sequence(bool& running, const StateRef& started_on, const StatePtr& now);
std::optional<std::string_view> stale_bite_points(bool has_points, StateRef& given_on, const StatePtr& now);

}  // namespace qv_workspace::centre

namespace qv_workspace::labels {
// Per tooth label (1 to 255): the centroid of its vertices, placed, moved
// along the occlusal axis (-1 upper, +1 lower) to their outermost height.
std::vector<std::pair<uint16_t, qv_viewport::Vec3>> crown_spots(std::span<const qv_mesh::Vec3f> vertices,
                                                                std::span<const uint16_t> labels,
                                                                const qv_viewport::Mat4& placement, float occlusal);
// One anchor per tooth not marked missing, ascending by number: the tip of
// the tooth's measured geometry, else its crown spot (a built crown's, with
// the teeth flag and its arch not out of date, replaces the scan's), else
// its tooth mark. Points are at the initial position.
std::vector<Anchor> anchors_of(const qv_case::CaseState& state, bool teeth);

// The point moved with tooth `fdi` to `stage`: W·M·W⁻¹·p with W the case's
// world pose and M the tooth's move; unchanged without a stage, a pose of
// the tooth at it or its tooth frame.
qv_viewport::Vec3 posed_point(const qv_case::CaseState& state, const qva_model::Stage* stage, uint8_t fdi,
                              qv_viewport::Vec3 p);

// One planned interproximal reduction placed between its two teeth.
struct IprMark {
  double amount_mm = 0;
  qv_viewport::Vec3 a{}, b{};  // the contact point of each tooth facing the other, in view space
  uint8_t fdi_a = 0, fdi_b = 0;
  bool upper = false;  // the first tooth is upper
  bool operator==(const IprMark&) const = default;
};
// A mark per IPR step of the setup whose two teeth both have measured
// geometry, in the setup's order; the other steps leave no gap.
std::vector<IprMark> ipr_marks(const qva_model::AlignersState& s, const qv_case::Pose& world);
}  // namespace qv_workspace::labels
