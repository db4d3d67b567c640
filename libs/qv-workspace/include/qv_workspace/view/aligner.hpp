#pragma once
// The workspace side of the aligner view: which cached aligner each arch
// shows at the timeline's stage, its one-line description, the toast after
// an aligner command and what the layer toggle does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace {

struct ArchAligner {
  enum class Kind : uint8_t { None, OutOfDate, Built };
  Kind kind = Kind::None;
  bool exact = false;
  uint32_t built_stage = 0;
  uint32_t stage = 0;
  bool operator==(const ArchAligner&) const = default;
};

// A toast as the view hands it to the workspace's list.
struct ViewToast {
  uint8_t level = 0;  // 0 info, 1 success, 2 warning, 3 error
  std::string key;
  std::optional<std::string> detail;
  bool sticky = false;
  bool operator==(const ViewToast&) const = default;
};

namespace aligner {

inline constexpr std::string_view kViewCommand = "aligners.view.aligner";
inline constexpr std::string_view kExactCommand = "aligners.view.aligner-exact";

// (arch, active stages), upper then lower, arches with at least one.
std::vector<std::pair<qv_case::ScanRole, uint32_t>> arches(const qva_model::AlignersState& s);
std::vector<std::pair<qv_case::ScanRole, ArchAligner>> arch_aligners(const qv_case::CaseState& state, uint32_t stage);
bool is_view_aligner(const qva_model::AlignersState* s, const qv_case::BlobRef& blob);
std::string arch_line(qv_case::ScanRole role, const ArchAligner& a);
std::optional<ViewToast> report(std::string_view command, const qv_json::Value& output);

bool has_aligners(const qv_case::CaseState& state);
bool aligner_shown(const qv_case::CaseState& state);

// What the layer toggle asks for: a command with its parameters and job
// label, or an information toast.
struct ToggleAction {
  std::string_view command;  // empty: show `toast`
  qv_json::Value params;
  std::string_view job_label;
  std::optional<ViewToast> toast;
};
ToggleAction toggle_layer(const qv_case::CaseState& state, uint32_t stage);

}  // namespace aligner
}  // namespace qv_workspace
