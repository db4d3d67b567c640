#pragma once
// Interproximal bridges between neighbouring teeth of one arch.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/shell/bridge/prepared.hpp"

namespace qva_algo::shell::bridge {

using qv_case::Fdi;

class PairCache;

struct BridgeParams {
  std::optional<double> min_gap_mm;
  double min_width_mm = 0.8;
  double max_width_mm = 1.5;
  double max_gap_mm = 0.8;
  double side_margin_mm = 0.0;
};

// Lattice nodes of one gap at most; a pair beyond gets no bridge.
inline constexpr double kMaxNodes = 2'000'000;

struct PairResult {
  std::optional<Solid> solid;
  bool over_budget = false;  // the lattice would pass kMaxNodes
};

struct Bridge {
  Fdi first;
  Fdi second;
  Solid solid;
};

struct Bridges {
  std::vector<Bridge> records;                   // arch order
  std::vector<std::pair<Fdi, Fdi>> over_budget;  // pairs left out for the budget
};

PairResult pair_bridge_noted(const Prepared& a, const Prepared& b, const BridgeParams& params);
std::optional<Solid> pair_bridge(const Prepared& a, const Prepared& b, const BridgeParams& params);

// The bridges of each neighbouring pair in arch order. With a cache, pairs
// found there are taken from it and the others put there.
Bridges bridges_by_pair(std::span<const Tooth> teeth, const BridgeParams& params, PairCache* cache = nullptr);
std::vector<Solid> contact_bridges(std::span<const Tooth> teeth, const BridgeParams& params);

}  // namespace qva_algo::shell::bridge
