/*
 * Assigns tooth numbers to measured crown spans by searching for the cheapest fit to typical tooth
 * widths. Spans are sorted along the arch; then, for ten size scales and each way to divide them
 * between two quadrants, Search lists the possible tooth choices per side and renumber_spans pairs
 * them up. One table keeps the lowest cost seen for each complete numbering, and its two best
 * entries give the result and the note about doubt. renumber_touched can then restrict a
 * renumbering to chosen quadrants, or reject it when numbers would collide.
 */
#include "qva_algo/autoseed/renumber.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace qva_algo::seed_check {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kPairsKept = 8;
constexpr size_t kPairsInNote = 6;
constexpr double kUncertain = 3.0;
constexpr double kUnassigned = 6.0;

double tolerance(unsigned t) { return t <= 2 ? 0.14 : 0.10; }

// Penalty for the number a side ends on. side_rows asks only for 5 to 8, so the default case means
// 8: free when third molars are expected, 3.0 otherwise.
double last_prior(unsigned f, bool third_molars) {
  switch (f) {
    case 5: return 6.5;
    case 6: return 0.5;
    case 7: return 0.0;
    default: return third_molars ? 0.0 : 3.0;
  }
}

// strong_order ranks NaN as well, so the sorts and upper_bound below keep a consistent order where
// plain < would break their precondition.
bool before(double a, double b) { return std::strong_order(a, b) < 0; }

struct Search {
  const std::set<uint16_t>& missing;
  bool third_molars;
  const std::vector<double>& centre;

  // cost[t - 1][j] for tooth number t and span j.
  std::vector<SideRow> side_rows(unsigned q, const std::vector<size_t>& order,
                                 const std::vector<std::vector<double>>& cost) const {
    std::vector<SideRow> rows;
    const size_t k = order.size();
    // Each pass fixes f as the outermost tooth and lists every way to give the remaining spans
    // lower numbers. With three spans, f = 5 and nothing missing, two of the teeth 1 to 4 are
    // chosen, which makes 6 rows.
    for (unsigned f = 5; f <= 8; ++f) {
      std::vector<uint8_t> available;
      for (unsigned t = 1; t <= f; ++t)
        if (!missing.count(uint16_t(q * 10 + t))) available.push_back(uint8_t(t));
      // A missing f cannot end the side, and more spans than available teeth cannot be numbered. A
      // side of more than 8 spans therefore yields no rows and the caller drops that split.
      if (k > f || available.empty() || available.back() != f) continue;
      const size_t below = available.size() - 1;
      if (k - 1 > below) continue;
      const size_t r = k - 1;
      std::vector<size_t> pos(r);
      for (size_t i = 0; i < r; ++i) pos[i] = i;
      while (true) {
        SideRow row;
        for (size_t i : pos) row.teeth.push_back(available[i]);
        row.teeth.push_back(uint8_t(f));
        double misfit = 0.0;
        bool has1 = false, has2 = false;
        double canine = kNaN;
        for (size_t i = 0; i < k; ++i) {
          const unsigned t = row.teeth[i];
          misfit += cost[t - 1][order[i]];
          has1 = has1 || t == 1;
          has2 = has2 || t == 2;
          if (t == 3) canine = centre[order[i]];
        }
        // Each available tooth up to f that got no span adds 6.0, so teeth 1, 2 and 5 with 3 and 4
        // unused pay 12 on top of misfit and prior.
        row.cost = (misfit + last_prior(f, third_molars)) + kUnassigned * double(available.size() - k);
        // The canine position counts only if 1 and 2 are also assigned; NaN otherwise switches off
        // the symmetry term in renumber_spans.
        row.canine = has1 && has2 && !std::isnan(canine) ? canine : kNaN;
        rows.push_back(std::move(row));
        // Next combination of r positions out of `below`.
        size_t i = r;
        while (i > 0 && pos[i - 1] == below - r + (i - 1)) --i;
        if (i == 0) break;
        // Advance the rightmost position that can still move and pack the later ones right behind
        // it, so 0,3 is followed by 1,2.
        ++pos[i - 1];
        for (size_t j = i; j < r; ++j) pos[j] = pos[j - 1] + 1;
      }
    }
    return rows;
  }
};

