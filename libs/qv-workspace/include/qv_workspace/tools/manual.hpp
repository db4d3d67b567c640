#pragma once
// The manual editing tools: the record they share, the tool list, the
// actions a tool interaction asks the workspace for, the command wrapper
// that hands each manual command's output back to the interface thread,
// the parameters of every manual command, the numbering sequence, pick
// targets and the feedback toasts. Free functions over the state they are
// given, so the workspace joins them without these depending on it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_command/command.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/command_spec.hpp"
#include "qv_ui/core/types.hpp"
#include "qv_viewport/picking/bvh.hpp"
#include "qv_workspace/view/aligner.hpp"
#include "qv_workspace/view/centre.hpp"
#include "qv_workspace/view/state.hpp"

namespace qv_workspace::manual {

using qv_json::Value;
using Toast = ViewToast;

// The position is the tool's number (the view's tool byte).
enum class Tool : uint8_t { Brush, Clean, Seeds, Delete, Renumber, Missing, Rebuild, Adjust, Bite, Line };
inline constexpr size_t kToolCount = 10;

std::string_view command_of(Tool t);
// The workflow step whose results the tool corrects.
std::string_view step_of(Tool t);
// Exact comparison of the whole id with the ten tool commands.
std::optional<Tool> from_command(std::string_view id);

struct SeqStep {
  enum class Kind : uint8_t { Skip = 0, Point = 1 };
  Kind kind = Kind::Skip;
  std::array<double, 3> position{};  // scan frame
  qv_viewport::Vec3 view_point{};     // view space, for the mark
  uint8_t fdi = 0;
  bool operator==(const SeqStep&) const = default;
};

struct Sequence {
  std::vector<uint8_t> order;
  std::vector<SeqStep> steps;
  std::optional<std::string> arch;  // "upper" or "lower"
  bool third_molars = false;

  static Sequence start(const qv_case::CaseState& state, bool third_molars);
  void set_arch(const qv_case::CaseState& state, std::string_view arch_name);
  Value params() const;
};

// Movement rows: mesial, buccal, extrusion (mm), torque, tip, rotation (°).
inline constexpr std::array<std::string_view, 6> kRowKeys = {"mesial_mm",  "buccal_mm", "extrusion_mm",
                                                             "torque_deg", "tip_deg",   "rotation_deg"};

using FeedbackQueue = centre::FeedbackQueue;

// What a tool interaction asks the workspace to do.
struct Run {
  std::string_view command;
  Value params;
};
struct ChooseBrush {
  uint8_t fdi = 0;  // 0: gingiva
};
struct Hint {
  std::string_view key;
};
struct Nothing {};
using ManualAction = std::variant<Nothing, Run, ChooseBrush, Hint>;

}  // namespace qv_workspace::manual

namespace qv_workspace::bite {

using manual::ManualAction;

// The three-point bite registration's picks: three points on the lower
// arch, the same three on the bite scan, then optionally the same for the
// upper arch. Slots 0 and 2 are on the arch, 1 and 3 on the bite scan.
struct BitePick {
  std::array<double, 3> point{};   // the scan's own frame, mm
  qv_viewport::Vec3 view_point{};  // for the marker
  bool operator==(const BitePick&) const = default;
};
struct Marker {
  qv_viewport::Vec3 at{};
  uint32_t number = 0;
  bool upper = false;
  bool operator==(const Marker&) const = default;
};
inline constexpr std::string_view kThreePoints = "aligners.occlusion.bite-registration.three-points";

struct BitePicks {
  std::array<std::vector<BitePick>, 4> points;
  uint8_t slot = 0;  // 4: every slot full

