/*
 * Tidies one label per mesh vertex in stages that share a working copy, `cur`. Small detached
 * pieces of the target labels and small zero-labelled holes inside a target are at first only
 * marked as freed; a later stage gives them a label from their neighbours, and optional smoothing
 * rounds follow. The order matters: smoothing uses labels as table indices, so no freed mark may
 * remain by then. Components are found once, on the input labels, and both freeing stages rely on
 * them.
 */
#include "qva_algo/manual/clean.hpp"

#include <algorithm>

namespace qva_algo::manual::clean {

namespace {

// Lies outside the uint16_t range, so it cannot collide with a label; this is why the working
// labels are int32_t.
constexpr int32_t kFreed = -1;

// Winner of a small tally: largest count, ties to the smallest label.
struct Tally {
  std::vector<std::pair<int32_t, size_t>> counts;  // ascending label
  void add(int32_t l) {
    auto it = std::lower_bound(counts.begin(), counts.end(), l, [](const auto& c, int32_t x) { return c.first < x; });
    if (it != counts.end() && it->first == l)
      ++it->second;
    else
      counts.insert(it, {l, 1});
  }
  size_t best_count() const {
    size_t b = 0;
    for (const auto& c : counts) b = std::max(b, c.second);
    return b;
  }
  int32_t winner() const {
    size_t b = best_count();
    for (const auto& c : counts)
      if (c.second == b) return c.first;
    return 0;
  }
  size_t count_of(int32_t l) const {
    for (const auto& c : counts)
      if (c.first == l) return c.second;
    return 0;
  }
};

}  // namespace

Cleaned clean_labels(std::span<const uint16_t> labels, const Scan& scan, std::optional<std::span<const uint16_t>> only,
                     size_t rings, const std::map<uint16_t, uint32_t>& seeds) {
  Cleaned out{{labels.begin(), labels.end()}, 0, 0};
  const size_t n = labels.size();
  // Labels that do not match the scan in length come back unchanged, with both counters at zero.
  if (n != scan.size()) return out;
  std::vector<uint8_t> present_flag(65536, 0);
  for (uint16_t l : labels)
    if (l != 0) present_flag[l] = 1;
  std::vector<uint16_t> targets;
  if (only) {
    for (uint16_t t : *only)
      if (t != 0 && present_flag[t]) targets.push_back(t);
  } else {
    for (size_t l = 1; l < present_flag.size(); ++l)
      if (present_flag[l]) targets.push_back(static_cast<uint16_t>(l));
  }
  if (targets.empty()) return out;
  std::vector<uint8_t> is_target(65536, 0);
  for (uint16_t t : targets) is_target[t] = 1;
  const auto& adj = scan.adjacency;

  std::vector<int32_t> cur(labels.begin(), labels.end());
  // Components of equal input label.
  constexpr uint32_t kUnset = 0xffffffffu;
  std::vector<uint32_t> comp(n, kUnset);
  std::vector<size_t> comp_size;
  std::vector<uint32_t> stack;
  for (uint32_t v = 0; v < n; ++v) {
    if (comp[v] != kUnset) continue;
    const uint32_t c = static_cast<uint32_t>(comp_size.size());
    size_t size = 0;
    comp[v] = c;
    stack.assign(1, v);
    while (!stack.empty()) {
      const uint32_t u = stack.back();
      stack.pop_back();
      ++size;
      for (uint32_t w : adj.neighbors_of(u))
        if (comp[w] == kUnset && labels[w] == labels[u]) comp[w] = c, stack.push_back(w);
    }
    comp_size.push_back(size);
  }

  // Detached pieces of each target, small against the main piece.
  for (uint16_t t : targets) {
    std::map<uint32_t, size_t> pieces;
    for (size_t v = 0; v < n; ++v)
      if (cur[v] == t) ++pieces[comp[v]];
    if (pieces.empty()) continue;
    uint32_t main = pieces.begin()->first;
    // The strict comparison lets the lowest component number keep a tie; a seed vertex that
    // carries this label then overrides size altogether.
    for (const auto& [c, k] : pieces)
      if (k > pieces[main]) main = c;
    if (auto s = seeds.find(t); s != seeds.end() && s->second < n && labels[s->second] == t) main = comp[s->second];
    const auto it = pieces.find(main);
    const double main_size = it == pieces.end() ? 0.0 : static_cast<double>(it->second);
    std::vector<uint8_t> drop(comp_size.size(), 0);
    bool any = false;
    // A main piece of 400 vertices frees pieces of 99 or fewer, while one of exactly 100 stays.
    // Pieces larger than a seeded main piece stay too.
    for (const auto& [c, k] : pieces)
      if (c != main && static_cast<double>(k) < 0.25 * main_size) drop[c] = 1, ++out.islands, any = true;
    if (any)
      for (size_t v = 0; v < n; ++v)
        if (cur[v] == t && drop[comp[v]]) cur[v] = kFreed;
  }

  // Small gum holes inside one cleaned tooth.
  {
    std::map<uint32_t, std::vector<uint32_t>> regions;
    for (uint32_t v = 0; v < n; ++v)
      if (cur[v] == 0) regions[comp[v]].push_back(v);
    size_t largest = 0;
    for (const auto& [c, vs] : regions) largest = std::max(largest, vs.size());
    // With 10000 vertices in the largest zero region, only regions under 200 are considered, so
    // the largest itself is never filled.
    const double threshold = 0.02 * static_cast<double>(largest);
    for (const auto& [c, vs] : regions) {
      if (!(static_cast<double>(vs.size()) < threshold)) continue;
      int32_t seen = 0;
      bool single = true;
      for (uint32_t v : vs)
        for (uint32_t w : adj.neighbors_of(v))
          if (cur[w] > 0) {
            if (seen == 0)
              seen = cur[w];
            else if (cur[w] != seen)
              single = false;
          }
      // Freed neighbours are negative and were not counted above. A region that touches two
      // labels, no label or a label that is not a target keeps its zeros.
      if (seen > 0 && single && is_target[static_cast<size_t>(seen)]) {
        for (uint32_t v : vs) cur[v] = kFreed;
        ++out.islands;
      }
    }
  }

  // Freed vertices take their neighbours' majority, ring by ring.
  {
    std::vector<uint32_t> freed;
    for (uint32_t v = 0; v < n; ++v)
      if (cur[v] == kFreed) freed.push_back(v);
    std::vector<std::pair<uint32_t, int32_t>> noted;
    // Labels found in a round are written only after it, so the result does not depend on vertex
    // order. Each round settles at least one vertex or ends the loop; what no label can reach
    // becomes 0.
    while (!freed.empty()) {
      noted.clear();
      for (uint32_t v : freed) {
        Tally t;
        for (uint32_t w : adj.neighbors_of(v))
          if (cur[w] != kFreed) t.add(cur[w]);
        if (!t.counts.empty()) noted.emplace_back(v, t.winner());
      }
      if (noted.empty()) break;
      for (const auto& [v, l] : noted) cur[v] = l;
      std::erase_if(freed, [&](uint32_t v) { return cur[v] != kFreed; });
    }
    for (uint32_t v : freed) cur[v] = 0;
  }

  if (rings > 0) {
    std::vector<int32_t> sm = cur, next(n);
    for (size_t r = 0; r < rings; ++r) {
      for (uint32_t v = 0; v < n; ++v) {
        Tally t;
        t.add(sm[v]);
        for (uint32_t w : adj.neighbors_of(v)) t.add(sm[w]);
        // The vertex votes too and keeps its label on a tie for best: label 11 with neighbours 11,
        // 0 and 0 stays 11 at two votes each.
        next[v] = t.count_of(sm[v]) == t.best_count() ? sm[v] : t.winner();
      }
      std::swap(sm, next);
    }
    // Smoothing runs over all labels, but its result is taken only where the label before or after
    // it is a target.
    for (size_t v = 0; v < n; ++v)
      if (is_target[static_cast<size_t>(cur[v])] || is_target[static_cast<size_t>(sm[v])]) cur[v] = sm[v];
  }

  for (size_t v = 0; v < n; ++v) {
    out.labels[v] = static_cast<uint16_t>(cur[v]);
    out.changed_vertices += out.labels[v] != labels[v];
  }
  return out;
}

}  // namespace qva_algo::manual::clean