struct Candidate {
  double cost = 0.0;
  std::vector<uint8_t> side1, side2;
};

}  // namespace

std::pair<Renumbering, std::vector<NumberNote>> renumber_spans(const SpanMap& spans, Arch arch, bool third_molars,
                                                               std::span<const uint16_t> missing_list) {
  Renumbering identity;
  for (const auto& [L, se] : spans) identity[L] = L;
  // A side holds at most 8 spans, so more than 16 never number.
  if (spans.size() < 2 || spans.size() > 16) return {identity, {}};

  std::vector<std::pair<uint16_t, std::pair<double, double>>> order(spans.begin(), spans.end());
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return before(a.second.first + a.second.second, b.second.first + b.second.second);
  });
  const size_t n = order.size();
  std::vector<double> start(n), end(n), width(n), centre(n);
  for (size_t j = 0; j < n; ++j) {
    start[j] = order[j].second.first;
    end[j] = order[j].second.second;
    width[j] = end[j] - start[j];
    centre[j] = (start[j] + end[j]) * 0.5;
  }
  const std::set<uint16_t> missing(missing_list.begin(), missing_list.end());
  const unsigned q1 = arch == Arch::Upper ? 1 : 3, q2 = q1 + 1;
  const Search search{missing, third_molars, centre};
  std::map<std::vector<uint16_t>, Candidate> table;

  for (int i = 0; i < 10; ++i) {
    const double s = 0.82 + 0.04 * double(i);
    std::vector<std::vector<double>> cost(8, std::vector<double>(n));
    for (unsigned t = 1; t <= 8; ++t) {
      const double T = typical_span(arch, t);
      for (size_t j = 0; j < n; ++j) {
        // Width error in units of the tolerance. An expected width of 10 with tolerance 0.10 and a
        // measured 12 gives e = 2 and a cost of 4.
        const double e = (width[j] - s * T) / (tolerance(t) * s * T);
        cost[t - 1][j] = e * e;
      }
    }
    for (size_t a = 1; a < n; ++a) {
      std::vector<size_t> side1, side2;
      // Side 1 runs outward from the split, against the sort order, so that on both sides tooth
      // numbers rise with the index.
      for (size_t j = a; j-- > 0;) side1.push_back(j);
      for (size_t j = a; j < n; ++j) side2.push_back(j);
      const auto rows1 = search.side_rows(q1, side1, cost);
      if (rows1.empty()) continue;
      const auto rows2 = search.side_rows(q2, side2, cost);
      if (rows2.empty()) continue;
      const double p = (end[a - 1] + start[a]) * 0.5;
      // Pulls the split towards coordinate 0: a gap centred at 4 costs 1.0, one at 8 costs 4.0.
      const double split = (0.25 * p) * (0.25 * p);
      // The 8 cheapest pairs, earlier pairs first among equals.
      std::vector<std::pair<double, size_t>> best;
      for (size_t r1 = 0; r1 < rows1.size(); ++r1)
        for (size_t r2 = 0; r2 < rows2.size(); ++r2) {
          double c = ((rows1[r1].canine + rows2[r2].canine) * 0.5 - p) / 1.5;
          c = c * c;
          // A side without a usable canine makes c NaN. The term must then be dropped, or it would
          // spoil the whole pair cost.
          if (!std::isfinite(c)) c = 0.0;
          const double pc = ((rows1[r1].cost + split) + rows2[r2].cost) + c;
          if (best.size() == kPairsKept && !before(pc, best.back().first)) continue;
          auto at = std::upper_bound(best.begin(), best.end(), pc,
                                     [](double v, const auto& e) { return before(v, e.first); });
          // Both row indices are packed into one number; the loop over best unpacks them by
          // division and remainder with rows2.size().
          best.insert(at, {pc, r1 * rows2.size() + r2});
          if (best.size() > kPairsKept) best.pop_back();
        }
      for (const auto& [pc, idx] : best) {
        const SideRow& a1 = rows1[idx / rows2.size()];
        const SideRow& a2 = rows2[idx % rows2.size()];
        std::vector<uint16_t> key;
        // Side 1 is reversed back, so key[j] belongs to order[j]. Teeth 1, 2, 5 in quadrant 1
        // become 15, 12, 11.
        for (size_t t = a1.teeth.size(); t-- > 0;) key.push_back(uint16_t(q1 * 10 + a1.teeth[t]));
        for (uint8_t t : a2.teeth) key.push_back(uint16_t(q2 * 10 + t));
        auto it = table.find(key);
        if (it == table.end())
          table.emplace(std::move(key), Candidate{pc, a1.teeth, a2.teeth});
        else if (it->second.cost > pc)
          it->second = Candidate{pc, a1.teeth, a2.teeth};
      }
    }
  }
  if (table.empty()) return {identity, {}};

  std::vector<const std::pair<const std::vector<uint16_t>, Candidate>*> ranked;
  for (const auto& e : table) ranked.push_back(&e);
  // The table iterates by key, so a stable sort by cost leaves equal costs
  // in key order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto* x, const auto* y) { return before(x->second.cost, y->second.cost); });
  const auto& [key, chosen] = *ranked[0];
  Renumbering out;
  for (size_t j = 0; j < n; ++j) out[order[j].first] = key[j];

  std::vector<NumberNote> notes;
  const auto premolar = [&](unsigned q, const std::vector<uint8_t>& teeth) {
    const bool h4 = std::find(teeth.begin(), teeth.end(), 4) != teeth.end();
    const bool h5 = std::find(teeth.begin(), teeth.end(), 5) != teeth.end();
    // A note is due only when exactly one premolar was assigned and neither is listed as missing,
    // since a listed gap already explains the single one.
    if (h4 == h5) return;
    if (missing.count(uint16_t(q * 10 + 4)) || missing.count(uint16_t(q * 10 + 5))) return;
    notes.push_back({NoteKind::OnePremolar, uint8_t(q), uint16_t(q * 10 + (h4 ? 4 : 5)), {}});
  };
  premolar(q1, chosen.side1);
  premolar(q2, chosen.side2);
  // A runner-up less than 3.0 dearer makes the result uncertain. Both keys hold n numbers, so they
  // can be compared span by span.
  if (ranked.size() > 1 && ranked[1]->second.cost - chosen.cost < kUncertain) {
    NumberNote u{NoteKind::Uncertain, 0, 0, {}};
    const auto& alt = ranked[1]->first;
    for (size_t j = 0; j < n && u.pairs.size() < kPairsInNote; ++j)
      if (key[j] != alt[j]) u.pairs.emplace_back(key[j], alt[j]);
    notes.push_back(std::move(u));
  }
  return {out, notes};
}

