#pragma once
// Automatic staging of one arch: the pattern, overcorrection, phase layout,
// crown-step cap, anti-collision delays with IPR placement, statistics and
// the over-limit report.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qva_algo/staging/collision.hpp"
#include "qva_algo/staging/params.hpp"
#include "qva_algo/staging/schedule.hpp"

namespace qva_algo::staging {

struct StagingInput {
  std::vector<ToothMove> moves;  // arch order
  std::vector<IprPlan> ipr;
  Complexity complexity;
};

struct ToothStats {
  Q max_step{};
  Q limits{};
  double crown_limit = 0.0;
  double max_crown_step = 0.0;
  uint32_t moving_stages = 0;
  bool operator==(const ToothStats&) const = default;
};

inline auto json_record(qv_json::Tag<ToothStats>) {
  using namespace qv_json;
  using S = ToothStats;
  return record_objects_only<S>("ToothStats", field("max_step", &S::max_step), field("limits", &S::limits),
                                field("crown_limit", &S::crown_limit), field("max_crown_step", &S::max_crown_step),
                                field("moving_stages", &S::moving_stages));
}

struct Plan {
  std::vector<IprStage> ipr_stages;
  std::vector<Unresolved> unresolved;
  std::vector<Overlap> overlaps;
  std::vector<OverLimit> over_limit;
  std::vector<std::string> notes;
  std::map<Fdi, std::vector<Q>> stage_q;
  std::map<Fdi, std::vector<Phase>> phases;
  std::map<Fdi, uint32_t> stage_counts;
  std::map<Fdi, ToothStats> stats;
  std::map<Fdi, Q> targets;
  uint32_t aligners = 0;
  Pattern pattern = Pattern::Proportional;
  // Collision measures asked for and actually computed during the run.
  uint64_t penetration_calls = 0;
  uint64_t penetration_computed = 0;
  bool operator==(const Plan&) const = default;
};

// Fraction 0..0.99; false asks to stop.
using Progress = std::function<bool(double)>;

std::expected<Plan, StagingError> run_with_progress(const StagingInput& input, const Params& params,
                                                    const Progress& progress);
std::expected<Plan, StagingError> run(const StagingInput& input, const Params& params);

// The pattern used for a run: the parameter, the clinician's override, then
// the complexity rules.
Pattern resolve_pattern(const Params& params, const Complexity& c);

// Aligners of one anti-collision delay for an interpenetration (mm):
// ceil(pen / max(step_linear_mm / 2, 0.05)), at least delay_step, at most 8.
int64_t delay_aligners(double pen, const Params& params);
// Largest total delay of a tooth: max(2 x its stage count, 12).
int64_t delay_cap(int64_t stage_count);

// Largest interpenetration of a and b over aligners 1..n of the schedule.
double worst_overlap(CollisionChecker& checker, const Schedule& schedule, Fdi a, Fdi b);

// Statistics of staging vectors (aligners 0..n) and the steps over limits
// with their notes.
struct PlanStats {
  std::map<Fdi, ToothStats> stats;
  std::vector<OverLimit> over_limit;
  std::vector<std::string> notes;
};
PlanStats plan_stats(const std::map<Fdi, std::vector<Q>>& stage_q, const std::map<Fdi, ToothMove>& moves,
                     const Params& params);

// What the collision stage adds to a plan.
struct CollisionOutcome {
  std::vector<Overlap> overlaps;
  std::vector<Unresolved> unresolved;
  std::vector<IprStage> ipr_stages;
  std::vector<std::string> notes;
};
std::expected<CollisionOutcome, StagingError> collision_stage(const std::map<Fdi, ToothMove>& moves,
                                                              Schedule& schedule,
                                                              const std::map<Fdi, int64_t>& n_full,
                                                              const std::vector<IprPlan>& ipr,
                                                              CollisionChecker& checker, const Params& params,
                                                              const Progress& progress);

}  // namespace qva_algo::staging