  static bool on_bite(uint8_t slot) { return slot == 1 || slot == 3; }
  static qv_case::ScanRole arch_of(uint8_t slot) {
    return slot < 2 ? qv_case::ScanRole::Lower : qv_case::ScanRole::Upper;
  }
  // The instruction for the next point, translated.
  std::string hint() const;
  ManualAction click(const qv_case::CaseState& state, const qv_viewport::Pick& pick, qv_viewport::Vec3 eye);
  ManualAction finish();
  std::optional<qv_json::Uuid> focus(const qv_case::CaseState& state) const;
  std::vector<Marker> markers() const;
  bool is_empty() const;
  // The last point back; past the start of a slot the previous one reopens.
  void take_back();
  static qv_json::Value params(const std::vector<BitePick>& slot);
};

// The first scan of the case with the bite role.
const qv_case::Scan* first_bite(const qv_case::CaseState& state);
// The toast after the bite correction or the three-point registration.
std::optional<ViewToast> feedback_toast(std::string_view command, const qv_json::Value& output);

}  // namespace qv_workspace::bite

namespace qv_workspace::manual {

struct Manual {
  std::optional<Tool> tool;
  std::vector<qv_viewport::Pick> stroke;
  std::vector<std::array<float, 2>> stroke_dots;
  std::optional<Sequence> sequence;
  std::shared_ptr<FeedbackQueue> feedback = std::make_shared<FeedbackQueue>();
  std::array<double, 6> delta{};
  StatePtr sequence_case;
  StatePtr picks_case;
  float radius_mm = 1.0f;
  uint32_t rings = 1;
  bool missing = true;
  bool resegment = false;
  bool delta_set = false;
  bool at_stage = false;
  bool refuse = false;
  bool third_molars = false;
  uint8_t tooth = 0;
  uint8_t dst = 0;
  uint8_t shown_tooth = 0;
  bite::BitePicks bite;
  // The Adjust card's step-size slider being dragged.
  std::optional<std::pair<std::string, float>> step_drag;
};


// ---- lifecycle -----------------------------------------------------------
// What opening and closing need of the workspace.
struct ToolHost {
  std::span<const qv_module_api::CommandSpec> specs;
  // Selects the step in the menu; false when the menu has no such leaf.
  std::function<bool(std::string_view step)> select_step;
  std::function<void()> drop_region;  // hide and drop the tooth-region overlay
  std::function<void(Toast)> toast;
  StatePtr current;
  ViewState* view = nullptr;  // layer flags; may be null
};
bool open_tool(Manual& m, Tool t, const ToolHost& host);
void close_tool(Manual& m, ViewState* view);

// The command wrapper of every manual command: runs the spec, then queues
// (id, output) for the interface thread. `record` takes the output for the
// plan warnings (may be empty).
class FeedbackCommand final : public qv_command::Command {
 public:
  using Record = std::function<void(std::string_view id, const Value& output, const qv_case::CaseState& state)>;
  FeedbackCommand(qv_module_api::CommandSpec spec, Value params, std::shared_ptr<FeedbackQueue> feedback,
                  Record record = {})
      : spec_(spec), params_(std::move(params)), feedback_(std::move(feedback)), record_(std::move(record)) {}
  std::string_view id() const override { return spec_.id; }
  std::string_view label_key() const override { return spec_.label_key; }
  qv_command::CommandResult<qv_case::CaseState> apply(const qv_case::CaseState& state,
                                                      const qv_jobs::JobCtx& ctx) const override;
  const Value& params() const { return params_; }

