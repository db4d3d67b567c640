/*
 * Chooses the vertices a fill should change. A non-zero label returns the crown grown from the
 * start vertex. Label 0 works the other way round: it grows a crown from the top of the tooth
 * already labelled at the start, then returns the connected part of that label which holds the
 * start and lies outside the crown.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <memory>

#include "qva_algo/manual/fill.hpp"

namespace qva_algo::manual::fill {

namespace {

std::optional<Fdi> tooth_of(uint16_t label) {
  // The range check comes first because the cast to uint8_t would wrap larger labels: 267 would
  // become 11.
  if (label > 255 || !Fdi::is_valid(label)) return std::nullopt;
  auto f = Fdi::try_from(static_cast<uint8_t>(label));
  if (!f) return std::nullopt;
  return *f;
}

}  // namespace

std::vector<uint32_t> fill_region(const Scan& scan, std::span<const uint16_t> labels, uint32_t start, uint16_t label,
                                  const Vec3& raw_up, const CrownFillParams& params) {
  const Vec3 up = normalize(raw_up);
  if (up == Vec3{0.0, 0.0, 0.0}) return {};
  if (labels.size() != scan.size() || start >= scan.size()) return {};
  if (label != 0) {
    const auto tooth = tooth_of(label);
    if (!tooth) return {};
    auto out = crown_fill(scan, labels, start, *tooth, up, params);
    std::sort(out.begin(), out.end());
    return out;
  }
  const auto tooth = tooth_of(labels[start]);
  if (!tooth) return {};
  const uint16_t t = labels[start];
  std::vector<uint32_t> region;
  double top = -INFINITY;
  for (uint32_t v = 0; v < labels.size(); ++v)
    if (labels[v] == t) {
      region.push_back(v);
      const double h = dot(up, scan.vertices[v]);
      if (!std::isnan(h)) top = std::max(top, h);
    }
  std::vector<uint32_t> cap;
  Vec3 sum{0.0, 0.0, 0.0};
  // The cap reaches 1.5 below the highest point: with top at 6.0, heights from 4.5 up count. NaN
  // heights fail the test.
  for (uint32_t v : region)
    if (dot(up, scan.vertices[v]) >= top - 1.5) cap.push_back(v), sum = add(sum, scan.vertices[v]);
  if (cap.empty()) return {};
  const Vec3 mid = scale(sum, 1.0 / static_cast<double>(cap.size()));
  // The vertex nearest the cap's mean serves as seed, since the mean itself need not lie on the
  // mesh.
  uint32_t seed = cap[0];
  double best = norm(sub(scan.vertices[seed], mid));
  for (uint32_t v : cap)
    if (const double d = norm(sub(scan.vertices[v], mid)); std::strong_order(d, best) < 0) seed = v, best = d;
  // The binary search below needs ascending order, which this result has. A start inside the crown
  // is not spill, so nothing is returned.
  const auto crown = crown_fill(scan, labels, seed, *tooth, up, params);
  // No crown found: nothing is known to be spill.
  if (crown.empty() || std::binary_search(crown.begin(), crown.end(), start)) return {};
  // std::vector<bool> packs its bits and cannot back a span of bool; the trailing parentheses
  // clear the array.
  std::unique_ptr<bool[]> mask(new bool[scan.size()]());
  for (uint32_t v : region) mask[v] = true;
  // Has to follow the marking of the region, so that crown vertices end up excluded.
  for (uint32_t v : crown) mask[v] = false;
  return components_from(start, std::span<const bool>(mask.get(), scan.size()), scan);
}

}  // namespace qva_algo::manual::fill
