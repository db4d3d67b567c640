/*
 * Tests a proposed set of tooth seeds for signs that its ends are wrong and settles which version
 * to use. A first proposal that raises no doubt passes straight through; otherwise a second search
 * runs, and the surface heights at the ends decide whether third molars from the first proposal
 * survive. The result carries its doubts along, and a separate step turns such doubts, plus
 * stretches of gum or low crown, into a record of teeth to check. Seeds and spans are filtered by
 * the same rule so that they keep describing the same teeth.
 */
#include "qva_algo/autoseed/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "qva_algo/autoseed/arch_frame.hpp"
#include "../limits.hpp"

namespace qva_algo::autoseed {

namespace {

using qva_algo::detail::kInf;

bool third_molar(Fdi f) { return anatomy::position(f) == 8; }

// Mean of score over [start, min(end, bins)); NaN for an empty range.
double mean_score(const Profiles& p, const std::pair<size_t, size_t>& sp) {
  const size_t e = std::min({sp.second, p.bins, p.score.size()});
  double s = 0.0;
  size_t n = 0;
  for (size_t i = sp.first; i < e; ++i) {
    s += p.score[i];
    ++n;
  }
  return n ? s / static_cast<double>(n) : std::numeric_limits<double>::quiet_NaN();
}

// Skips NaN samples and gives -kInf when no usable sample lies in the range.
double top_max(const Profiles& p, const std::pair<size_t, size_t>& sp) {
  const size_t e = std::min(sp.second, p.top.size());
  double m = -kInf;
  for (size_t i = sp.first; i < e; ++i)
    if (!std::isnan(p.top[i]) && p.top[i] > m) m = p.top[i];
  return m;
}

// Largest position digit of a valid FDI number on each side.
std::pair<unsigned, unsigned> distal_positions(std::span<const Fdi> teeth) {
  // Zero lies below every valid position, so it marks a side without valid teeth.
  unsigned r = 0, l = 0;
  for (Fdi f : teeth) {
    if (!Fdi::is_valid(f.get())) continue;
    const unsigned pos = anatomy::position(f);
    if (anatomy::is_right(f))
      r = std::max(r, pos);
    else
      l = std::max(l, pos);
  }
  return {r, l};
}

}  // namespace

// Molars and the tooth count are recomputed from the remaining seeds, so the diagnostics stay in
// step with the erasure.
void without_third_molar(Proposal& p, bool keep_right, bool keep_left) {
  std::erase_if(p.seeds, [&](const Seed& s) {
    return third_molar(s.fdi) && !(anatomy::is_right(s.fdi) ? keep_right : keep_left);
  });
  std::vector<Fdi> teeth;
  for (const Seed& s : p.seeds) teeth.push_back(s.fdi);
  const auto [r, l] = distal_positions(teeth);
  p.diagnostics.molars = Molars{static_cast<uint8_t>(r), static_cast<uint8_t>(l)};
  p.diagnostics.teeth = p.seeds.size();
}

Result<std::tuple<Proposal, ToothSpans, std::vector<Doubt>>> check(Arch arch, const SearchOptions& options,
                                                                   const Mat4& transform, const Profiles& profiles,
                                                                   Proposal p0, ToothSpans s0) {
  std::vector<Doubt> doubts;
  if (!options.third_molars &&
      std::any_of(p0.seeds.begin(), p0.seeds.end(), [](const Seed& s) { return third_molar(s.fdi); }))
    doubts.push_back(Doubt::ThirdMolar);
  // Exact equality: only a scale sitting precisely on one of these two values raises the doubt.
  if (p0.diagnostics.scale == 0.82 || p0.diagnostics.scale == 1.18) doubts.push_back(Doubt::ScaleLimit);
  if (!s0.empty()) {
    const double a = mean_score(profiles, s0.front().second);
    const double b = mean_score(profiles, s0.back().second);
    // An empty span has a NaN mean, which compares false here and so raises no doubt.
    if (a < 0.75 || b < 0.75) doubts.push_back(Doubt::EndNotCrown);
  }
  if (doubts.empty()) return std::tuple{std::move(p0), std::move(s0), std::move(doubts)};

  auto second = propose_in(arch, options, transform, profiles, true);
  // A failed second search fails the whole check, even though the first proposal is still at hand.
  if (!second) return std::unexpected(second.error());
  auto& [p1, s1] = *second;

  // A side that is never judged stays at kInf and cannot be kept.
  double d_right = kInf, d_left = kInf;
  bool compared = false;
  // Two spans are needed because each end is compared with its inner neighbour.
  if (!s1.empty() && s0.size() >= 2 && p1.seeds.size() < p0.seeds.size()) {
    compared = true;
    const size_t lo = s1.front().second.first, hi = s1.back().second.second;
    const auto judge = [&](size_t e_idx, size_t n_idx) {
      const auto& [ef, es] = s0[e_idx];
      if (!third_molar(ef)) return;
      const size_t ov_lo = std::max(es.first, lo), ov_hi = std::min(es.second, hi);
      const size_t overlap = ov_hi > ov_lo ? ov_hi - ov_lo : 0;
      // The second result must cover more than half of the end span: with a length of 10, an
      // overlap of 6 is judged and 5 is not.
      if (!(2 * overlap > es.second - es.first)) return;
      // How far the end tooth's highest point lies below its neighbour's; negative when the end is
      // higher.
      const double d = top_max(profiles, s0[n_idx].second) - top_max(profiles, es);
      (anatomy::is_right(ef) ? d_right : d_left) = d;
    };
    judge(0, 1);
    judge(s0.size() - 1, s0.size() - 2);
  }
  bool keep_right = false, keep_left = false;
  if (compared) {
    // A NaN side is left out of the minimum, and it also fails the comparison with t below, so it
    // is not kept.
    double m;
    if (std::isnan(d_right))
      m = d_left;
    else if (std::isnan(d_left))
      m = d_right;
    else
      m = std::min(d_right, d_left);
    if (!(m > 0.5)) {
      // The better side sets the limit for the other. With 0.2 right and 0.9 left, m is 0.2 and t
      // is 0.7, so only the right is kept; with m at -0.3, t stays at 0.5.
      const double t = std::max(m + 0.5, 0.5);
      keep_right = d_right <= t;
      keep_left = d_left <= t;
    }
  }
  if (!keep_right && !keep_left) return std::tuple{std::move(p1), std::move(s1), std::move(doubts)};
  const auto dropped = [&](Fdi f) { return third_molar(f) && !(anatomy::is_right(f) ? keep_right : keep_left); };
  const bool has_dropped = std::any_of(p0.seeds.begin(), p0.seeds.end(), [&](const Seed& s) { return dropped(s.fdi); });
  if (has_dropped) {
    without_third_molar(p0, keep_right, keep_left);
    std::erase_if(s0, [&](const auto& e) { return dropped(e.first); });
    return std::tuple{std::move(p0), std::move(s0), std::move(doubts)};
  }
  // Nothing had to be dropped, so the first proposal stands whole and its doubts are cleared.
  return std::tuple{std::move(p0), std::move(s0), std::vector<Doubt>{}};
}

// Finds the teeth bordering a stretch by projecting each seed onto the curve; 0 means no tooth on
// that side. For seeds at 10, 18 and 30 and a stretch from 20 to 28, it returns those at 18 and
// 30.
std::pair<uint8_t, uint8_t> around(const Proposal& p, const archform::ArchCurve& curve, double from, double to) {
  if (p.seeds.empty()) return {0, 0};
  const Vec3 x = column(p.arch_to_case, 0), y = column(p.arch_to_case, 1), o = column(p.arch_to_case, 3);
  std::optional<double> bs, as;
  uint8_t before = 0, after = 0;
  for (const Seed& s : p.seeds) {
    const Vec3 d = sub(s.position, o);
    const double sv = curve.project({dot(x, d), dot(y, d)});
    if (sv <= from && (!bs || sv > *bs)) {
      bs = sv;
      before = s.fdi.get();
    }
    if (sv >= to && (!as || sv < *as)) {
      as = sv;
      after = s.fdi.get();
    }
  }
  return {before, after};
}

Proposal mark(Proposal p, std::vector<Doubt> doubts, std::vector<Fdi> first_teeth, const StretchesMm& st,
              const archform::ArchCurve& curve, std::vector<Fdi> kept) {
  const bool has_ent = std::find(doubts.begin(), doubts.end(), Doubt::EndNotTooth) != doubts.end();
  const auto [fr, fl] = distal_positions(first_teeth);
  std::vector<Fdi> now;
  for (const Seed& s : p.seeds) now.push_back(s.fdi);
  const auto [nr, nl] = distal_positions(now);
  // The clinician is told which teeth to check: the last tooth of each
  // side the first proposal reached farther on, or of both sides when the
  // ends found again kept their numbers.
  bool right_end = false, left_end = false;
  if (!(has_ent && kept.empty())) {
    if (fr > nr || fl > nl) {
      doubts.push_back(Doubt::EndLeftOut);
      right_end = fr > nr;
      left_end = fl > nl;
    }
  } else {
    // A side is named if it lost reach, and both are named if neither did: 8 to 7 on the right
    // with the left unchanged gives the right only.
    right_end = fr > nr || !(fl > nl);
    left_end = fl > nl || !(fr > nr);
  }
  std::vector<Fdi> end_teeth;
  for (bool right : {true, false}) {
    if (!(right ? right_end : left_end)) continue;
    const Fdi* last = nullptr;
    for (const Fdi& f : now)
      if (Fdi::is_valid(f.get()) && anatomy::is_right(f) == right &&
          (!last || anatomy::position(f) > anatomy::position(*last)))
        last = &f;
    if (last) end_teeth.push_back(*last);
  }
  std::sort(end_teeth.begin(), end_teeth.end());
  if (!st.gum.empty()) doubts.push_back(Doubt::EmptyRidge);
  if (!st.low.empty()) doubts.push_back(Doubt::LowCrown);
  // Without doubts, diagnostics.checked is left as it came in.
  if (doubts.empty()) return p;
  Check c;
  c.doubts = std::move(doubts);
  c.plugin_teeth = std::move(first_teeth);
  for (const auto& [a, b] : st.gum) c.spaces.push_back(around(p, curve, a, b));
  for (const auto& [a, b] : st.low) c.low.push_back(around(p, curve, a, b));
  c.not_crowns = std::move(kept);
  // Reads the members of c because doubts and kept have already been moved into it.
  if (std::find(c.doubts.begin(), c.doubts.end(), Doubt::EndLeftOut) != c.doubts.end() || (has_ent && c.not_crowns.empty()))
    c.end_teeth = std::move(end_teeth);
  p.diagnostics.checked = std::move(c);
  return p;
}

}  // namespace qva_algo::autoseed
