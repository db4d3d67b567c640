/*
 * Plans a tooth arrangement for one arch that moves teeth as little as the configured rules allow.
 * conservative_setup orders the teeth, chooses the arch line, sorts out which teeth may move and
 * which need to, and gathers this in an Arch. resolve_space then solves the crowding as a
 * one-dimensional problem along that line, adds the therapies in their configured priority, and
 * feeds overlaps of the posed 3-D crowns back as extra space for another pass. Its Space result is
 * turned into summary values, notes and the final result.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <functional>
#include <limits>
#include <set>

#include "qva_algo/clearance.hpp"
#include "qva_algo/setup/setup.hpp"
#include "../limits.hpp"
#include "common.hpp"

namespace qva_algo::setup {

namespace {

using qva_algo::detail::kInf;
using detail::kDegPerRad;
// Crowding in mm up to which a solution counts as resolved.
constexpr double kResolved = 1e-6;

using detail::xy;
using detail::position;

// s halving steps on [lo, hi] for a test that fails at lo and passes at hi;
// the smallest value found to pass.
double halve(double lo, double hi, int steps, const std::function<bool(double)>& pass) {
  // hi moves only to values that passed, so the result is on the passing side, provided that the
  // caller has tested hi first. On [0, 1], 16 steps narrow the answer to about 0.000015.
  for (int k = 0; k < steps; ++k) {
    const double mid = (lo + hi) / 2.0;
    if (pass(mid))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

// What resolve_space hands back. Per-contact vectors have one entry less than there are teeth,
// with entry j lying between teeth j and j + 1. e is the share of the expansion limits used, from
// 0 to 1; a is the incisor advance in mm, negative for retraction.
struct Space {
  Points line;
  Solved S;
  std::map<Fdi, Mat4> poses;
  std::map<Fdi, double> rotation_left;
  IprMap ipr;
  double e = 0.0, a = 0.0, posterior_limit = 0.0;
  std::vector<double> clearance_offsets;
  std::vector<bool> neighbour;
  // Per contact: how deep the posed crowns overlap beyond the IPR, and
  // whether the posed crowns were measured there.
  std::vector<double> posed_overlap;
  std::vector<bool> measured;
  std::vector<double> extra;
};

// Applies the pose of a tooth to its crown points; a tooth without a pose stays where it was
// scanned.
Points moved_crown(const std::map<Fdi, Mat4>& poses, Fdi f, const Points& crown) {
  auto it = poses.find(f);
  if (it == poses.end()) return crown;
  Points out(crown.size());
  for (size_t k = 0; k < crown.size(); ++k) out[k] = setup::apply(it->second, crown[k]);
  return out;
}

// The input of resolve_space, with per-tooth vectors indexed like order. The sets are nested:
// out_of_scope lies within fixed, and fixed within held. A held tooth that is not fixed may still
// be aligned if the configuration allows it.
struct Arch {
  std::vector<Fdi> order;
  std::vector<Tooth> teeth;
  std::vector<Points> cusps;
  Points centres;
  std::set<Fdi> fixed, held, out_of_scope;
  unsigned scope_limit = 8;
  bool drawn = false;
  Points line;
  Points turn_line;
  Vec2 centre{};
  // Points into the prepared data of the caller, which must outlive the Arch.
  const std::optional<PointMap>* crowns = nullptr;
  std::vector<bool> held_f, alignable, move_onto_line, derotate;
  std::vector<bool> touching;  // per contact
};

// Needs at least two teeth, since the contact vectors are sized n - 1; the caller returns early
// otherwise.
Space resolve_space(const Arch& A, const Config& cfg) {
  const size_t n = A.order.size();
  const auto& ord = A.order;
  Solver sv;
  // 1. The midline contact.
  std::optional<size_t> mid;
  for (size_t j = 0; j + 1 < n; ++j)
    if (anatomy::is_right(ord[j]) && !anatomy::is_right(ord[j + 1])) {
      mid = j;
      break;
    }
  // Without a change of side in the order this is n - 1, an index that no contact has. Contacts
  // run from 0 to n - 2.
  sv.midline_contact = mid.value_or(n - 1);
  // The split also needs both teeth at the midline to be free.
  sv.split_midline = mid && cfg.midline != Midline::Balance && !A.held_f[*mid] && !A.held_f[*mid + 1];
  // 2-4. Weights, neighbours and caps.
  const double wc = cfg.midline == Midline::Keep ? cfg.incisor_weight * 25.0 : 1.0;
  std::vector<double> weights(n, 1.0);
  for (size_t i = 0; i < n; ++i)
    if (position(ord[i]) == 1) weights[i] = wc;
  std::vector<bool> neighbour(n - 1);
  std::vector<double> cap(n - 1, 0.0);
  for (size_t j = 0; j + 1 < n; ++j) {
    const Fdi a = ord[j], b = ord[j + 1];
    const int pa = static_cast<int>(position(a)), pb = static_cast<int>(position(b));
    // True neighbours are one position apart on the same side, or the two teeth of position 1
    // across the midline. Where position 4 is missing, 3 and 5 are not neighbours: their contact
    // gets no IPR cap and its gap is kept.
    neighbour[j] = anatomy::is_right(a) == anatomy::is_right(b) ? std::abs(pa - pb) == 1 : (pa == 1 && pb == 1);
    // Out-of-scope teeth are also in fixed, yet they do not rule out IPR; locked and excluded
    // teeth within scope do.
    auto fixed_here = [&](Fdi f) { return A.fixed.contains(f) && !A.out_of_scope.contains(f); };
    if (neighbour[j] && !fixed_here(a) && !fixed_here(b)) cap[j] = ipr_cap(a, b, cfg);
  }
  // 5. Tables along the line.
  const std::vector<double> arc = line::arc(A.line);
  std::vector<std::pair<double, double>> pairs;
  for (size_t i = 0; i < n; ++i)
    pairs.emplace_back(line::project(A.line, arc, xy(A.centres[i])).first, static_cast<double>(position(ord[i])));
  // Sorted by station, as the table is interpolated over it. strong_order gives a total order even
  // for NaN, which a plain less-than would not, and std::sort requires one.
  std::sort(pairs.begin(), pairs.end(), [](const auto& p, const auto& q) {
    if (auto c = std::strong_order(p.first, q.first); c != 0) return c < 0;
    return std::strong_order(p.second, q.second) < 0;
  });
  std::vector<double> ps, pp;
  for (const auto& [s, p] : pairs) {
    ps.push_back(s);
    pp.push_back(p);
  }
  // Posterior expansion is dropped when the scope leaves out the back teeth.
  const double post = A.scope_limit == 8 ? cfg.expansion_posterior_mm : 0.0;
  // Limits by tooth position: no expansion at position 1, the canine value at 3 and the posterior
  // value from 6 on. Advance acts in full up to position 2, by half at 3 and not at all from 4.
  const double ex_x[4] = {1, 3, 6, 8}, ex_y[4] = {0.0, cfg.expansion_canine_mm, post, post};
  const double ad_x[4] = {1, 2, 3, 4}, ad_y[4] = {1.0, 1.0, 0.5, 0.0};
  sv.expansion_limit.resize(A.line.size());
  sv.advance_factor.resize(A.line.size());
  for (size_t k = 0; k < A.line.size(); ++k) {
    // Turns a place on the line into a fractional tooth position, through which both tables are
    // read.
    const double p = line::interp(arc[k], ps, pp);
    sv.expansion_limit[k] = line::interp(p, ex_x, ex_y);
    sv.advance_factor[k] = line::interp(p, ad_x, ad_y);
  }
  // 6-8. The solver.
  const bool with_crowns = A.crowns->has_value();
  sv.order = ord;
  sv.teeth = A.teeth;
  sv.cusps = A.cusps;
  sv.centres = A.centres;
  sv.held = A.held_f;
  sv.alignable = A.alignable;
  sv.move_onto_line = A.move_onto_line;
  sv.derotate = A.derotate;
  sv.weights = weights;
  sv.gap_kept.resize(n - 1);
  for (size_t j = 0; j + 1 < n; ++j) sv.gap_kept[j] = !neighbour[j];
  sv.line = A.line;
  sv.turn_line = A.turn_line;
  sv.turn_arc = line::arc(sv.turn_line);
  sv.normals = line::line_normals(A.line, A.centre);
  sv.profiles.resize(n);
  const PointMap empty_map;
  const PointMap& crowns = with_crowns ? **A.crowns : empty_map;
  for (size_t i = 0; i < n; ++i) {
    auto it = crowns.find(ord[i]);
    // Crowns with fewer than 20 points get no profile; theirs stays empty.
    if (it == crowns.end() || it->second.size() < 20) continue;
    const Vec3 ax = scale(A.teeth[i].e_ax, 1.0 / std::max(norm(A.teeth[i].e_ax), 1e-12));
    double lo = kInf, hi = -kInf;
    std::vector<double> h(it->second.size());
    for (size_t k = 0; k < h.size(); ++k) {
      h[k] = dot(it->second[k], ax);
      lo = std::min(lo, h[k]);
      hi = std::max(hi, h[k]);
    }
    std::vector<Vec2> prof;
    // Leaves out the lowest 30 percent of the crown's height along its axis: for heights from 0 to
    // 8 mm, points below 2.4 are dropped.
    for (size_t k = 0; k < h.size(); ++k)
      if (h[k] >= lo + 0.3 * (hi - lo)) prof.push_back(xy(it->second[k]));
    sv.profiles[i] = std::move(prof);
  }
  sv.clearance_offsets.assign(n - 1, 0.0);
  sv.closed.assign(n - 1, false);
  sv.derotation.assign(n, 1.0);
  sv.config = &cfg;
  sv.count = n;
  sv.centre = A.centre;
  // 9-12. Clearances, open contacts, initial offsets, closed contacts. The
  // 3-D measure works in cells of 0.35 mm: crowns sampled coarser than two
  // cells give clearances that jump by millimetres as a tooth turns, so
  // their contacts are judged in one dimension only.
  // The caps before open contacts lose theirs: a contact that the poses
  // close may take IPR when they make its crowns overlap.
  const std::vector<double> cap_full = cap;
  std::vector<bool> measured(n - 1, false);
  if (with_crowns) {
    std::vector<bool> dense(n, false);
    for (size_t i = 0; i < n; ++i)
      if (auto it = crowns.find(ord[i]); it != crowns.end())
        dense[i] = crown::sampling(it->second) <= 2.0 * clearance::kFacingCellMm;
    for (size_t j = 0; j + 1 < n; ++j) measured[j] = neighbour[j] && dense[j] && dense[j + 1];
  }
  std::vector<bool> blocked(n - 1, false);
  // Space between two teeth on the line, negative when they overlap. Stations 10 and 18 with 4 mm
  // after the first and 3.5 mm before the second leave 14.5 - 14 = 0.5.
  auto gap_of = [&](const Measure& M, size_t j) {
    return (M.station[j + 1] - M.width_before[j + 1]) - (M.station[j] + M.width_after[j]);
  };
  if (with_crowns) {
    const Measure M = sv.measure(A.line, nullptr, true);
    for (size_t j = 0; j + 1 < n; ++j) {
      auto ca = crowns.find(ord[j]), cb = crowns.find(ord[j + 1]);
      if (!neighbour[j] || ca == crowns.end() || cb == crowns.end()) continue;
      if (!measured[j] && !A.touching[j]) continue;
      const double c = crown::facing_clearance(ca->second, cb->second);
      const double g = gap_of(M, j);
      // Written as a negation so that a NaN clearance also counts as touching. The offset -g
      // brings the one-dimensional gap to exactly zero.
      if (A.touching[j] && std::isfinite(g) && !(c < 0.0)) {
        // Crowns that touch on the scan keep their contact; an overlap that
        // they show is measured as it is.
        sv.clearance_offsets[j] = -g;
        blocked[j] = true;
      } else if (measured[j] && std::isfinite(c) && std::abs(c - g) <= 2.0) {
        sv.clearance_offsets[j] = c - g;
        blocked[j] = c >= -0.5;
      }
    }
  }
  {
    const Measure M = sv.measure(A.line, nullptr, true);
    // A contact that already stands open needs no enamel removed, so the therapies get no room
    // there.
    for (size_t j = 0; j + 1 < n; ++j)
      if (gap_of(M, j) + sv.clearance_offsets[j] > cfg.contact_tol_mm) cap[j] = 0.0;
  }
  sv.initial_offsets = sv.measure(A.line, nullptr, true).offset;
  // A contact counts as closed only if neither of its teeth is to be moved or turned and the
  // crowns were found together on the scan.
  for (size_t j = 0; j + 1 < n; ++j)
    sv.closed[j] = !A.move_onto_line[j] && !A.derotate[j] && !A.move_onto_line[j + 1] && !A.derotate[j + 1] &&
                   blocked[j];
  // 13. What drives the space.
  bool incisor = false, other = false;
  // With a drawn line both flags stay false, so the line is neither expanded, advanced nor
  // retracted.
  if (!A.drawn)
    for (size_t i = 0; i < n; ++i) {
      if (!A.alignable[i]) continue;
      if (position(ord[i]) <= 2) incisor = true;
      if (position(ord[i]) >= 3) other = true;
    }
  const bool advancing = cfg.advance_max_mm > 0.0 && incisor;
  const double canine = std::isnan(cfg.expansion_canine_mm) ? post : cfg.expansion_canine_mm;
  const bool expanding = other && std::max(post, canine) > 0.0;

  Space out;
  std::vector<double> ipr(n - 1, 0.0), extra(n - 1, 0.0);
  Solved S;
  double e = 0.0, a = 0.0;
  std::map<Fdi, Mat4> poses;
  std::map<Fdi, double> left;
  // Reads ipr and extra by reference, so each call sees their present values as well as the state
  // of sv.
  auto solve = [&](double ee, double aa, const std::vector<double>* fr = nullptr) {
    return sv.solve(sv.line_of(ee, aa), ipr, extra, fr);
  };
  // The second attempt runs only if the first ends crowded with the midline split; it starts again
  // without the split and without extra space.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::fill(extra.begin(), extra.end(), 0.0);
    // At most four passes: the 3-D check may ask for another one after the first three. Therapies
    // start from zero in each pass, while extra carries what the earlier checks added.
    for (int pass = 0;; ++pass) {
      // 14-15. A fresh pass; posterior derotation relief.
      std::fill(ipr.begin(), ipr.end(), 0.0);
      e = 0.0;
      a = 0.0;
      sv.derotation.assign(n, 1.0);
      if (solve(0, 0).residual_mm > kResolved) {
        std::vector<size_t> P;
        for (size_t i = 0; i < n; ++i)
          if (A.alignable[i] && A.derotate[i] && !A.held_f[i] && position(ord[i]) >= 4) P.push_back(i);
        if (!P.empty()) {
          // x is the share of derotation given up by the posterior teeth. The test writes into sv,
          // so the chosen value has to be set again after the search. If even x = 1 leaves
          // crowding, these teeth keep no derotation in the solver.
          auto with = [&](double x) {
            for (size_t i : P) sv.derotation[i] = 1.0 - x;
            return solve(0, 0).residual_mm <= kResolved;
          };
          const double x = with(1.0) ? halve(0.0, 1.0, 16, with) : 1.0;
          for (size_t i : P) sv.derotation[i] = 1.0 - x;
        }
      }
      // 16. The therapies in their order.
      for (Therapy th : cfg.priority) {
        if (solve(e, a).residual_mm <= kResolved) break;
        if (th == Therapy::Ipr) {
          std::vector<double> work = ipr;
          auto solve_work = [&] { return sv.solve(sv.line_of(e, a), work, extra); };
          Solved W = solve_work();
          // Shares IPR out among the crowded spans and solves again, as relief in one place can
          // change the spans elsewhere. It ends when resolved, when no contact has room left, or
          // after six cycles.
          for (int cycle = 1; cycle <= 6 && W.residual_mm > kResolved && !W.crowded.empty(); ++cycle) {
            bool added = false;
            bool has_after = false, has_before = false;
            for (const auto& r : W.crowded) {
              has_after = has_after || r.after == sv.midline_contact + 1;
              has_before = has_before || r.before == static_cast<int64_t>(sv.midline_contact);
            }
            // Set when one crowded span ends at the last tooth before a split midline and another
            // begins right behind it, so both press on the same contact.
            const bool flag = sv.split_midline && has_after && has_before;
            for (const auto& r : W.crowded) {
              std::vector<double> room(n - 1, 0.0);
              for (size_t c : sv.contacts(r, flag)) room[c] = std::max(cap[c] - work[c], 0.0);
              double T = 0.0;
              for (double x : room) T += x;
              if (T > 1e-9) {
                // Each contact gives in proportion to its room, and none goes beyond its cap. For
                // 0.3 mm of crowding and rooms of 0.2 and 0.4, f is 0.5 and the contacts give 0.1
                // and 0.2.
                const double f = std::min(r.mm / T, 1.0);
                for (size_t c = 0; c + 1 < n; ++c) work[c] += room[c] * f;
                added = true;
              }
            }
            if (!added) break;
            W = solve_work();
          }
          ipr = work;
        } else if (th == Therapy::Exp) {
          if (!expanding) continue;
          // No expansion is tried first, then the full one; only if the full one resolves is the
          // smallest sufficient share searched. If it does not, all of it is used and the next
          // therapy goes on from there.
          if (solve(0, a).residual_mm <= kResolved) {
            e = 0.0;
          } else if (solve(1, a).residual_mm <= kResolved) {
            const double aa = a;
            e = halve(0.0, 1.0, 24, [&](double x) { return solve(x, aa).residual_mm <= kResolved; });
          } else {
            e = 1.0;
          }
        } else {
          if (!advancing) continue;
          const double ee = e;
          // The same search as for expansion, but in mm up to advance_max_mm and with the
          // expansion held at its present value.
          if (solve(e, 0).residual_mm <= kResolved) {
            a = 0.0;
          } else if (solve(e, cfg.advance_max_mm).residual_mm <= kResolved) {
            a = halve(0.0, cfg.advance_max_mm, 24, [&](double x) { return solve(ee, x).residual_mm <= kResolved; });
          } else {
            a = cfg.advance_max_mm;
          }
        }
      }
      // 17-18. The final solve; retraction closes the spaces left.
      S = solve(e, a);
      // Retraction is considered only in a solution without crowding and without advance, with
      // more than 0.2 mm still open.
      if (S.residual_mm <= kResolved && cfg.close_spaces && cfg.retract_max_mm > 0.0 && incisor && a <= 0.0 &&
          S.open_space_mm > 0.2) {
        const double ee = e;
        auto test = [&](double x) {
          const Solved R = solve(ee, -x);
          // Passes once the space is used up or crowding returns, so the search finds the smallest
          // retraction where either happens.
          return R.residual_mm > kResolved || R.open_space_mm <= 0.2;
        };
        double x;
        if (test(0.0))
          x = 0.0;
        else if (test(cfg.retract_max_mm))
          x = halve(0.0, cfg.retract_max_mm, 24, test);
        else
          x = cfg.retract_max_mm;
        // The search may have stopped because of crowding; this steps back by 0.02 mm until that
        // is gone, at the latest at zero.
        while (x > 0.0) {
          if (solve(e, -x).residual_mm <= kResolved) break;
          x = std::max(x - 0.02, 0.0);
        }
        a = -x;
        S = solve(e, a);
      }
      // 19-20. The placed line; derotation given up where a span stays crowded.
      const Points placed = sv.line_of(e, a);
      // Derotation is given up span by span and only as needed: first at positions 4 and beyond,
      // then at the canine, last at the incisors. D collects the losses across spans.
      if (S.residual_mm > kResolved) {
        std::vector<double> D = sv.derotation;
        for (const auto& span : S.crowded) {
          std::vector<size_t> groups[3];
          // A span lists the teeth strictly between before and after, which may lie one step
          // outside the arch at either end.
          const size_t lo = static_cast<size_t>(std::max<int64_t>(span.before + 1, 0));
          const size_t hi = static_cast<size_t>(std::min<uint64_t>(span.after, n));
          for (size_t i = lo; i < hi; ++i) {
            if (!A.alignable[i] || !A.derotate[i]) continue;
            const unsigned p = position(ord[i]);
            groups[p >= 4 ? 0 : (p == 3 ? 1 : 2)].push_back(i);
          }
          for (const auto& g : groups) {
            if (g.empty()) continue;
            auto test = [&](double x) {
              std::vector<double> trial = D;
              for (size_t i : g) trial[i] = 1.0 - x;
              const Solved R = sv.solve(placed, ipr, extra, &trial);
              // Looks only at this same span; crowding left in others does not make the group
              // fail.
              for (const auto& r : R.crowded)
                if (r.before == span.before && r.after == span.after && r.mm > kResolved) return false;
              return true;
            };
            double x;
            bool one_passes = false;
            if (test(0.0)) {
              x = 0.0;
            } else if (test(1.0)) {
              one_passes = true;
              x = halve(0.0, 1.0, 16, test);
            } else {
              x = 1.0;
            }
            for (size_t i : g) D[i] = 1.0 - x;
            // Stops at the first group that resolves the span. The flag is needed because the
            // search can return exactly 1.0 although that value passed.
            if (x < 1.0 || one_passes) break;
          }
        }
        S = sv.solve(placed, ipr, extra, &D);
      }
      // 21. Target poses.
      left.clear();
      poses = sv.targets(S, placed, left);
      if (!with_crowns) break;
      // 22. Anchors derotated only as far as their neighbours allow.
      for (size_t i = 0; i < n; ++i) {
        if (!A.held_f[i] || !poses.contains(ord[i]) || !A.derotate[i]) continue;
        std::vector<size_t> cs;
        if (i > 0 && measured[i - 1]) cs.push_back(i - 1);
        if (i + 1 < n && measured[i]) cs.push_back(i);
        auto test = [&](double f) {
          Solved T = S;
          T.derotation[i] = f;
          std::map<Fdi, double> l2;
          const auto p2 = sv.targets(T, placed, l2);
          const auto v = overlaps_3d(ord, measured, crowns, p2, T.ipr, cfg.contact_tol_mm, nullptr, &sv.closed,
                                     &A.touching);
          // NaN differs from 0.0 too, so an overlap that could not be computed also rejects the
          // trial.
          for (size_t c : cs)
            if (v[c] != 0.0) return false;
          return true;
        };
        if (test(S.derotation[i])) continue;
        double f;
        if (test(1.0))
          f = 1.0;
        else if (test(0.0))
          f = 1.0 - halve(0.0, 1.0, 12, [&](double x) { return test(1.0 - x); });
        else
          f = 0.0;
        S.derotation[i] = f;
        // targets fills this map anew, so entries of the previous poses have to go first.
        left.clear();
        poses = sv.targets(S, placed, left);
      }
      // 23. The 3-D check of the posed crowns feeds back as extra space.
      std::vector<bool> gaps_too(n - 1);
      for (size_t j = 0; j + 1 < n; ++j) gaps_too[j] = cfg.close_spaces && !A.held_f[j] && !A.held_f[j + 1];
      const auto v =
          overlaps_3d(ord, measured, crowns, poses, S.ipr, cfg.contact_tol_mm, &gaps_too, &sv.closed, &A.touching);
      double M = 0.0;
      // Values may be of either sign, so the largest magnitude decides whether another pass is
      // worthwhile; NaN entries are left out.
      for (double x : v)
        if (!std::isnan(x)) M = std::max(M, std::abs(x));
      if (M > 0.001 && pass < 3) {
        for (size_t j = 0; j < std::min(v.size(), extra.size()); ++j) extra[j] += v[j];
        continue;
      }
      break;
    }
    // 24. A crowding pressing on the midline gets one attempt without the split.
    if (S.residual_mm > kResolved && sv.split_midline) {
      sv.split_midline = false;
      continue;
    }
    break;
  }
  // IPR where the posed crowns need it. The passes end with the 1-D model
  // and the crowns apart: at a contact measured in 3-D the posed crowns say
  // how much enamel must go (none where they stand clear, up to the cap
  // where they overlap); what the cap cannot take is reported with the
  // crowding.
  // Contacts of sparse crowns were left to the 1-D model in the passes (their
  // clearance jumps as a tooth turns), but the posed crowns are what staging
  // measures: their overlap is checked here too, keeping the IPR the passes
  // gave and adding what the overlap needs within the cap.
  out.posed_overlap.assign(n - 1, 0.0);
  out.measured.assign(n - 1, false);
  // If IPR is not among the chosen therapies, none is added here and the whole overlap is
  // reported.
  const bool ipr_chosen = std::find(cfg.priority.begin(), cfg.priority.end(), Therapy::Ipr) != cfg.priority.end();
  if (with_crowns && !poses.empty()) {
    for (size_t j = 0; j + 1 < n; ++j) {
      if (!neighbour[j] || (!poses.contains(ord[j]) && !poses.contains(ord[j + 1]))) continue;
      auto ca = crowns.find(ord[j]), cb = crowns.find(ord[j + 1]);
      if (ca == crowns.end() || cb == crowns.end()) continue;
      const double d0 = crown::facing_clearance(ca->second, cb->second);
      const double d1 = crown::facing_clearance(moved_crown(poses, ord[j], ca->second),
                                                moved_crown(poses, ord[j + 1], cb->second));
      if (!std::isfinite(d1)) continue;
      // The overlap that the scan shows at a contact that the setup leaves
      // closed is not the setup's.
      const double base = sv.closed[j] && std::isfinite(d0) && d0 < 0.0 ? d0 : 0.0;
      // Overlap caused by the setup. At a closed contact that overlapped by 0.1 on the scan and by
      // 0.3 once posed, this is -0.1 + 0.3 = 0.2; at other contacts the full 0.3 counts.
      const double over = base - d1;
      if (!measured[j]) {
        if (ipr_chosen && over > cfg.contact_tol_mm) S.ipr[j] = std::max(S.ipr[j], std::min(over, cap_full[j]));
      } else if (ipr_chosen) {
        S.ipr[j] = over > cfg.contact_tol_mm ? std::min(over, cap_full[j]) : 0.0;
      }
      // What IPR does not cover: an overlap of 0.4 with a cap of 0.25 leaves 0.15.
      out.posed_overlap[j] = std::max(over - S.ipr[j], 0.0);
      out.measured[j] = true;
    }
  }
  // 25. The IPR plan in steps of 0.05 mm within the caps.
  for (size_t j = 0; j + 1 < n; ++j) {
    if (!(S.ipr[j] > 1e-6)) continue;
    // Rounds up to the next step, so 0.12 becomes 0.15; the small slack keeps 0.15 from becoming
    // 0.20 through rounding noise. If this passes the cap, the cap is rounded down instead: with a
    // cap of 0.18, a need of 0.16 gives 0.15. A cap below one step leaves no entry.
    double q = std::ceil(S.ipr[j] / 0.05 - 1e-6) * 0.05;
    if (q > cap_full[j] + 1e-9) q = std::floor(cap_full[j] / 0.05 + 1e-6) * 0.05;
    if (q > 1e-9) out.ipr[{ord[j], ord[j + 1]}] = std::round(q * 1000.0) / 1000.0;
  }
  out.line = sv.line_of(e, a);
  out.S = std::move(S);
  out.poses = std::move(poses);
  out.rotation_left = std::move(left);
  out.e = e;
  out.a = a;
  out.posterior_limit = post;
  out.clearance_offsets = sv.clearance_offsets;
  out.extra = extra;
  out.neighbour = std::move(neighbour);
  return out;
}

}  // namespace

// Builds the Arch, has resolve_space solve it, and reports the outcome. The prepared copies live
// until the end of the function, as the Arch points into them.
SetupResult conservative_setup(const std::map<Fdi, Tooth>& teeth_in, std::span<const Fdi> order, const PointMap& cusps_in,
                               const Config& config, const std::optional<Points>& drawn, std::span<const Fdi> excluded,
                               const std::optional<PointMap>& rest_crowns, const std::map<Fdi, Mat4>& locked_in,
                               const Contacts& touching) {
  // 1-2. Working copies and the arch order.
  const PreparedSetup prep = prepare(teeth_in, cusps_in, rest_crowns, locked_in);
  SetupResult res;
  for (const auto& [f, m] : prep.locked) res.locked.push_back(f);
  Arch A;
  // Teeth that lack either prepared tooth data or cusps take no part.
  for (Fdi f : order)
    if (prep.teeth.contains(f) && prep.cusps.contains(f)) A.order.push_back(f);
  const size_t n = A.order.size();
  // With fewer than two teeth there is no contact to solve; the result then holds just the locked
  // teeth.
  if (n < 2) return res;
  std::vector<Note>& notes = res.notes;
  // 3. Centres.
  for (Fdi f : A.order) {
    A.teeth.push_back(prep.teeth.at(f));
    A.cusps.push_back(prep.cusps.at(f));
    A.centres.push_back(mean(prep.cusps.at(f)));
  }
  A.centre = line::interior(prep.cusps, A.order);
  A.crowns = &prep.rest_crowns;
  A.touching.assign(n - 1, false);
  // Pairs are looked up with the teeth in arch order.
  for (size_t j = 0; j + 1 < n; ++j) A.touching[j] = touching.contains({A.order[j], A.order[j + 1]});
  // 4. The arch line.
  std::vector<Fdi> locked_teeth = res.locked;
  const Vec2 first = xy(A.centres[0]);
  Points ln = drawn ? line::oriented(*drawn, first)
                    : line::cusp_line(prep.cusps, A.order, config.line_sigma_mm, locked_teeth);
  A.line = line::oriented(ln, first);
  A.drawn = drawn.has_value();
  // A drawn line is the clinician's: teeth turn to it as well.
  if (!A.drawn) {
    const Points tl = turn_line(A.order, A.teeth, A.centres, prep.rest_crowns, A.centre);
    // Oriented from the same first tooth as the arch line, so that both run in the same direction.
    if (!tl.empty()) A.turn_line = line::oriented(tl, first);
  }
  notes.push_back(note::ArchLine{A.drawn});
  // 5. Fixed and held teeth.
  A.fixed.insert(locked_teeth.begin(), locked_teeth.end());
  A.fixed.insert(excluded.begin(), excluded.end());
  A.held = A.fixed;
  // The highest tooth position that may be treated: 3, 5 or 8. With a limit of 5, a tooth at
  // position 6 becomes out of scope, fixed and held, whatever fix_molars says.
  A.scope_limit = config.align_scope == AlignScope::Anterior ? 3 : (config.align_scope == AlignScope::Premolars ? 5 : 8);
  for (Fdi f : A.order) {
    const unsigned p = position(f);
    if (p == 8 && config.fix_third) {
      A.fixed.insert(f);
      A.held.insert(f);
    }
    if ((p == 6 || p == 7) && config.fix_molars) A.held.insert(f);
    if (p == 3 && config.fix_canines) A.held.insert(f);
    if (p > A.scope_limit) {
      A.out_of_scope.insert(f);
      A.fixed.insert(f);
      A.held.insert(f);
    }
  }
  notes.push_back(note::Scope{config.align_scope});
  // 6. Locked teeth off the line.
  if (!locked_teeth.empty()) {
    // Computed without naming locked teeth, unlike the arch line, so that they are compared with a
    // line not fitted around them.
    const Points check = line::cusp_line(prep.cusps, A.order, config.line_sigma_mm, {});
    const std::vector<double> st = line::arc(check);
    for (Fdi f : locked_teeth) {
      auto it = std::find(A.order.begin(), A.order.end(), f);
      if (it == A.order.end()) continue;
      const size_t i = static_cast<size_t>(it - A.order.begin());
      double off = -kInf;
      for (double d : line::line_distance(check, A.cusps[i]))
        if (!std::isnan(d) && d > off) off = d;
      const double s = line::project(check, st, xy(A.centres[i])).first;
      const Vec2 d = md_direction(A.teeth[i], A.cusps[i]);
      // The direction of the line at the tooth, taken between points half a millimetre to either
      // side.
      const Vec3 p1 = line::point_at(check, st, s + 0.5), p0 = line::point_at(check, st, s - 0.5);
      const Vec2 t{p1[0] - p0[0], p1[1] - p0[1]};
      // The absolute value treats a direction and its reverse as equal, so the angle lies between
      // 0 and 90 degrees. The floor of 1e-12 avoids a division by zero.
      const double c = std::abs(dot(scale(t, 1.0 / std::max(norm(t), 1e-12)), d)) / std::max(norm(d), 1e-12);
      const double rot = std::acos(std::min(1.0, c)) * kDegPerRad;
      if (off > 0.3 || rot > 5.0) notes.push_back(note::LockedOffLine{{f, off, rot}});
    }
    notes.push_back(note::Locked{locked_teeth});
  }
  // 7. Evaluation.
  A.held_f.resize(n);
  A.alignable.resize(n);
  A.move_onto_line.resize(n);
  A.derotate.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const Fdi f = A.order[i];
    A.held_f[i] = A.held.contains(f);
    // Fixed teeth are not aligned, held ones only if align_fixed is set, and all others are.
    A.alignable[i] = A.fixed.contains(f) ? false : (A.held_f[i] ? config.align_fixed : true);
  }
  const std::vector<Evaluated> ev = evaluate(A.order, A.line, A.cusps, A.teeth, config, A.turn_line);
  note::Evaluation evn;
  for (size_t i = 0; i < n; ++i) {
    // Distance and rotation are judged separately, so a tooth may need one without the other.
    // Teeth that may not be aligned appear in neither list of the note.
    A.move_onto_line[i] = A.alignable[i] && ev[i].off_exceeded;
    A.derotate[i] = A.alignable[i] && ev[i].rot_exceeded;
    if (A.move_onto_line[i] || A.derotate[i])
      evn.to_align.push_back({A.order[i], ev[i].off_mm, ev[i].rot_deg});
    else if (A.alignable[i])
      evn.in_place.push_back(A.order[i]);
  }
  notes.push_back(std::move(evn));
  // 8. Space resolution.
  Space sp = resolve_space(A, config);
  // Refers into sp, whose other members are moved out at the end while S stays in place.
  const Solved& S = sp.S;
  // 9. Summary values.
  double overlap = -kInf;
  for (size_t j = 0; j + 1 < n; ++j) {
    // A contact between two held teeth is left out, as is one across a missing tooth.
    if (!sp.neighbour[j] || (A.held_f[j] && A.held_f[j + 1])) continue;
    // Where the crowns were measured, the overlap of the posed crowns;
    // elsewhere the solver's own, the 1-D overlap corrected by the clearance
    // offset and the space that the 3-D check added.
    const double o = sp.measured[j] ? sp.posed_overlap[j]
                                    : (S.positions[j] + S.width_after[j]) - (S.positions[j + 1] - S.width_before[j + 1]) -
                                          S.ipr[j] - sp.clearance_offsets[j] + sp.extra[j];
    if (!std::isnan(o)) overlap = std::max(overlap, o);
  }
  // Also turns the infinite start value into 0 when no contact was counted.
  res.overlap_max_mm = overlap > 0.0 ? overlap : 0.0;
  double shift = 0.0;
  size_t centrals = 0;
  for (size_t i = 0; i < n; ++i)
    if (position(A.order[i]) == 1) {
      // Averages how far the teeth of position 1 travel along the line: shifts of 0.4 and 0.2 give
      // 0.3.
      shift += S.positions[i] - S.station[i];
      ++centrals;
    }
  res.midline_shift_mm = centrals ? shift / static_cast<double>(centrals) : 0.0;
  std::vector<double> moved;
  for (const auto& [f, m] : sp.poses) {
    double d = -kInf;
    // A tooth's movement is that of its farthest-moving cusp, so a pure turn counts as well.
    for (const Vec3& c : prep.cusps.at(f)) d = std::max(d, norm(sub(setup::apply(m, c), c)));
    moved.push_back(d);
  }
  // 10. Closing notes.
  note::Anchors anchors;
  for (Fdi f : A.order)
    if (A.held.contains(f) && !A.fixed.contains(f)) {
      anchors.teeth.push_back(f);
      if (sp.poses.contains(f)) anchors.aligned_in_place.push_back(f);
    }
  notes.push_back(std::move(anchors));
  note::Held held;
  for (Fdi f : A.fixed)
    if (!prep.locked.contains(f) && !A.out_of_scope.contains(f)) held.teeth.push_back(f);
  if (!held.teeth.empty()) notes.push_back(std::move(held));
  if (!sp.poses.empty()) {
    double mx = -kInf, sum = 0.0;
    for (double d : moved) {
      if (!std::isnan(d)) mx = std::max(mx, d);
      sum += d;
    }
    notes.push_back(note::Moved{sp.poses.size(), n, mx, sum / static_cast<double>(moved.size())});
  } else {
    notes.push_back(note::NothingToMove{});
  }
  // The expansion share becomes mm by multiplying it with the limits at the back teeth and the
  // canine.
  if (sp.e > 0.0) notes.push_back(note::Expansion{sp.e * sp.posterior_limit, config.expansion_canine_mm * sp.e});
  if (!sp.ipr.empty()) {
    double total = 0.0;
    for (const auto& [k, v] : sp.ipr) total += v;
    notes.push_back(note::Ipr{total, sp.ipr.size()});
  }
  if (std::abs(sp.a) > 0.001) notes.push_back(note::Incisors{sp.a});
  if (std::abs(res.midline_shift_mm) >= 0.1) notes.push_back(note::Midline{res.midline_shift_mm});
  note::AnchorsNotDerotated anchors_left;
  note::PartialDerotation partial;
  for (size_t i = 0; i < n; ++i) {
    auto it = sp.rotation_left.find(A.order[i]);
    // Reports only a remaining rotation of at least 1; the negated test skips NaN too.
    if (it == sp.rotation_left.end() || !(it->second >= 1.0)) continue;
    (A.held_f[i] ? anchors_left.teeth : partial.teeth).push_back({A.order[i], it->second});
  }
  if (!anchors_left.teeth.empty()) notes.push_back(std::move(anchors_left));
  if (!partial.teeth.empty()) notes.push_back(std::move(partial));
  if (S.residual_mm > kResolved || res.overlap_max_mm > config.contact_tol_mm)
    notes.push_back(note::UnresolvedCrowding{S.residual_mm, res.overlap_max_mm});
  // The same 0.2 mm limit above which retraction tries to close spaces.
  if (config.close_spaces && S.open_space_mm > 0.2) notes.push_back(note::Spacing{S.open_space_mm});
  // 11. The result.
  res.line = std::move(sp.line);
  for (const auto& [f, m] : sp.poses) res.posed.push_back(f);
  res.clearance_offsets = std::move(sp.clearance_offsets);
  res.gaps = S.gaps;
  res.poses = std::move(sp.poses);
  res.ipr = std::move(sp.ipr);
  res.expansion_posterior_mm = sp.e * sp.posterior_limit;
  res.expansion_canine_mm = config.expansion_canine_mm * sp.e;
  res.advance_mm = sp.a;
  res.residual_crowding_mm = S.residual_mm;
  res.spacing_mm = S.open_space_mm;
  return res;
}

}  // namespace qva_algo::setup
