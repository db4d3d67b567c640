/*
 * Proposes one seed point per tooth by matching expected tooth sequences against profiles sampled
 * along the arch. candidate_sequences varies the last tooth on each side, and propose_in runs the
 * dynamic programming match for each candidate at ten size scales. The best scale stands for its
 * candidate, and the candidate with the lowest match cost plus prior wins. The spans of that
 * winner, in bins of 0.25 mm, select the points from which a seed is picked per tooth and moved to
 * case coordinates.
 */
#include "qva_algo/autoseed/search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

#include "qv_jobs/parallel.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/dp.hpp"
#include "qva_algo/autoseed/numpy.hpp"

namespace qva_algo::autoseed {

namespace {

// Uses the same values as last_prior in renumber.cpp. Both sides are added, so ends at 5 and 8
// without third molars cost 6.5 + 3.0 = 9.5.
double prior_term(uint8_t pos, bool third_molars) {
  switch (pos) {
    case 5: return 6.5;
    case 6: return 0.5;
    case 7: return 0.0;
    default: return third_molars ? 0.0 : 3.0;
  }
}

struct BestMatch {
  std::vector<std::optional<dp::Span>> spans;
  double cost = std::numeric_limits<double>::infinity();
  double scale = 1.0;
};

}  // namespace

// Gives 0.82 to 1.18 in steps of 0.04, the range to which arch_scale in seed_check.cpp clamps its
// result.
std::array<double, 10> search_scales() {
  std::array<double, 10> s{};
  for (int k = 0; k < 10; ++k) s[static_cast<size_t>(k)] = 0.82 + 0.04 * static_cast<double>(k);
  return s;
}

std::vector<Fdi> expected_sequence(Arch arch, bool third_molars, std::span<const Fdi> missing) {
  std::vector<Fdi> out;
  for (Fdi f : Fdi::permanent_arch(arch == Arch::Upper)) {
    if (std::find(missing.begin(), missing.end(), f) != missing.end()) continue;
    if (!third_molars && anatomy::position(f) == 8) continue;
    out.push_back(f);
  }
  // The lower arch runs opposite to permanent_arch, so an index into this list is not an index
  // into that order.
  if (arch == Arch::Lower) std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Candidate> candidate_sequences(Arch arch, bool third_molars, std::span<const Fdi> missing,
                                           std::optional<std::pair<uint8_t, uint8_t>> ends) {
  // Third molars are requested here whatever the option says; without the option, candidates
  // ending at 8 remain possible and only pay a higher prior.
  const auto E = expected_sequence(arch, true, missing);
  std::vector<Candidate> out;
  for (uint8_t r = 5; r <= 8; ++r)
    for (uint8_t l = 5; l <= 8; ++l) {
      // Without ends there are 4 x 4 = 16 candidates. Fixed ends leave at most one, and none if
      // either lies outside 5 to 8.
      if (ends && (ends->first != r || ends->second != l)) continue;
      Candidate c;
      for (Fdi f : E) {
        const unsigned lim = anatomy::is_right(f) ? r : l;
        if (anatomy::position(f) <= lim) c.sequence.push_back(f);
      }
      c.prior = prior_term(r, third_molars) + prior_term(l, third_molars);
      c.ends = {r, l};
      out.push_back(std::move(c));
    }
  return out;
}

Result<std::pair<Proposal, ToothSpans>> propose_in(Arch arch, const SearchOptions& options, const Mat4& transform,
                                                   const Profiles& P, bool second_search) {
  double med = P.width.empty() ? std::numeric_limits<double>::quiet_NaN() : numpy::median(P.width);
  // The negated test also catches a NaN median, so the division below never uses NaN or a value
  // under 1e-6.
  if (!(med >= 1e-6)) med = 1e-6;
  std::vector<double> lambda(P.width.size() + 1, 0.0);
  // Prefix sums of the width relative to its median: the sum over bins a to b - 1 is lambda[b] -
  // lambda[a].
  for (size_t j = 0; j < P.width.size(); ++j) lambda[j + 1] = lambda[j] + P.width[j] / med;
  // Bin index of arch coordinate 0 at four bins per mm: a profile starting at -60 gives 240.
  const double mu = (0.0 - P.from) * 4.0;

  auto cands = candidate_sequences(arch, options.third_molars, options.missing, options.ends);
  // The second search rules out ends at 8 unless third molars are expected. If the requested ends
  // included an 8, no candidate remains and the call fails with bad_ends.
  if (second_search && !options.third_molars)
    std::erase_if(cands, [](const Candidate& c) { return c.ends.first == 8 || c.ends.second == 8; });
  std::optional<dp::DpEnds> end_rule;
  if (second_search) end_rule = dp::DpEnds{P.top, 2.0, 0.5, 4};
  if (cands.empty()) return std::unexpected(AutoseedError::bad_ends());

  // The matching reads `bins` samples of every channel.
  const size_t N = std::min({P.dip.size(), P.score.size(), P.top.size(), P.width.size()});
  const auto scales = search_scales();
  const auto best = qv_jobs::par_map(cands.size(), 1, [&](size_t ci) {
    const Candidate& c = cands[ci];
    const size_t n = c.sequence.size();
    std::vector<double> md(n), bl(n), levels(n), tol(n);
    // A plain bool array is needed because vector<bool> packs its bits and cannot back a span of
    // bool.
    std::unique_ptr<bool[]> skip(new bool[std::max<size_t>(n, 1)]);
    std::vector<size_t> incisors;
    for (size_t t = 0; t < n; ++t) {
      std::tie(md[t], bl[t]) = anatomy::typical_diameters(c.sequence[t]);
      const unsigned pos = anatomy::position(c.sequence[t]);
      tol[t] = (pos == 1 || pos == 2) ? 0.14 : 0.10;
      // Inner teeth may be skipped, the first and last may not; otherwise a sequence could match
      // as a shorter one and escape its own prior.
      skip[t] = t > 0 && t + 1 < n;
      if (pos == 1) incisors.push_back(t);
    }
    const double mbl = n ? numpy::median(bl) : 1.0;
    // Dividing by the median puts the expected levels on the same relative footing as lambda, so
    // overall size plays no part in them.
    for (size_t t = 0; t < n; ++t) levels[t] = bl[t] / mbl;
    std::optional<dp::Anchor> anchor;
    // The anchor needs both central incisors; with one missing, the candidate is matched without
    // it.
    if (incisors.size() == 2) anchor = dp::Anchor{incisors[0], mu, 16.0};
    const auto results = qv_jobs::par_map(scales.size(), 1, [&](size_t k) {
      std::vector<double> widths(n);
      // Only the mesiodistal diameters follow the scale. The factor 4 turns mm into bins, so 8.5
      // mm at scale 1 is 34 bins.
      for (size_t t = 0; t < n; ++t) widths[t] = md[t] * scales[k] * 4.0;
      dp::DpInput in;
      in.anchor = anchor;
      in.widths = widths;
      in.levels = levels;
      in.contact = std::span<const double>(P.dip).subspan(0, N);
      in.level_sums = lambda;
      in.tolerances = tol;
      in.crown = P.score;
      in.skippable = std::span<const bool>(skip.get(), n);
      in.step = 0.25;
      in.ends = end_rule;
      return dp::dp(in);
    });
    BestMatch b;
    for (size_t k = 0; k < results.size(); ++k)
      if (k == 0 || results[k].cost < b.cost) {
        b.spans = results[k].spans;
        b.cost = results[k].cost;
        b.scale = scales[k];
      }
    return b;
  });

  Diagnostics diag;
  size_t chosen = 0;
  for (size_t ci = 0; ci < cands.size(); ++ci) {
    CandidateCost cc{cands[ci].ends, best[ci].cost, cands[ci].prior + best[ci].cost};
    diag.candidates.push_back(cc);
    // Strict comparison, so equal totals keep the earlier candidate.
    if (ci > 0 && cc.total < diag.candidates[chosen].total) chosen = ci;
  }
  const Candidate& win = cands[chosen];
  const BestMatch& bm = best[chosen];

  std::map<Fdi, Vec3> placed;
  ToothSpans spans;
  const size_t pairs = std::min(P.points.size(), P.bin.size());
  for (size_t t = 0; t < win.sequence.size(); ++t) {
    const Fdi f = win.sequence[t];
    const auto& sp = t < bm.spans.size() ? bm.spans[t] : std::nullopt;
    if (!sp) {
      diag.absent_inside.push_back(f);
      continue;
    }
    spans.emplace_back(f, *sp);
    std::vector<Vec3> pts;
    for (size_t k = 0; k < pairs; ++k)
      if (sp->first <= P.bin[k] && P.bin[k] < sp->second) pts.push_back(P.points[k]);
    // With fewer than 5 points the tooth gets no seed, though its span is still returned.
    if (pts.size() < 5) continue;
    double ztop = -std::numeric_limits<double>::infinity();
    for (const Vec3& p : pts)
      if (!std::isnan(p[2]) && p[2] > ztop) ztop = p[2];
    double cx = 0.0, cy = 0.0;
    size_t cn = 0;
    for (const Vec3& p : pts)
      if (p[2] >= ztop - 2.5) {
        cx += p[0];
        cy += p[1];
        ++cn;
      }
    cx /= static_cast<double>(cn);
    cy /= static_cast<double>(cn);
    size_t pick = 0;
    double best_score = 0.0;
    for (size_t k = 0; k < pts.size(); ++k) {
      const double dx = pts[k][0] - cx, dy = pts[k][1] - cy;
      // Weighs distance from the centre of the crown top against depth. A point 1.0 off centre and
      // 0.5 below the top scores 1.1 and beats one 0.5 off and 4.0 below, at 1.3.
      const double sc = std::sqrt(dx * dx + dy * dy) + 0.2 * (ztop - pts[k][2]);
      if (k == 0 || sc < best_score) {
        pick = k;
        best_score = sc;
      }
    }
    placed[f] = autoseed::transform(transform, pts[pick]);
  }
  Proposal prop;
  // Seeds follow permanent_arch order, while spans keep the order of the winning sequence.
  for (Fdi f : Fdi::permanent_arch(arch == Arch::Upper))
    if (auto it = placed.find(f); it != placed.end()) prop.seeds.push_back(Seed{f, it->second});
  diag.scale = bm.scale;
  diag.arch_length_mm = P.to - P.from;
  diag.teeth = prop.seeds.size();
  diag.cost = diag.candidates[chosen].total;
  diag.cost_raw = bm.cost;
  diag.molars = Molars{win.ends.first, win.ends.second};
  prop.diagnostics = std::move(diag);
  prop.arch_to_case = transform;
  return std::pair{std::move(prop), std::move(spans)};
}

}  // namespace qva_algo::autoseed
