#pragma once
// The height-field arch: a 76 x 56 mm grid whose heights draw a gum ridge
// along a parabolic arch with the 14 upper teeth 17 to 27 standing on it as
// domed blocks with sloped walls; one seed on each crown top. A quick,
// regular stand-in for a scan (no labels, no undercuts, no palate); the
// scan-like fixtures are in arch.hpp.
#include <cstddef>
#include <vector>

#include "qva_algo/segmentation/error.hpp"

namespace qva_testkit {

struct HeightFieldArch {
  std::vector<qva_algo::segmentation::Vec3> vertices;
  std::vector<qva_algo::segmentation::Tri> faces;
  std::vector<qva_algo::segmentation::Seed> seeds;
};

// 2 · cells_x · cells_y faces; 500 x 500 cells are about 0.15 x 0.11 mm,
// the density of an intraoral scan.
HeightFieldArch height_field_arch(size_t cells_x, size_t cells_y);

}  // namespace qva_testkit