// Applies the new numbers only in touched quadrants, and there only from the given tooth position
// on. An empty map leaves every number as it was.
std::optional<Renumbering> renumber_touched(const Renumbering& renumbering,
                                            const std::map<uint16_t, uint8_t>& touched) {
  Renumbering out;
  if (touched.empty()) {
    for (const auto& [o, nw] : renumbering) out[o] = o;
    return out;
  }
  for (const auto& [old, nw] : renumbering) {
    const auto it = touched.find(uint16_t(old / 10));
    if (it == touched.end()) {
      out[old] = old;
      continue;
    }
    const unsigned tooth = old <= 255 && Fdi::is_valid(old) ? old % 10 : 0;
    if (nw == old || tooth < it->second) {
      out[old] = old;
      continue;
    }
    // A span may not move into a quadrant that was not touched, so the whole renumbering is
    // refused.
    if (!touched.count(uint16_t(nw / 10))) return std::nullopt;
    out[old] = nw;
  }
  // Keeping some old numbers can cause duplicates. With 15 to 14 and 14 to 13 and a threshold of
  // 5, 14 stays while 15 also becomes 14, so nothing is returned.
  std::set<uint16_t> seen;
  for (const auto& [o, nw] : out)
    if (!seen.insert(nw).second) return std::nullopt;
  return out;
}

}  // namespace qva_algo::seed_check
