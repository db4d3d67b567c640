#pragma once
// What the step panels need of the workspace, handed in each frame, and the
// panel state the workspace keeps for them between frames.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_json/uuid.hpp"
#include "qv_workspace/panels/form.hpp"
#include "qv_workspace/panels/plan_warnings.hpp"
#include "qv_workspace/view/aligner.hpp"

namespace qv_workspace::panels {

struct Host {
  std::shared_ptr<const qv_case::CaseState> state;  // the current version
  bool busy = false;                                // a case-changing job runs
  // A module command as a case-changing job (nothing for an unknown id).
  std::function<void(std::string_view, qv_json::Value)> run;
  // A manual command: its output goes to the plan warnings.
  std::function<void(std::string_view, qv_json::Value)> run_manual;
  std::function<void(ViewToast)> toast;
  std::function<void(std::optional<qv_case::ScanRole>)> import_dialog;
  std::function<void(const qv_json::Uuid&)> ask_remove_scan;
  std::optional<uint8_t> selected_tooth;  // the view's selection when a tooth
  std::function<void(uint8_t)> select_tooth;
  const plan::PlanWarnings* warnings = nullptr;
  // Today for the calendar lines (the UTC day of the clock).
  std::function<int64_t()> clock;

  const qva_model::AlignersState* aligners() const;
};

// The "is a bite still needed" answer for one case version.
class BiteCheck {
 public:
  bool needed(const std::shared_ptr<const qv_case::CaseState>& state);
  size_t evaluations() const { return evaluations_; }

 private:
  std::weak_ptr<const qv_case::CaseState> last_;
  bool needed_ = false;
  size_t evaluations_ = 0;
};

enum class ReviewFilter : uint8_t { All = 0, Pending = 1, Notes = 2, SelectedTooth = 3 };

// Between frames: the drags and edit buffers of the panels.
struct PanelState {
  form::DragState slider_drag;
  form::DragState segment_drag;
  std::optional<std::tuple<qv_case::ScanRole, size_t, double>> diagnosis_edit;
  BiteCheck bite_check;
  ReviewFilter review_filter = ReviewFilter::All;
  std::optional<std::string> review_key;
  std::array<form::DragState, 5> production_drag;
  std::optional<std::string> stamp_code_edit;
  std::optional<std::string> pending_start_date;
  std::optional<std::pair<uint8_t, float>> pending_speed;
};

}  // namespace qv_workspace::panels