 private:
  qv_module_api::CommandSpec spec_;
  Value params_;
  std::shared_ptr<FeedbackQueue> feedback_;
  Record record_;
};

// What running a manual command needs: the specs and the sink that starts
// the command as a case-changing job (the workspace refuses when busy).
struct RunHost {
  std::span<const qv_module_api::CommandSpec> specs;
  std::function<void(std::unique_ptr<qv_command::Command>)> run;
  std::function<void(Toast)> toast;
  FeedbackCommand::Record record;
};
void run_manual(Manual& m, std::string_view id, Value params, const RunHost& host);
// Carries out one action; `host` also opens the brush for ChooseBrush.
void manual_action(Manual& m, ManualAction a, const RunHost& run, const ToolHost& tools);

// ---- pick targets ----------------------------------------------------------
struct Target {
  std::array<double, 3> point{};
  std::array<double, 3> view_dir{};
  uint32_t vertex = 0;
  uint16_t label = 0;
  qv_case::ScanRole role = qv_case::ScanRole::Upper;
};
std::optional<Target> target_of(const qv_case::CaseState& state, const qv_viewport::Pick& pick,
                                qv_viewport::Vec3 eye);
std::optional<uint8_t> tooth_of_mesh(uint64_t id);
// Each coordinate rounded to three decimals; a non-finite one is null.
Value vec3(const std::array<double, 3>& p);
qv_ui::Color pos_color(float r, float g, float b);

// ---- viewport ------------------------------------------------------------
struct Event {
  enum class Kind : uint8_t { Click, Stroke, Number };
  Kind kind = Kind::Click;
  std::vector<qv_viewport::Pick> picks;  // one for a click
  uint8_t number = 0;
  bool shift = false;
  bool ctrl = false;
};
// One drag sample of the brush: appends the pick when it is the first or
// lies on the same mesh farther than a quarter radius from the last.
bool add_dab(Manual& m, const qv_viewport::Pick& pick, std::array<float, 2> screen);
// The drag ended: the stroke event, if any picks were recorded.
std::optional<Event> end_stroke(Manual& m, bool shift, bool ctrl);

ManualAction handle(Manual& m, const qv_case::CaseState& state, const Event& e, qv_viewport::Vec3 eye);
std::optional<uint8_t> nearest_seed(const qv_case::CaseState& state, uint8_t role, const std::array<double, 3>& p);
ManualAction delete_mark(const qv_case::CaseState& state, uint8_t fdi);

// ---- sequence ----------------------------------------------------------------
ManualAction sequence_click(Manual& m, const qv_case::CaseState& state, const qv_viewport::Pick& pick,
                            qv_viewport::Vec3 eye);
ManualAction sequence_key(Manual& m, uint8_t key);
ManualAction sequence_finish(Manual& m);

// ---- parameters ------------------------------------------------------------
using ParamsOrHint = std::variant<Value, std::string_view>;
ParamsOrHint params_for(const Manual& m, Tool t, uint32_t stage);
Value adjust_base(const Manual& m, uint32_t stage);
Value step_params(const Manual& m, size_t row, double sign, double step_mm, double step_deg, uint32_t stage);
Value reset_params(const Manual& m, uint32_t stage);

// ---- adjust readouts ---------------------------------------------------------
// A permanent or deciduous number with a tooth frame in the case.
bool valid_adjust_tooth(const qv_case::CaseState& state, uint8_t fdi);
// The tooth's movement from its initial position at the stage (none: the
// final position), in the six row units (mm and degrees).
std::array<double, 6> movement(const qv_case::CaseState& state, uint8_t fdi, std::optional<uint32_t> stage);
// "+0.25 mm", "-3.00°", "0.00 mm": two decimals, a sign when not zero.
std::string row_value(double v, bool degrees);

// ---- feedback --------------------------------------------------------------
std::optional<Toast> feedback_toast(std::string_view command, const Value& output);
std::vector<Toast> marks_toasts(const Value& output);
// The commands whose output also gets `marks_toasts`.
bool changes_marks(std::string_view command);

}  // namespace qv_workspace::manual

#include "qv_ui/core/painter.hpp"
#include "qv_ui/toolkit/tokens.hpp"

namespace qv_workspace::manual {

// What `collect` reads of the view's frame: the viewport's rectangle, the
// brush drag, the frame's clicked and hovered picks, the modifiers, and the
// viewport's picking and projection.
struct ViewFrame {
  qv_ui::Rect rect;
  bool dragging = false;    // the primary button is down and the view is dragged
  bool drag_ended = false;  // the primary button's drag ended in this frame
  std::optional<qv_ui::Vec2> drag_pointer;
  std::optional<qv_viewport::Pick> clicked, hovered;
  bool alt = false, shift = false, ctrl = false;
  std::function<std::optional<qv_viewport::Pick>(qv_ui::Vec2)> pick_at;
  std::function<qv_ui::Vec2(qv_viewport::Vec3)> screen_pos;
  std::function<float(qv_viewport::Vec3, float)> screen_length;
};

// Paints the open tool's markers and returns the frame's events.
std::vector<Event> collect(Manual& m, qv_ui::Painter& painter, const qv_ui::Palette& colors, const ViewFrame& f,
                           bool chip_clicked, uint8_t chip_fdi);

}  // namespace qv_workspace::manual
