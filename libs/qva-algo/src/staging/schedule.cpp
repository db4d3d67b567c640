/*
 * Turns the movement planned for each tooth into a timetable of phases counted in aligners.
 * stages_needed() finds how many aligners a movement takes within its limits; build_schedule()
 * calls it for every tooth, then lays out phases as the pattern asks. Schedule::q_at() replays
 * those phases to give the pose at a stage, adding each phase's share to the starting pose. This
 * ends at the target only if the masks of a tooth's phases cover each moving axis exactly once.
 */
#include "qva_algo/staging/schedule.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/anatomy.hpp"

namespace qva_algo::staging {

Schedule Schedule::make(const std::map<Fdi, ToothMove>& moves) {
  Schedule s;
  for (const auto& [f, m] : moves) {
    Track t;
    t.base = m.start_q.value_or(Q{});
    t.total = m.delta();
    s.tracks.emplace(f, std::move(t));
  }
  return s;
}

Q Schedule::q_at(Fdi tooth, int64_t k) const {
  auto it = tracks.find(tooth);
  if (it == tracks.end()) return {};
  const Track& t = it->second;
  Q q = t.base;
  for (const Phase& p : t.phases) {
    double f;
    // A phase with start 2 and length 4 gives 0 at k = 2, 0.25 at k = 3 and 1 from k = 6 on.
    // Without a length there is nothing to divide by, so the movement is complete at the start
    // stage itself.
    if (p.len > 0)
      f = std::clamp(static_cast<double>(k - p.start) / static_cast<double>(p.len), 0.0, 1.0);
    else
      f = k < p.start ? 0.0 : 1.0;
    for (int i = 0; i < 6; ++i)
      if (p.mask[i]) q[i] += f * t.total[i];
  }
  return q;
}

int64_t Schedule::end(Fdi tooth) const {
  auto it = tracks.find(tooth);
  if (it == tracks.end()) return 0;
  int64_t e = 0;
  // A phase of length 0 still counts with its start, so the end can lie after the last aligner
  // that moves the tooth.
  for (const Phase& p : it->second.phases) e = std::max(e, p.start + p.len);
  return e;
}

int64_t Schedule::n_stages() const {
  int64_t n = 0;
  for (const auto& [f, t] : tracks) n = std::max(n, end(f));
  return n;
}

void Schedule::set_phases(Fdi tooth, std::vector<Phase> phases) {
  if (auto it = tracks.find(tooth); it != tracks.end()) it->second.phases = std::move(phases);
}

int64_t ceil_stage(double v) {
  const double c = std::ceil(v);
  if (std::isnan(c)) return 0;
  // 2^63 is the first double too large for int64_t, and casting it would be undefined, so values
  // from there on are held at the largest int64_t.
  if (c >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (c <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(c);
}

// Returns no value when a limit is not finite and positive, when a movement is not finite, or when
// the count exceeds kStageLimit; 0 means that there is nothing to move. Otherwise the answer is
// the largest of the per-axis counts and the crown count. A mask restricts the count to its axes,
// but the finite check covers them all.
std::optional<int64_t> stages_needed(const Q& movement, std::span<const Vec3> crown_points, const Q& limits,
                                     double crown_limit, const std::optional<Mask>& mask) {
  auto usable = [](double l) { return std::isfinite(l) && l > 0.0; };
  if (!usable(crown_limit)) return std::nullopt;
  for (double l : limits)
    if (!usable(l)) return std::nullopt;
  for (double d : movement)
    if (!std::isfinite(d)) return std::nullopt;
  Q d = movement;
  for (int i = 0; i < 6; ++i) {
    if (mask && !(*mask)[i]) d[i] = 0.0;
    d[i] = std::abs(d[i]);
  }
  if (*std::max_element(d.begin(), d.end()) < 1e-9) return 0;
  int64_t best = 1;
  for (int i = 0; i < 6; ++i) {
    // The small slack keeps rounding noise from adding an aligner: 3.0000000001 still counts as 3.
    const double c = std::ceil(d[i] / limits[i] - 1e-9);
    if (!(c <= static_cast<double>(kStageLimit))) return std::nullopt;
    best = std::max(best, static_cast<int64_t>(c));
  }
  const double t = std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
  const double th = std::sqrt((d[3] * d[3] + d[4] * d[4]) + d[5] * d[5]);
  double r = 0.0;
  if (!crown_points.empty() && th > 1e-12) {
    // Signs do not matter for the distance from the axis line.
    const Vec3 u{movement[3] / th, movement[4] / th, movement[5] / th};
    Vec3 um = u;
    // th was computed from the masked angles, so the same axes must be cleared here for um to have
    // unit length.
    if (mask)
      for (int i = 0; i < 3; ++i)
        if (!(*mask)[3 + i]) um[i] = 0.0;
    for (const Vec3& p : crown_points) {
      const double dist = norm(project_off(p, um));
      if (!std::isnan(dist)) r = std::max(r, dist);
    }
  }
  // No crown point travels farther than the translation plus its distance from the axis times the
  // angle. With 0.3 mm, 8 mm and 0.1 rad that is 1.1 mm, and a limit of 0.33 mm asks for 4
  // aligners.
  const double c = std::ceil((t + r * th) / crown_limit - 1e-9);
  if (!(c <= static_cast<double>(kStageLimit))) return std::nullopt;
  return std::max(best, static_cast<int64_t>(c));
}

// Picks the axes that the Structured pattern moves first. Axes 2, 4 and 5 are never chosen, which
// build_schedule() relies on; the 1e-6 threshold keeps rounding noise from selecting an axis.
Mask space_mask(const ToothMove& m) {
  const Q d = m.delta();
  const unsigned pos = anatomy::position(m.fdi);
  Mask s{};
  s[0] = pos >= 4 && static_cast<double>(m.md_sign) * d[0] < -1e-6;
  s[1] = d[1] > 1e-6;
  s[3] = pos < 4 && d[3] < -1e-6;
  return s;
}

std::expected<Layout, StagingError> build_schedule(const std::map<Fdi, ToothMove>& moves, const Params& params,
                                                   Pattern pattern) {
  Layout out;
  out.schedule = Schedule::make(moves);
  std::map<Fdi, Limits> lim;
  for (const auto& [f, m] : moves) lim.emplace(f, tooth_limits(m, params));
  auto count = [&](const ToothMove& m, const std::optional<Mask>& mask) -> std::optional<int64_t> {
    const Limits& l = lim.at(m.fdi);
    return stages_needed(m.delta(), m.crown_points, l.axes, l.crown, mask);
  };
  for (const auto& [f, m] : moves) {
    auto n = count(m, std::nullopt);
    if (!n) return std::unexpected(StagingError::too_many(f, kStageLimit));
    out.n_full.emplace(f, *n);
  }
  Schedule& sch = out.schedule;
  const double s = params.seq_overlap;
  switch (pattern) {
    case Pattern::Auto:
    case Pattern::Proportional: {
      int64_t big = 0;
      for (const auto& [f, n] : out.n_full) big = std::max(big, n);
      // Counts of 4, 10 and 0 give lengths 10, 10 and 0: moving teeth finish together, and still
      // teeth add no stage.
      for (const auto& [f, n] : out.n_full) sch.set_phases(f, {Phase{0, n != 0 ? big : 0, kAll}});
      break;
    }
    case Pattern::MaxVelocity:
      for (const auto& [f, n] : out.n_full) sch.set_phases(f, {Phase{0, n, kAll}});
      break;
    case Pattern::SequentialDistal: {
      std::map<Fdi, int64_t> starts;
      int64_t side_end[2] = {0, 0};
      for (int side = 0; side < 2; ++side) {
        std::vector<Fdi> chain;
        for (const auto& [f, n] : out.n_full)
          if (anatomy::is_right(f) == (side == 0) && anatomy::position(f) >= 3) chain.push_back(f);
        std::stable_sort(chain.begin(), chain.end(),
                         [](Fdi a, Fdi b) { return anatomy::position(a) > anatomy::position(b); });
        int64_t r = 0;
        std::optional<Fdi> prev;
        for (Fdi f : chain) {
          const int64_t n = out.n_full.at(f);
          if (n != 0) {
            // Teeth that do not move never become prev, so they delay nobody. With s = 0.5 and
            // counts 10, 0 and 6 from the back, the starts are 0, 0 and 5, and a next tooth would
            // start at 5 + 3 = 8.
            if (prev) r = starts.at(*prev) + ceil_stage(static_cast<double>(out.n_full.at(*prev)) * s);
            prev = f;
          }
          starts[f] = r;
        }
        if (prev) side_end[side] = starts.at(*prev) + ceil_stage(static_cast<double>(out.n_full.at(*prev)) * s);
      }
      // Teeth at positions 1 and 2 are in no chain; they wait for the slower side.
      const int64_t e = std::max(side_end[0], side_end[1]);
      for (const auto& [f, n] : out.n_full) {
        auto it = starts.find(f);
        sch.set_phases(f, {Phase{it != starts.end() ? it->second : e, n, kAll}});
      }
      break;
    }
    case Pattern::Structured: {
      std::map<Fdi, Mask> ms, ma;
      const Mask mv{false, false, true, false, false, false};
      for (const auto& [f, m] : moves) {
        const Mask sm = space_mask(m);
        ms[f] = sm;
        // Together with the space mask and mv this splits the axes so that each lies in exactly
        // one phase; an overlap would make q_at() add a movement twice.
        ma[f] = Mask{!sm[0], !sm[1], false, !sm[3], !sm[4], !sm[5]};
      }
      std::map<Fdi, int64_t> ns, na, nv;
      for (const auto& [f, m] : moves) {
        const Mask& sm = ms[f];
        int64_t v = 0;
        if (std::any_of(sm.begin(), sm.end(), [](bool b) { return b; })) {
          auto n = count(m, sm);
          if (!n) return std::unexpected(StagingError::too_many(f, kStageLimit));
          v = *n;
        }
        ns[f] = v;
      }
      for (const auto& [f, m] : moves) {
        auto n = count(m, ma[f]);
        if (!n) return std::unexpected(StagingError::too_many(f, kStageLimit));
        na[f] = *n;
      }
      for (const auto& [f, m] : moves) {
        auto n = count(m, mv);
        if (!n) return std::unexpected(StagingError::too_many(f, kStageLimit));
        nv[f] = *n;
      }
      int64_t big_s = 0, big_a = 0;
      for (const auto& [f, n] : ns) big_s = std::max(big_s, n);
      for (const auto& [f, n] : na) big_a = std::max(big_a, n);
      // With big_s = 6, s = 0.5 and big_a = 8 the phases start at 0, 3 and 11. The vertical phase
      // does not overlap the alignment, and there each tooth takes its own count instead of a
      // shared one.
      const int64_t o = ceil_stage(static_cast<double>(big_s) * s);
      for (const auto& [f, m] : moves)
        sch.set_phases(f, {Phase{0, ns[f] != 0 ? big_s : 0, ms[f]}, Phase{o, na[f] != 0 ? big_a : 0, ma[f]},
                           Phase{o + big_a, nv[f], mv}});
      break;
    }
  }
  return out;
}

}  // namespace qva_algo::staging

namespace qv_json {
void Codec<qva_algo::staging::Phase>::write(Sink& s, const qva_algo::staging::Phase& p) {
  s.begin_object();
  s.key("start", KeyKind::Field);
  Codec<int64_t>::write(s, p.start);
  s.key("len", KeyKind::Field);
  Codec<int64_t>::write(s, p.len);
  s.key("mask", KeyKind::Field);
  Codec<std::array<bool, 6>>::write(s, p.mask);
  s.end_object();
}
// All three fields are required, and the first problem found is returned; fields with other names
// are ignored.
Result<qva_algo::staging::Phase> Codec<qva_algo::staging::Phase>::read(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Phase"));
  qva_algo::staging::Phase p;
  for (auto [name, ptr] : {std::pair{"start", &qva_algo::staging::Phase::start},
                           std::pair{"len", &qva_algo::staging::Phase::len}}) {
    auto it = v.find(name);
    if (it == v.end()) return std::unexpected(missing_field(name));
    auto r = Codec<int64_t>::read(*it);
    if (!r) return std::unexpected(r.error());
    p.*ptr = *r;
  }
  auto it = v.find("mask");
  if (it == v.end()) return std::unexpected(missing_field("mask"));
  auto m = Codec<std::array<bool, 6>>::read(*it);
  if (!m) return std::unexpected(m.error());
  p.mask = *m;
  return p;
}
}  // namespace qv_json
