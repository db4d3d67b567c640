/*
 * Keeps the plan warnings that commands report and turns them into blocks of lines for the panels.
 * record runs after a command and stores its notes together with the state they belong to: the
 * seeds, or the arch's staging result and stage count. When drawing, the block functions compare
 * that stored state with the current one and show only notes that still match, so undo and redo
 * need no clearing. Collisions are not recorded, since they are read straight from the case state.
 * The notes are shared and guarded by one mutex.
 */
#include "qv_workspace/panels/plan_warnings.hpp"

#include <cmath>
#include <numbers>

#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"
#include "qv_workspace/panels/format.hpp"
#include "qv_workspace/panels/kit.hpp"
#include "qv_workspace/panels/leaf.hpp"
#include "qv_json/member.hpp"

namespace qv_workspace::plan {

using qv_case::ScanRole;
using qv_json::Value;
namespace w = qv_ui::widgets;

namespace {

using qv_json::member;

std::optional<Fdi> tooth(const Value& v) {
  // Values built in code hold non-negative integers as signed ones.
  if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0)) return std::nullopt;
  const uint64_t n = v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
  // The range is tested before narrowing to uint8_t, since 267 would otherwise wrap to 11 and pass
  // as a valid tooth.
  if (n > 255 || !Fdi::is_valid(static_cast<unsigned>(n))) return std::nullopt;
  auto f = Fdi::try_from(static_cast<uint8_t>(n));
  return f ? std::optional<Fdi>(*f) : std::nullopt;
}

const qva_model::AlignersState* aligners_of(const qv_case::CaseState& state) {
  return state.module_data<qva_model::AlignersState>("aligners");
}

struct Component {
  std::string label, unit;
  double factor;
};

// Lengths pass through in mm, and angles are converted from radians to degrees. An unknown name is
// shown untranslated and treated as an angle, so a new length component must be added to kKnown or
// its values would be multiplied by about 57.3.
Component component(std::string_view what) {
  static constexpr std::pair<std::string_view, bool> kKnown[] = {
      {"mesiodistal", true}, {"buccolingual", true}, {"vertical", true}, {"crown", true},
      {"torque", false},     {"tip", false},         {"rotation", false}};
  constexpr double kDeg = 180.0 / std::numbers::pi;
  for (const auto& [name, length] : kKnown)
    if (name == what) return {leaf::t("ws-warn-comp-" + std::string(name)), length ? "mm" : "°", length ? 1.0 : kDeg};
  return {std::string(what), "°", kDeg};
}

std::string arch_line(bool prefix, ScanRole role, std::string line) {
  if (!prefix) return line;
  const std::string arch = leaf::t(role == ScanRole::Upper ? "ws-setup-result-upper" : "ws-setup-result-lower");
  return leaf::tr_args("ws-warn-arch-line", {{"arch", arch}, {"text", std::move(line)}});
}

constexpr std::pair<std::string_view, ScanRole> kArches[] = {{"upper", ScanRole::Upper},
                                                             {"lower", ScanRole::Lower}};

}  // namespace

// The notes live behind a shared_ptr, which is what lets the const recording methods change them.
PlanWarnings::PlanWarnings() : shared_(std::make_shared<Shared>()) {}

Notes PlanWarnings::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->notes;
}

void PlanWarnings::record(std::string_view command, const Value& output, const qv_case::CaseState& state) const {
  if (command == "aligners.preparation.numbering.place-seeds") {
    const auto* s = aligners_of(state);
    if (!s) return;
    std::vector<std::string> texts;
    if (const Value* list = member(output, "warnings"); list && list->is_array())
      for (const Value& item : *list)
        if (item.is_string()) texts.push_back(item.get<std::string>());
    std::lock_guard lock(shared_->mutex);
    // Each record replaces the previous one, even with an empty list, so a run without warnings
    // clears the old ones.
    shared_->notes.seed_record = std::pair{s->seeds, std::move(texts)};
  } else if (command == "aligners.planning.tooth-speed") {
    const Value* staging = member(output, "staging");
    record_staging(staging ? *staging : Value(), state);
  }
}

// Takes the lock itself, so callers must not hold it; record calls it unlocked. An arch missing
// from the output keeps its earlier notes.
void PlanWarnings::record_staging(const Value& output, const qv_case::CaseState& state) const {
  const auto* s = aligners_of(state);
  if (!s) return;
  std::lock_guard lock(shared_->mutex);
  for (const auto& [key, role] : kArches) {
    const Value* arch = member(output, key);
    if (!arch || !arch->is_object()) continue;
    auto over = over_limit_of(*arch);
    auto ipr = ipr_of(*arch);
    auto result = s->staging_results.find(role);
    // Notes are kept only with a staging result to compare against later. A run with no findings
    // for the arch erases its old notes instead.
    if (result != s->staging_results.end() && (!over.empty() || !ipr.empty())) {
      shared_->notes.arches[role] = ArchNotes{result->second, std::move(over), std::move(ipr), s->stages.size()};
    } else {
      shared_->notes.arches.erase(role);
    }
  }
}

