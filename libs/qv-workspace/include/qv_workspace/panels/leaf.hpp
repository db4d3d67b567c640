#pragma once
// The shared glue of the step panels: what Run sends, the Run button's
// text, the input dialog of a leaf, sub-step outputs, short texts, and the
// toasts built from a landed job's output.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_ui/platform/platform.hpp"
#include "qv_workspace/view/aligner.hpp"

namespace qv_workspace::leaf {

// What a leaf needs before it runs (the menu leaf's input kind).
enum class Input : uint8_t { Folder = 0, ScanFile = 1, None = 2 };

// Parameters Run sends: the stored find-teeth settings for
// "aligners.teeth.find", null (the stored settings) for every other leaf.
qv_json::Value run_params(std::string_view command, const qv_case::CaseState& state);

// The output of sub-step `step` of a compound output: the first matching
// step's "output" (null when it has none), or nothing.
const qv_json::Value* step_output(const qv_json::Value& output, std::string_view step);

std::string_view button_key(std::string_view command, Input input, bool done);

// The dialog request for a leaf's input; none for a leaf without input.
std::optional<qv_ui::DialogRequest> pick_request(Input input);
// Shows the dialog and blocks until it closes (the dialog thread); a
// cancel or a failing dialog gives none.
std::optional<std::filesystem::path> pick(Input input, qv_ui::FileDialogs& dialogs);

// "42 s", "3 min 5 s"; negative and non-numbers count as 0.
std::string duration_text(double seconds);
// One decimal in the interface language's style, no unit.
std::string mm(double value);

using Args = std::vector<std::pair<std::string, std::string>>;
// The workspace's translation with its domain registered first.
std::string tr_args(std::string_view key, const Args& args);
std::string t(std::string_view key);

// One segmentation run of an arch.
struct SegRun {
  uint64_t teeth = 0;
  double seconds = 0;
  qv_case::ScanRole role = qv_case::ScanRole::Upper;
  bool operator==(const SegRun&) const = default;
};
std::vector<SegRun> seg_runs(const qv_json::Value& output);
std::vector<std::string> seg_lines(std::span<const SegRun> runs);

// The summary toast of a landed job (its `sticky` says it stays).
std::optional<ViewToast> report(std::string_view command, const qv_json::Value& output);
// One line per arch of a teeth build's "arches" object that was not built.
std::vector<std::string> teeth_report(const qv_json::Value& arches);

std::vector<ViewToast> warning_toasts(const qv_json::Value& output);
std::vector<ViewToast> step_warning_toasts(const qv_json::Value& output);
std::optional<ViewToast> outdated_toast(const qv_json::Value& output);
std::vector<ViewToast> numbering_doubt_toasts(const qv_case::CaseState& state);

}  // namespace qv_workspace::leaf
