#pragma once
// Checks of what a fixture claims, for the tests that use one.
#include <cstdint>
#include <map>
#include <span>

#include "qva_testkit/arch.hpp"

namespace qva_testkit {

struct LabelReport {
  size_t labels = 0;          // distinct vertex labels
  size_t vertex_regions = 0;  // connected regions of equal vertex labels, by index edges
  size_t face_regions = 0;    // connected regions of equal face labels, by shared edges
  bool seeds_inside = false;  // every seed's nearest vertex carries the seed's tooth
};

LabelReport label_report(const ArchFixture& f);

// Intersection over union, per label of either side, of the vertex sets
// carrying that label; spans of equal length.
std::map<uint16_t, double> label_iou(std::span<const uint16_t> truth, std::span<const uint16_t> labels);

}  // namespace qva_testkit