std::vector<Block> PlanWarnings::staging_blocks(const qva_model::AlignersState& s) const {
  std::lock_guard lock(shared_->mutex);
  // Arch names are added once both arches have staging results, even if only one has warnings.
  const bool prefix = s.staging_results.size() > 1;
  std::vector<std::string> over, ipr;
  for (const auto& [role, notes] : shared_->notes.arches) {
    auto result = s.staging_results.find(role);
    // Stale notes stay recorded: an undone staging shows again on redo.
    if (result == s.staging_results.end() || !(result->second == notes.summary) ||
        s.stages.size() != notes.stage_count)
      continue;
    for (const OverStep& step : notes.over) over.push_back(arch_line(prefix, role, over_line(step)));
    for (const auto& [a, b] : notes.ipr)
      ipr.push_back(arch_line(prefix, role,
                              leaf::tr_args("ws-warn-ipr-unscheduled", {{"a", a.to_string()}, {"b", b.to_string()}})));
  }
  std::vector<Block> blocks;
  // Braced initialisers are evaluated left to right, so the count in the title is read before the
  // vector is moved from.
  if (!over.empty())
    blocks.push_back({leaf::tr_args("ws-warn-over-limit-title", {{"n", std::to_string(over.size())}}), std::move(over)});
  if (!ipr.empty()) blocks.push_back({leaf::t("ws-warn-ipr-unscheduled-title"), std::move(ipr)});
  return blocks;
}

std::vector<Block> PlanWarnings::seeds_blocks(const qva_model::AlignersState& s) const {
  std::lock_guard lock(shared_->mutex);
  const auto& rec = shared_->notes.seed_record;
  // Warnings describe the exact seeds they came from: a later change of the seeds hides them, and
  // restoring the same seeds shows them again.
  if (!rec || rec->second.empty() || rec->first != s.seeds) return {};
  return {Block{leaf::t("ws-warn-seeds-title"), rec->second}};
}

// Skips entries without a readable tooth or component. A missing step stays empty, which over_line
// reports in its own way, while a missing limit becomes 0.
std::vector<OverStep> over_limit_of(const Value& arch) {
  std::vector<OverStep> out;
  const Value* list = member(arch, "over_limit");
  if (!list || !list->is_array()) return out;
  for (const Value& item : *list) {
    const Value* fdi = member(item, "fdi");
    const Value* what = member(item, "what");
    if (!fdi || !what || !what->is_string()) continue;
    const auto t = tooth(*fdi);
    if (!t) continue;
    OverStep o{*t, what->get<std::string>(), std::nullopt, 0};
    if (const Value* step = member(item, "step"); step && step->is_number()) o.step = step->get<double>();
    if (const Value* limit = member(item, "limit"); limit && limit->is_number()) o.limit = limit->get<double>();
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<std::pair<Fdi, Fdi>> ipr_of(const Value& arch) {
  std::vector<std::pair<Fdi, Fdi>> out;
  const Value* list = member(arch, "ipr_unscheduled");
  if (!list || !list->is_array()) return out;
  for (const Value& item : *list) {
    const Value* between = member(item, "between");
    if (!between || !between->is_array() || between->size() < 2) continue;
    const auto a = tooth((*between)[0]);
    const auto b = tooth((*between)[1]);
    // Both teeth must be valid, or the pair is dropped; extra elements beyond two are ignored.
    if (a && b) out.emplace_back(*a, *b);
  }
  return out;
}

std::string over_line(const OverStep& o) {
  const Component c = component(o.what);
  const std::string fdi = o.fdi.to_string();
  // Covers a missing step as well as NaN or infinity, none of which can give a meaningful excess.
  if (!o.step || !std::isfinite(*o.step)) return leaf::tr_args("ws-warn-over-limit-nan", {{"fdi", fdi}, {"what", c.label}});
  // Step and limit are converted before subtracting, so the excess is in the shown unit. A
  // rotation of 0.05 rad against 0.035 rad gives 2.8648, 2.0054 and an excess of 0.8594 degrees.
  const double step = *o.step * c.factor, limit = o.limit * c.factor;
  return leaf::tr_args("ws-warn-over-limit", {{"fdi", fdi},
                                              {"what", c.label},
                                              {"step", num(step, 4)},
                                              {"excess", num(step - limit, 4)},
                                              {"limit", num(limit, 4)},
                                              {"unit", c.unit}});
}

std::vector<Block> collision_blocks(const qva_model::AlignersState& s) {
  // The arch is named as soon as either staging results or collisions cover two arches, so lines
  // stay distinguishable.
  const bool prefix = s.staging_results.size() >= 2 || s.staging_collisions.size() >= 2;
  std::vector<std::string> lines;
  for (const auto& [role, list] : s.staging_collisions)
    for (const auto& c : list)
      lines.push_back(arch_line(prefix, role,
                                leaf::tr_args("ws-warn-collision", {{"stage", std::to_string(c.stage)},
                                                                    {"a", c.a.to_string()},
                                                                    {"b", c.b.to_string()},
                                                                    {"penetration", num(c.penetration_mm, 3)},
                                                                    {"excess", num(c.penetration_mm - c.allowed_mm, 3)},
                                                                    {"allowed", num(c.allowed_mm, 3)}})));
  if (lines.empty()) return {};
  const std::string title = leaf::tr_args("ws-warn-collision-title", {{"n", std::to_string(lines.size())}});
  return {Block{title, std::move(lines)}};
}

void show_blocks(qv_ui::Ui& ui, const std::vector<Block>& blocks) {
  const auto& pal = qv_ui::theme::colors(ui);
  for (const Block& b : blocks) {
    ui.allocate_space({0, 6});
    w::badge_icon(ui, w::BadgeTone::Warning, w::glyph::warning, b.title);
    ui.allocate_space({0, 2});
    for (const std::string& line : b.lines) kit::wrapped(ui, line, 12, pal.text_secondary);
  }
}

void marks_results(qv_ui::Ui& ui, const PlanWarnings& warnings, const qv_case::CaseState& state) {
  if (const auto* s = aligners_of(state)) show_blocks(ui, warnings.seeds_blocks(*s));
}

}  // namespace qv_workspace::plan
