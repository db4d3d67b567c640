// The treatment plan of one arch: resetting its setup, dropping it from the
// staging, and the teeth the review marks for an attachment.
#include <algorithm>
#include <numeric>

#include "qva_model/state.hpp"

namespace qva_model {

namespace {

// A step belongs to an arch as soon as one of its two teeth does.
bool ipr_of(const IprStep& s, ScanRole arch) { return in_arch(s.between.first, arch) || in_arch(s.between.second, arch); }

bool stage_empty(const Stage& s) { return s.poses.empty() && s.ipr.empty(); }

// Index of the last stage that moves a tooth or reduces a contact; stages
// are taken by index, equal indices in list order. 0 when none does.
uint32_t last_active_stage(const std::vector<Stage>& stages) {
  std::vector<size_t> order(stages.size());
  // Sorts positions instead of the stages, so the caller's list keeps its order.
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return stages[a].index < stages[b].index; });
  std::map<Fdi, Pose> at;
  uint32_t last = 0;
  for (size_t i : order) {
    const Stage& s = stages[i];
    bool active = !s.ipr.empty();
    for (const auto& [t, p] : s.poses) {
      // A pose counts as movement only against the tooth's pose in the stage before; a tooth not
      // seen yet is compared with identity. If stages 1 and 2 hold the same pose for a tooth, only
      // stage 1 is active through it.
      auto it = at.find(t);
      const Pose& before = it == at.end() ? Pose::identity() : it->second;
      if (!p.approx_eq(before, 1e-9, 1e-9)) active = true;
      at.insert_or_assign(t, p);
    }
    if (active) last = std::max(last, s.index);
  }
  return last;
}

}  // namespace

// Narrower than clear_label_dependents: locked teeth and drawn lines stay, while the computed
// poses, contact reductions, lines and results go. The stages of the arch are dropped as well.
Names AlignersState::reset_setup(ScanRole arch) {
  if (arch == ScanRole::Bite) return {};
  Names names;
  bool changed = std::erase_if(setup.ipr, [&](const IprStep& s) { return ipr_of(s, arch); }) > 0;
  const size_t poses_before = setup.poses.size();
  drop_teeth(setup.poses, arch);
  changed = setup.poses.size() < poses_before || changed;
  changed = setup.lines.erase(arch) > 0 || changed;
  changed = setup.results.erase(arch) > 0 || changed;
  if (changed) names.push_back("setup");
  if (drop_stages_of(arch)) names.push_back("stages");
  return names;
}

bool AlignersState::drop_stages_of(ScanRole arch) {
  // The summary and the collisions go even when no stage holds a tooth of this arch; only the
  // summary counts for the return value.
  const bool summary = staging_results.erase(arch) > 0;
  staging_collisions.erase(arch);
  bool stage_changed = false;
  for (Stage& s : stages) {
    const size_t poses = s.poses.size();
    drop_teeth(s.poses, arch);
    const bool ipr = std::erase_if(s.ipr, [&](const IprStep& st) { return ipr_of(st, arch); }) > 0;
    stage_changed = stage_changed || ipr || s.poses.size() < poses;
  }
  // With no stage touched, the tail is not trimmed: stages without movement stay, and only those
  // with neither poses nor reductions go.
  if (!stage_changed) {
    std::erase_if(stages, stage_empty);
    return summary;
  }
  // Cuts the tail that only the dropped arch needed. If the upper arch moved up to stage 10 and
  // the lower one up to 6, dropping the upper leaves the lower at rest in 7 to 10, so last is 6
  // and those four go. The indices of the remaining stages are not renumbered.
  const uint32_t last = last_active_stage(stages);
  std::erase_if(stages, [&](const Stage& s) { return s.index > last || stage_empty(s); });
  return true;
}

std::vector<std::string> AlignersState::attachment_teeth(ScanRole arch) const {
  std::vector<std::string> out;
  for (const ReviewRecord& r : review) {
    if (r.arch != arch || r.kind != ReviewKind::Attachment || !r.fdi) continue;
    // A decision takes precedence over the proposal, so a decided "none" leaves the tooth out even
    // when an attachment was proposed.
    const std::string& value = r.decided.empty() ? r.proposed : r.decided;
    if (value.empty() || value == "none") continue;
    out.push_back(r.fdi->to_string());
  }
  return out;
}

std::optional<std::string_view> AlignersState::review_value(ScanRole arch, ReviewKind kind,
                                                            std::optional<Fdi> fdi) const {
  for (const ReviewRecord& r : review) {
    // A call without a tooth matches only records without one, as two empty optionals compare
    // equal.
    if (r.arch != arch || r.kind != kind || r.fdi != fdi) continue;
    // The view points into the record's own string, so it must not be used after review has
    // changed.
    if (!r.decided.empty()) return r.decided;
    if (!r.proposed.empty()) return r.proposed;
    // The first matching record settles the answer; when both its texts are empty, later matches
    // are not looked at.
    return std::nullopt;
  }
  return std::nullopt;
}

// --- diagnosis values in force ----------------------------------------------------

std::optional<double> Diagnosis::discrepancy_mm(ScanRole arch) const {
  auto a = arches.find(arch);
  if (a == arches.end()) return std::nullopt;
  // An edit counts only for an arch that has been measured, because the check above returns first.
  // Without an edit, 30 mm available against 34 mm required gives -4.
  if (auto e = edits.find(arch); e != edits.end() && e->second.discrepancy_mm) return e->second.discrepancy_mm;
  return a->second.available_mm - a->second.required_mm;
}

// The discrepancy with its sign turned, so the same 30 and 34 mm give 4. An edited discrepancy
// drives both methods, which keeps them opposite to each other.
std::optional<double> Diagnosis::crowding_mm(ScanRole arch) const {
  auto a = arches.find(arch);
  if (a == arches.end()) return std::nullopt;
  if (auto e = edits.find(arch); e != edits.end() && e->second.discrepancy_mm) return -*e->second.discrepancy_mm;
  return a->second.required_mm - a->second.available_mm;
}

std::optional<double> Diagnosis::little_index_mm(ScanRole arch) const {
  auto a = arches.find(arch);
  if (a == arches.end()) return std::nullopt;
  if (auto e = edits.find(arch); e != edits.end() && e->second.little_index_mm) return e->second.little_index_mm;
  return a->second.little_index_mm;
}

// Here the edit counts even for an arch without an analysis. The fallback of 0.0 cannot be told
// from a measured zero.
double Diagnosis::largest_space_mm(ScanRole arch) const {
  if (auto e = edits.find(arch); e != edits.end() && e->second.largest_space_mm) return *e->second.largest_space_mm;
  if (auto d = details.find(arch); d != details.end()) return d->second.largest_space_mm;
  return 0.0;
}

// Follows the same order as largest_space_mm: edit, then details, then 0.0.
double Diagnosis::midline_offset_mm(ScanRole arch) const {
  if (auto e = edits.find(arch); e != edits.end() && e->second.midline_offset_mm) return *e->second.midline_offset_mm;
  if (auto d = details.find(arch); d != details.end()) return d->second.midline_offset_mm;
  return 0.0;
}

// Returns a copy, so changing it does not alter the stored edits.
ArchEdits Diagnosis::edits_of(ScanRole arch) const {
  auto e = edits.find(arch);
  return e == edits.end() ? ArchEdits{} : e->second;
}

}  // namespace qva_model
