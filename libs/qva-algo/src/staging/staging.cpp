#include "qva_algo/staging/staging.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "qva_algo/rotation.hpp"

namespace qva_algo::staging {

namespace {

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

bool finite_all(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

const char* pattern_word(Pattern p) {
  switch (p) {
    case Pattern::MaxVelocity:
      return "MAX_VELOCITY";
    case Pattern::SequentialDistal:
      return "SEQUENTIAL_DISTAL";
    case Pattern::Structured:
      return "STRUCTURED";
    default:
      return "PROPORTIONAL";
  }
}

// A step beyond its limit, with the rounding of the planned lengths allowed.
bool beyond_limit(double step, double limit) { return std::isnan(step) || step > limit * 1.000000001 + 1e-12; }

std::vector<Vec3> every_kth(const std::vector<Vec3>& pts, size_t per) {
  const size_t k = std::max<size_t>(pts.size() / per, 1);
  std::vector<Vec3> out;
  for (size_t i = 0; i < pts.size(); i += k) out.push_back(pts[i]);
  return out;
}

// Largest travel of a sampled point between consecutive vectors, per transition.
std::vector<double> crown_steps(const std::vector<Vec3>& pts, const std::vector<Q>& qs) {
  std::vector<double> steps;
  if (qs.size() < 2) return steps;
  std::vector<Vec3> prev, cur;
  auto place = [&](const Q& q, std::vector<Vec3>& out) {
    const Mat3 r = rotation::rotvec_to_matrix({q[3], q[4], q[5]});
    out.clear();
    for (const Vec3& p : pts) out.push_back(move_point(r, q, p));
  };
  place(qs[0], prev);
  for (size_t s = 1; s < qs.size(); ++s) {
    place(qs[s], cur);
    double best = 0.0;
    for (size_t i = 0; i < pts.size(); ++i) {
      const double d = norm(sub(cur[i], prev[i]));
      if (!std::isnan(d)) best = std::max(best, d);
    }
    steps.push_back(best);
    std::swap(prev, cur);
  }
  return steps;
}

bool track_moves(const Schedule& s, Fdi t) {
  auto it = s.tracks.find(t);
  if (it == s.tracks.end()) return false;
  return std::any_of(it->second.phases.begin(), it->second.phases.end(), [](const Phase& p) { return p.len > 0; });
}

void shift(Schedule& s, Fdi t, int64_t k) {
  for (Phase& p : s.tracks.at(t).phases) p.start += k;
}

const IprPlan* find_ipr(const std::vector<IprPlan>& ipr, Fdi a, Fdi b) {
  for (const IprPlan& p : ipr)
    if (p.a == a && p.b == b) return &p;
  for (const IprPlan& p : ipr)
    if (p.a == b && p.b == a) return &p;
  return nullptr;
}

// The parts of a move that can go before or after the rest: its turns, its
// buccolingual, its mesiodistal and its vertical translation.
constexpr std::array<Mask, 4> kParts{Mask{false, false, false, true, true, true},
                                     Mask{false, true, false, false, false, false},
                                     Mask{true, false, false, false, false, false},
                                     Mask{false, false, true, false, false, false}};
constexpr std::array<const char*, 4> kPartWords{"turns", "moves buccolingually", "moves mesiodistally",
                                                "moves vertically"};

// A tooth's phases with one part of its move first (`part_first`) or last:
// each phase that does both is split in two, each in at least the aligners
// its limits need and together in the phase's own aligners where they fit.
// Where no phase does both but the part has phases of its own (the vertical
// phase of the structured pattern), those go before or after all the rest,
// whose layout is kept. None when the phases stay as they are.
std::optional<std::vector<Phase>> split_part(const Track& track, const ToothMove& m, const Limits& lim,
                                             const Mask& part, bool part_first) {
  const Q d = m.delta();
  std::vector<Phase> phases;
  bool split = false;
  int64_t shift = 0;
  // Indices of the moving phases that move only the part, and of the others.
  std::vector<size_t> own, rest_of;
  for (size_t k = 0; k < track.phases.size(); ++k) {
    const Phase& p = track.phases[k];
    Mask part_mask{}, rest{};
    bool any_part = false, any_rest = false;
    for (int i = 0; i < 6; ++i) {
      const bool moves = p.mask[i] && std::abs(d[i]) > 1e-9;
      (part[i] ? part_mask : rest)[i] = p.mask[i];
      (part[i] ? any_part : any_rest) |= moves;
    }
    if (p.len > 0 && (any_part || any_rest)) (any_rest ? rest_of : own).push_back(k);
    const auto n_part = stages_needed(d, m.crown_points, lim.axes, lim.crown, part_mask);
    const auto n_rest = stages_needed(d, m.crown_points, lim.axes, lim.crown, rest);
    if (p.len <= 0 || !any_part || !any_rest || !n_part || !n_rest || *n_part + *n_rest > kStageLimit) {
      phases.push_back({p.start + shift, p.len, p.mask});
      continue;
    }
    const int64_t n1 = part_first ? *n_part : *n_rest, n2 = part_first ? *n_rest : *n_part;
    int64_t l1 = n1, l2 = n2;
    if (n1 + n2 <= p.len) {
      l1 = std::clamp<int64_t>(std::llround(static_cast<double>(p.len * n1) / static_cast<double>(n1 + n2)), n1,
                               p.len - n2);
      l2 = p.len - l1;
    }
    phases.push_back({p.start + shift, l1, part_first ? part_mask : rest});
    phases.push_back({p.start + shift + l1, l2, part_first ? rest : part_mask});
    // A later phase of the tooth begins as much later as this one grew.
    shift += l1 + l2 - p.len;
    split = true;
  }
  if (split) return phases;
  if (own.empty() || rest_of.empty()) return std::nullopt;
  int64_t first = kStageLimit, rest_first = kStageLimit, rest_end = 0, own_len = 0;
  for (size_t k : own) {
    first = std::min(first, track.phases[k].start);
    own_len += track.phases[k].len;
  }
  for (size_t k : rest_of) {
    const Phase& p = track.phases[k];
    first = std::min(first, p.start);
    rest_first = std::min(rest_first, p.start);
    rest_end = std::max(rest_end, p.start + p.len);
  }
  phases = track.phases;
  const int64_t rest_shift = first + (part_first ? own_len : 0) - rest_first;
  for (size_t k : rest_of) phases[k].start += rest_shift;
  int64_t at = part_first ? first : rest_end + rest_shift;
  for (size_t k : own) {
    phases[k].start = at;
    at += phases[k].len;
  }
  if (phases == track.phases) return std::nullopt;
  // In the order they start, as a later split expects.
  std::stable_sort(phases.begin(), phases.end(), [](const Phase& a, const Phase& b) { return a.start < b.start; });
  return phases;
}

// One other path of a tooth whose delay lowers nothing: the order of the
// parts of its move, its pace (of the whole move or only of the phases
// under way at the collision) and its start, later or sooner. Two crowns
// whose straight relative path runs through their contact often pass when
// one of them derotates first, turns only once it has moved clear, reaches
// its height before it closes the contact, or moves over more aligners.
struct OtherPath {
  std::vector<Phase> phases;
  int order = 0;    // 0 as planned, 2k + 1 part k first, 2k + 2 part k last
  int pace = 4;     // aligners per planned four
  int64_t later = 0;  // aligners, negative for sooner
  int64_t slowed_at = 0;  // the aligner whose phases the pace slows; 0: the whole move
  // "turns last, over twice the aligners, 2 aligners sooner".
  std::string words() const {
    std::vector<std::string> parts;
    if (order > 0)
      parts.push_back(std::string(kPartWords[(order - 1) / 2]) + ((order - 1) % 2 == 0 ? " first" : " last"));
    const std::string where = slowed_at > 0 ? " in its phase at aligner " + std::to_string(slowed_at) : "";
    if (pace == 5) parts.push_back("over a quarter more aligners" + where);
    if (pace == 6) parts.push_back("over half as many aligners again" + where);
    if (pace == 8) parts.push_back("over twice the aligners" + where);
    if (later != 0) {
      const int64_t k = later > 0 ? later : -later;
      parts.push_back(std::to_string(k) + (k == 1 ? " aligner" : " aligners") + (later > 0 ? " later" : " sooner"));
    }
    std::string w;
    for (size_t i = 0; i < parts.size(); ++i) w += (i ? ", " : "") + parts[i];
    return w;
  }
};

std::vector<OtherPath> other_paths(const Track& track, const ToothMove& m, const Params& params, int64_t later_max,
                                   int64_t hit_stage, std::span<const int> paces) {
  const Limits lim = tooth_limits(m, params);
  std::vector<OtherPath> out;
  std::vector<std::vector<Phase>> seen;
  for (int order = 0; order < 1 + 2 * static_cast<int>(kParts.size()); ++order) {
    std::optional<std::vector<Phase>> shaped = track.phases;
    if (order > 0) shaped = split_part(track, m, lim, kParts[(order - 1) / 2], (order - 1) % 2 == 0);
    // One order can be another's (the translation last is the rise first
    // when the tooth only closes a contact and rises).
    if (!shaped || std::find(seen.begin(), seen.end(), *shaped) != seen.end()) continue;
    seen.push_back(*shaped);
    int64_t first = kStageLimit;
    bool under_way = false, elsewhere = false;
    for (const Phase& p : *shaped) {
      first = std::min(first, p.start);
      const bool at_hit = p.start < hit_stage && hit_stage <= p.start + p.len;
      (at_hit ? under_way : elsewhere) |= p.len > 0;
    }
    for (int pace : paces)
      for (int64_t slowed_at : {int64_t{0}, hit_stage}) {
        // Slowing only the phases under way differs from slowing the
        // whole move when some other phase moves.
        if (slowed_at > 0 && (pace == 4 || !under_way || !elsewhere)) continue;
        for (int64_t later : {-4, -2, -1, 0, 1, 2, 4, 8}) {
          if ((order == 0 && pace == 4 && later == 0) || later > later_max) continue;
          if (first + later < 0) continue;
          OtherPath o{*shaped, order, pace, later, slowed_at};
          int64_t grown = 0;
          for (Phase& p : o.phases) {
            const bool slow = slowed_at == 0 || (p.start < slowed_at && slowed_at <= p.start + p.len);
            p.start += later + grown;
            const int64_t len =
                slow ? std::min<int64_t>(ceil_stage(static_cast<double>(p.len * pace) / 4.0), kStageLimit) : p.len;
            grown += len - p.len;
            p.len = len;
          }
          out.push_back(std::move(o));
        }
      }
  }
  return out;
}

}  // namespace

int64_t delay_aligners(double pen, const Params& params) {
  const double c = std::ceil(pen / std::max(0.5 * params.step_linear_mm, 0.05));
  const int64_t step = static_cast<int64_t>(params.delay_step);
  const int64_t base = std::isnan(c) ? step : std::max(ceil_stage(c), step);
  return std::min<int64_t>(base, 8);
}

int64_t delay_cap(int64_t stage_count) { return std::max<int64_t>(2 * stage_count, 12); }

Pattern resolve_pattern(const Params& params, const Complexity& c) {
  if (params.pattern != Pattern::Auto) return params.pattern;
  if (c.pattern_override && *c.pattern_override != Pattern::Auto) return *c.pattern_override;
  if (c.distalization_mm > 0.5) return Pattern::SequentialDistal;
  if (c.little_mm > 6.0 || c.crowding_mm > 3.0 || c.level != Level::Easy) return Pattern::Structured;
  return Pattern::Proportional;
}

double worst_overlap(CollisionChecker& checker, const Schedule& schedule, Fdi a, Fdi b) {
  const int64_t n = schedule.n_stages();
  double w = 0.0;
  for (int64_t s = 1; s <= n; ++s) {
    const double p = checker.penetration(a, b, schedule.q_at(a, s), schedule.q_at(b, s));
    if (!std::isnan(p)) w = std::max(w, p);
  }
  return w;
}

namespace {

// One pass of the anti-collision search with the given paces of other
// paths (aligners per planned four). Its iterations are counted on from
// `iter_before` for the progress; `searched` tells whether any other path
// was looked for.
std::expected<CollisionOutcome, StagingError> resolve_collisions(
    const std::map<Fdi, ToothMove>& moves, Schedule& schedule, const std::map<Fdi, int64_t>& n_full,
    const std::vector<IprPlan>& ipr, CollisionChecker& checker, const Params& params, const Progress& progress,
    std::span<const int> paces, uint32_t iter_before, uint32_t& iters, bool& searched) {
  struct Allowance {
    Fdi a, b;
    double allowed, start_allowed, ipr_mm;
  };
  CollisionOutcome out;
  iters = 0;
  searched = false;
  const double tol = params.collision_tol_mm;
  std::vector<Allowance> pairs;
  for (const auto& [a, b] : checker.pairs()) {
    const ToothMove& ma = moves.at(a);
    const ToothMove& mb = moves.at(b);
    const double pen0 = checker.penetration(a, b, ma.start_q.value_or(Q{}), mb.start_q.value_or(Q{}));
    const double penf = checker.penetration(a, b, ma.final_q, mb.final_q);
    out.overlaps.push_back({a, b, penf});
    const IprPlan* plan = find_ipr(ipr, a, b);
    const double ipr_mm = plan ? plan->mm : 0.0;
    const double end_allowed = penf + tol;
    const double allowed = std::isnan(end_allowed) ? pen0 + tol + ipr_mm : std::max(pen0 + tol + ipr_mm, end_allowed);
    pairs.push_back({a, b, allowed, pen0 + tol, ipr_mm});
  }

  std::map<std::tuple<uint8_t, uint8_t, int64_t>, double> memo;
  auto pen_at = [&](const Allowance& p, int64_t s) {
    const auto key = std::make_tuple(p.a.get(), p.b.get(), s);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
    const double v = checker.penetration(p.a, p.b, schedule.q_at(p.a, s), schedule.q_at(p.b, s));
    memo.emplace(key, v);
    return v;
  };
  auto forget = [&](Fdi t) {
    const uint8_t w = t.get();
    std::erase_if(memo, [w](const auto& e) { return std::get<0>(e.first) == w || std::get<1>(e.first) == w; });
  };
  std::map<Fdi, int64_t> delay;
  // Other paths taken per tooth, and their words in the order taken.
  std::map<Fdi, int> paths;
  std::map<Fdi, std::string> path_notes;
  constexpr int kMaxPaths = 3;
  constexpr double kGivenUp = 1e8;
  auto cap = [&](Fdi t) {
    auto it = n_full.find(t);
    return delay_cap(it == n_full.end() ? 0 : it->second);
  };
  const char* kIterNote = "Maximum number of anti-collision iterations reached";

  if (params.max_iter == 0) {
    out.notes.push_back(kIterNote);
  } else {
    uint32_t& iter = iters;
    for (;;) {
      const int64_t n = schedule.n_stages();
      Allowance* hit = nullptr;
      int64_t hit_stage = 0;
      double hit_pen = 0.0;
      for (int64_t s = 1; s <= n && !hit; ++s)
        for (Allowance& p : pairs) {
          const double pen = pen_at(p, s);
          if (pen > p.allowed) {
            hit = &p;
            hit_stage = s;
            hit_pen = pen;
            break;
          }
        }
      ++iter;
      if (!progress(std::min(static_cast<double>(iter_before + iter) / static_cast<double>(params.max_iter), 0.99)))
        return std::unexpected(StagingError::cancelled());
      if (!hit) break;

      const int64_t k = delay_aligners(hit_pen, params);
      std::optional<double> w0;
      std::optional<Fdi> winner;
      double best_pen = 0.0;
      for (int side = 0; side < 2; ++side) {
        const Fdi t = side == 0 ? hit->a : hit->b;
        const Fdi other = side == 0 ? hit->b : hit->a;
        if (!track_moves(schedule, t)) continue;
        if (!track_moves(schedule, other) && !params.delay_against_still) continue;
        if (delay[t] + k > cap(t)) continue;
        if (!params.delay_without_gain) {
          if (!w0) w0 = worst_overlap(checker, schedule, hit->a, hit->b);
          Schedule trial = schedule;
          shift(trial, t, k);
          const double w1 = worst_overlap(checker, trial, hit->a, hit->b);
          if (!(w1 < *w0 - 1e-6)) continue;
        }
        const Q qa = schedule.q_at(hit->a, t == hit->a ? hit_stage - k : hit_stage);
        const Q qb = schedule.q_at(hit->b, t == hit->b ? hit_stage - k : hit_stage);
        const double pen = checker.penetration(hit->a, hit->b, qa, qb);
        bool take = !winner;
        if (winner && !std::isnan(pen)) {
          if (pen < best_pen || std::isnan(best_pen))
            take = true;
          else if (pen == best_pen)
            take = delay[t] < delay[*winner] || (delay[t] == delay[*winner] && t < *winner);
        }
        if (take) {
          winner = t;
          best_pen = pen;
        }
      }
      // Without a helpful delay, other paths for one or both of the two
      // teeth: taken when they lower how far the pairs of either tooth go
      // beyond what they are allowed, summed (so that no path is taken back
      // and forth); among equals, the plan with fewer aligners, then the
      // smaller change. A path that lengthens the plan by more than two
      // aligners must clear every pair of both teeth. Pairs of paths are tried only when no single path
      // clears the collisions, and only of order and pace.
      std::vector<std::pair<Fdi, OtherPath>> path;
      if (!winner) {
        searched = true;
        auto excess = [&](const Schedule& sch) {
          double e = 0.0;
          for (const Allowance& p : pairs)
            if ((p.a == hit->a || p.b == hit->a || p.a == hit->b || p.b == hit->b) && p.allowed < kGivenUp)
              e += std::max(0.0, worst_overlap(checker, sch, p.a, p.b) - p.allowed);
          return e;
        };
        const double e0 = excess(schedule);
        std::tuple<double, int64_t, int64_t> best{0.0, 0, 0};
        auto consider = [&](std::vector<std::pair<Fdi, OtherPath>> change) {
          Schedule trial = schedule;
          int64_t size = 0;
          for (const auto& [t, o] : change) {
            trial.set_phases(t, o.phases);
            size += (o.order != 0) + (o.pace - 4) / 2 + o.later;
          }
          const int64_t stages = trial.n_stages();
          if (stages > kStageLimit) return;
          const double e1 = excess(trial);
          if (!(e1 < e0 - 1e-6)) return;
          // Two aligners more at most, unless the path clears both teeth.
          if (stages > n + 2 && e1 >= 0.5e-3) return;
          // Excess compared in whole micrometres so that ties are ties.
          const std::tuple<double, int64_t, int64_t> key{std::round(e1 * 1e3), stages, size};
          if (path.empty() || key < best) {
            best = key;
            path = std::move(change);
          }
        };
        std::vector<OtherPath> own[2];
        bool open[2] = {false, false};
        for (int side = 0; side < 2; ++side) {
          const Fdi t = side == 0 ? hit->a : hit->b;
          open[side] = track_moves(schedule, t) && paths[t] < kMaxPaths;
          if (!open[side]) continue;
          own[side] = other_paths(schedule.tracks.at(t), moves.at(t), params, cap(t) - delay[t], hit_stage, paces);
          for (const OtherPath& o : own[side]) consider({{t, o}});
        }
        if ((path.empty() || std::get<0>(best) > 0.0) && open[0] && open[1]) {
          auto plain = [](const OtherPath& o) { return o.later == 0 && o.pace <= 6 && o.slowed_at == 0; };
          for (const OtherPath& oa : own[0])
            for (const OtherPath& ob : own[1])
              if (plain(oa) && plain(ob)) consider({{hit->a, oa}, {hit->b, ob}});
        }
      }
      if (winner) {
        shift(schedule, *winner, k);
        delay[*winner] += k;
        forget(*winner);
      } else if (!path.empty()) {
        for (const auto& [t, o] : path) {
          schedule.set_phases(t, o.phases);
          delay[t] += o.later;
          ++paths[t];
          std::string& w = path_notes[t];
          w += (w.empty() ? "" : "; then ") + o.words();
          forget(t);
        }
      } else {
        out.unresolved.push_back({static_cast<uint32_t>(hit_stage), hit->a, hit->b, hit_pen, hit->allowed});
        hit->allowed = 1e9;  // given up: out of every later sum
      }
      if (iter >= params.max_iter) {
        out.notes.push_back(kIterNote);
        break;
      }
    }
  }

  // A shorter plan where it costs nothing: each tooth that ends with the
  // plan starts an aligner sooner or, failing that, does one of its phases
  // in an aligner less (within its limits), while no pair of it goes beyond
  // what it is allowed and none left named gets deeper. Delays asked for
  // without gain stay as asked.
  auto within_limits = [&](const Schedule& sch, Fdi t) {
    const ToothMove& m = moves.at(t);
    const Limits lim = tooth_limits(m, params);
    std::vector<Q> qs;
    for (int64_t k = 0; k <= sch.end(t); ++k) qs.push_back(sch.q_at(t, k));
    for (size_t k = 1; k < qs.size(); ++k)
      for (int i = 0; i < 6; ++i)
        if (beyond_limit(std::abs(qs[k][i] - qs[k - 1][i]), lim.axes[i])) return false;
    if (m.crown_points.empty()) return true;
    const double cap = 0.98 * lim.crown;
    for (double v : crown_steps(every_kth(m.crown_points, 400), qs))
      if (!(v <= cap + 1e-9)) return false;
    return true;
  };
  auto clear_of = [&](const Schedule& trial, const Schedule& before, Fdi t) {
    for (const Allowance& p : pairs) {
      if (p.a != t && p.b != t) continue;
      const double w = worst_overlap(checker, trial, p.a, p.b);
      if (!(p.allowed < kGivenUp ? w <= p.allowed : w <= worst_overlap(checker, before, p.a, p.b))) return false;
    }
    return true;
  };
  while (params.max_iter > 0 && !params.delay_without_gain) {
    const int64_t n = schedule.n_stages();
    if (n < 1) break;
    Schedule trial = schedule;
    std::vector<Fdi> sooner, quicker;
    bool shorter = true;
    for (const auto& [t, track] : schedule.tracks) {
      if (!track_moves(schedule, t) || schedule.end(t) != n) continue;
      int64_t first = kStageLimit;
      for (const Phase& p : track.phases) first = std::min(first, p.start);
      Schedule edit = trial;
      bool done = false;
      if (first >= 1) {
        shift(edit, t, -1);
        done = clear_of(edit, trial, t);
      }
      if (done) {
        sooner.push_back(t);
      } else {
        // The phases from the last one back: one aligner less, and what
        // starts after it one sooner.
        const std::vector<Phase> phases = trial.tracks.at(t).phases;
        for (size_t k = phases.size(); k-- > 0 && !done;) {
          if (phases[k].len < 2) continue;
          std::vector<Phase> q = phases;
          const int64_t end_k = q[k].start + q[k].len;
          for (Phase& p : q)
            if (p.start >= end_k) p.start -= 1;
          q[k].len -= 1;
          edit = trial;
          edit.set_phases(t, std::move(q));
          done = edit.end(t) < n && within_limits(edit, t) && clear_of(edit, trial, t);
        }
        if (done) quicker.push_back(t);
      }
      if (!done) {
        shorter = false;
        break;
      }
      trial = std::move(edit);
    }
    if (!shorter || (sooner.empty() && quicker.empty())) break;
    schedule = std::move(trial);
    for (Fdi t : sooner) delay[t] -= 1;
    for (Fdi t : sooner) forget(t);
    for (Fdi t : quicker) forget(t);
  }

  std::string list;
  for (const auto& [t, d] : delay) {
    if (d <= 0) continue;
    if (!list.empty()) list += ", ";
    list += t.to_string() + ": " + std::to_string(d);
  }
  if (!list.empty()) out.notes.push_back("Anti-collision delays (aligners): " + list);
  list.clear();
  for (const auto& [t, words] : path_notes) {
    if (!list.empty()) list += ", ";
    list += t.to_string() + " (" + words + ")";
  }
  if (!list.empty()) out.notes.push_back("Anti-collision paths: " + list);
  for (const Unresolved& u : out.unresolved)
    out.notes.push_back("Collision left at aligner " + std::to_string(u.stage) + " " + u.a.to_string() + "|" +
                        u.b.to_string() + ": " + fixed(u.penetration_mm, 2) + " mm, " +
                        fixed(u.penetration_mm - u.allowed_mm, 2) + " mm over the " + fixed(u.allowed_mm, 2) +
                        " mm allowed (correct the setup, add IPR or slow a tooth)");

  const int64_t n = schedule.n_stages();
  for (const Allowance& p : pairs) {
    if (!(p.ipr_mm > 0.0)) continue;
    int64_t stage = n;
    for (int64_t s = 1; s <= n; ++s)
      if (pen_at(p, s) > p.start_allowed) {
        stage = s;
        break;
      }
    out.ipr_stages.push_back({static_cast<uint32_t>(std::clamp<int64_t>(stage, 0, UINT32_MAX)), p.a, p.b});
  }
  for (size_t i = 0; i < out.overlaps.size(); ++i) {
    const Overlap& o = out.overlaps[i];
    if (o.mm > pairs[i].ipr_mm + tol)
      out.notes.push_back("Residual overlap in the final setup " + o.a.to_string() + "|" + o.b.to_string() + ": " +
                          fixed(o.mm, 2) + " mm (correct the setup or add IPR)");
  }
  return out;
}

}  // namespace

std::expected<CollisionOutcome, StagingError> collision_stage(const std::map<Fdi, ToothMove>& moves,
                                                              Schedule& schedule,
                                                              const std::map<Fdi, int64_t>& n_full,
                                                              const std::vector<IprPlan>& ipr,
                                                              CollisionChecker& checker, const Params& params,
                                                              const Progress& progress) {
  // Other paths slow a tooth to one and a half or twice its aligners; a
  // second search that may also slow it by a quarter is kept when it leaves
  // fewer collisions or, as many, a shorter plan (the searches are greedy:
  // either may end shorter). Without any other path looked for the second
  // search would be the first.
  static constexpr std::array<int, 3> kCoarse{4, 6, 8};
  static constexpr std::array<int, 4> kFine{4, 5, 6, 8};
  Schedule first = schedule;
  uint32_t iters = 0;
  bool searched = false;
  auto a = resolve_collisions(moves, first, n_full, ipr, checker, params, progress, kCoarse, 0, iters, searched);
  if (!a) return a;
  if (searched) {
    Schedule second = schedule;
    uint32_t more = 0;
    auto b = resolve_collisions(moves, second, n_full, ipr, checker, params, progress, kFine, iters, more, searched);
    if (!b) return b;
    const auto rank = [](const CollisionOutcome& o, const Schedule& s) {
      return std::pair{o.unresolved.size(), s.n_stages()};
    };
    if (rank(*b, second) < rank(*a, first)) {
      schedule = std::move(second);
      return b;
    }
  }
  schedule = std::move(first);
  return a;
}

PlanStats plan_stats(const std::map<Fdi, std::vector<Q>>& stage_q, const std::map<Fdi, ToothMove>& moves,
                     const Params& params) {
  static constexpr std::array<const char*, 6> kWhat{"mesiodistal", "buccolingual", "vertical",
                                                    "torque",      "tip",          "rotation"};
  PlanStats out;
  for (const auto& [f, qs] : stage_q) {
    ToothStats st;
    const ToothMove& m = moves.at(f);
    const Limits lim = tooth_limits(m, params);
    st.limits = lim.axes;
    st.crown_limit = lim.crown;
    for (size_t s = 1; s < qs.size(); ++s) {
      bool moving = false;
      for (int i = 0; i < 6; ++i) {
        const double d = std::abs(qs[s][i] - qs[s - 1][i]);
        if (!std::isnan(d)) st.max_step[i] = std::max(st.max_step[i], d);
        moving = moving || d > 1e-9;
      }
      if (moving) ++st.moving_stages;
    }
    for (double c : crown_steps(every_kth(m.crown_points, 300), qs)) st.max_crown_step = std::max(st.max_crown_step, c);
    out.stats.emplace(f, st);
  }
  for (const auto& [f, st] : out.stats) {
    for (int i = 0; i < 6; ++i)
      if (beyond_limit(st.max_step[i], st.limits[i]))
        out.over_limit.push_back({f, kWhat[i], st.max_step[i], st.limits[i]});
    if (beyond_limit(st.max_crown_step, st.crown_limit))
      out.over_limit.push_back({f, "crown", st.max_crown_step, st.crown_limit});
  }
  for (const OverLimit& o : out.over_limit) {
    const bool angle = o.what == "torque" || o.what == "tip" || o.what == "rotation";
    const double k = angle ? 57.29577951308232 : 1.0;
    const char* unit = angle ? "deg" : "mm";
    out.notes.push_back("Over the limit: tooth " + o.fdi.to_string() + " moves " + fixed(o.step * k, 4) + " " + unit +
                        " (" + o.what + ") in one aligner, the limit is " + fixed(o.limit * k, 4) + " " + unit);
  }
  return out;
}

std::expected<Plan, StagingError> run_with_progress(const StagingInput& input, const Params& params,
                                                    const Progress& progress) {
  for (auto [name, v] : {std::pair{"step_linear_mm", params.step_linear_mm},
                         std::pair{"step_vertical_mm", params.step_vertical_mm},
                         std::pair{"step_rotation_deg", params.step_rotation_deg},
                         std::pair{"step_rotation_round_deg", params.step_rotation_round_deg},
                         std::pair{"step_angular_deg", params.step_angular_deg},
                         std::pair{"max_crown_step_mm", params.max_crown_step_mm}})
    if (!(std::isfinite(v) && v > 0.0)) return std::unexpected(StagingError::param(name, v));
  if (!(std::isfinite(params.collision_tol_mm) && params.collision_tol_mm >= 0.0))
    return std::unexpected(StagingError::param("collision_tol_mm", params.collision_tol_mm));
  // A negative share would start chained teeth before stage 0.
  if (!(params.seq_overlap >= 0.0 && params.seq_overlap <= 1.0))
    return std::unexpected(StagingError::param("seq_overlap", params.seq_overlap));

  for (const ToothMove& m : input.moves) {
    if (!(std::isfinite(m.speed) && m.speed >= 0.199999999 && m.speed <= 1.000000001))
      return std::unexpected(StagingError::speed(m.fdi, m.speed));
    if (!finite_all(m.final_q)) return std::unexpected(StagingError::not_finite(m.fdi, "final movement"));
    if (m.start_q && !finite_all(*m.start_q))
      return std::unexpected(StagingError::not_finite(m.fdi, "starting movement"));
    if (!finite_all(m.rest_frame)) return std::unexpected(StagingError::not_finite(m.fdi, "rest frame"));
    for (const Vec3& p : m.crown_points)
      if (!finite_all(p)) return std::unexpected(StagingError::not_finite(m.fdi, "crown points"));
    for (const Vec3& p : m.contact_points)
      if (!finite_all(p)) return std::unexpected(StagingError::not_finite(m.fdi, "contact points"));
  }

  std::vector<Fdi> order;
  std::map<Fdi, ToothMove> moves;
  for (const ToothMove& m : input.moves) {
    order.push_back(m.fdi);
    moves.insert_or_assign(m.fdi, m);
  }
  Plan plan;
  plan.pattern = resolve_pattern(params, input.complexity);

  if (params.overcorrection) {
    const Overcorrection& o = params.overcorrection_fractions;
    for (auto& [f, m] : moves) {
      const Q s = m.start_q.value_or(Q{});
      Q d;
      for (int i = 0; i < 6; ++i) d[i] = m.final_q[i] - s[i];
      const std::array<double, 6> k{1.0, 1.0, d[2] > 0.0 ? 1.0 + o.extrusion : 1.0 + o.intrusion,
                                    1.0 + o.torque, 1.0 + o.tip, 1.0 + o.rotation};
      for (int i = 0; i < 6; ++i) m.final_q[i] = s[i] + k[i] * d[i];
    }
  }

  auto layout = build_schedule(moves, params, plan.pattern);
  if (!layout) return std::unexpected(layout.error());
  Schedule& sch = layout->schedule;

  for (const auto& [f, m] : moves) {
    if (m.crown_points.empty()) continue;
    const double cap = 0.98 * tooth_limits(m, params).crown;
    const std::vector<Vec3> pts = every_kth(m.crown_points, 400);
    for (int pass = 0; pass < 6; ++pass) {
      const int64_t e = sch.end(f);
      if (e < 1) break;
      std::vector<Q> qs;
      for (int64_t s = 0; s <= e; ++s) qs.push_back(sch.q_at(f, s));
      const std::vector<double> steps = crown_steps(pts, qs);
      double peak = 0.0;
      for (double v : steps)
        if (!std::isnan(v)) peak = std::max(peak, v);
      if (peak <= cap + 1e-9) break;
      const double factor = peak / cap;
      for (Phase& p : sch.tracks.at(f).phases) {
        if (p.len <= 0) continue;
        bool offends = false;
        for (int64_t s = 1; s <= e && !offends; ++s)
          offends = steps[static_cast<size_t>(s - 1)] > cap + 1e-9 && p.start < s && s <= p.start + p.len;
        if (offends) p.len = ceil_stage(static_cast<double>(p.len) * factor);
      }
    }
  }

  plan.notes.push_back(std::string("Staging pattern: ") + pattern_word(plan.pattern));

  if (params.collision && moves.size() >= 2) {
    CollisionChecker checker = CollisionChecker::make(moves, order, params.sample_points);
    auto outcome = collision_stage(moves, sch, layout->n_full, input.ipr, checker, params, progress);
    if (!outcome) return std::unexpected(outcome.error());
    plan.overlaps = std::move(outcome->overlaps);
    plan.unresolved = std::move(outcome->unresolved);
    plan.ipr_stages = std::move(outcome->ipr_stages);
    plan.notes.insert(plan.notes.end(), outcome->notes.begin(), outcome->notes.end());
    plan.penetration_calls = checker.calls();
    plan.penetration_computed = checker.computed();
  } else {
    for (const IprPlan& p : input.ipr) plan.ipr_stages.push_back({1, p.a, p.b});
  }

  const int64_t n = sch.n_stages();
  for (const IprStage& s : plan.ipr_stages)
    if (s.stage == 0 || static_cast<int64_t>(s.stage) > n)
      plan.notes.push_back("IPR " + s.a.to_string() + "|" + s.b.to_string() + " is in no aligner (stage " +
                           std::to_string(s.stage) + " of a plan of " + std::to_string(n) + " aligners): do it by hand");

  for (const auto& [f, m] : moves) {
    std::vector<Q> qs;
    qs.reserve(static_cast<size_t>(n + 1));
    for (int64_t s = 0; s <= n; ++s) qs.push_back(sch.q_at(f, s));
    plan.stage_q.emplace(f, std::move(qs));
  }
  PlanStats st = plan_stats(plan.stage_q, moves, params);
  plan.stats = std::move(st.stats);
  plan.over_limit = std::move(st.over_limit);
  plan.notes.insert(plan.notes.end(), st.notes.begin(), st.notes.end());

  for (const auto& [f, t] : sch.tracks) plan.phases.emplace(f, t.phases);
  for (const auto& [f, c] : layout->n_full)
    plan.stage_counts.emplace(f, static_cast<uint32_t>(std::clamp<int64_t>(c, 0, UINT32_MAX)));
  for (const auto& [f, m] : moves) plan.targets.emplace(f, m.final_q);
  plan.aligners = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX));
  return plan;
}

std::expected<Plan, StagingError> run(const StagingInput& input, const Params& params) {
  return run_with_progress(input, params, [](double) { return true; });
}

}  // namespace qva_algo::staging
