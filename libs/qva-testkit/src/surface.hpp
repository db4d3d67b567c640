#pragma once
// The surface under construction: the ridge as a grid of sections along the
// arch (section i, direction j from the buccal cut over the crowns to the
// lingual end), then for the upper arch the palate's rows.
#include <array>
#include <cstdint>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qva_algo/demo.hpp"
#include "qva_algo/vec.hpp"

namespace qva_testkit::detail {

using qva_algo::Vec2;
using qva_algo::Vec3;

struct Surface {
  size_t ns = 0, nt = 0;
  std::vector<Vec3> points;  // ridge: i * nt + j; then the palate
  std::vector<uint16_t> labels;
  std::vector<qv_mesh::Face> faces;  // filled by to_mesh after the ridge's
  // The palate's rows, row 0 being the ridge's lingual end.
  std::vector<std::vector<uint32_t>> palate_rows;
  // Per vertex: where a base puts the point below it; fold-free.
  std::vector<Vec2> flat;
};

// Vertices of palate row k of `rows` for a ridge of ns sections.
size_t palate_row_count(size_t ns, size_t k, size_t rows);
// Rows from the ridge's lingual end to the centre `vault` of the back of
// the palate, which they reach in one vertex.
void add_palate(Surface& s, size_t rows, const Vec3& vault);
// Ridge then palate faces wound outwards, vertex labels and majority face labels.
qv_mesh::TriMesh to_mesh(Surface& s);
// Walls the one border loop down to a flat base below the lowest point and
// closes the base; the new vertices and faces are gum.
void close_with_base(qv_mesh::TriMesh& m, const Surface& s);
// Gives the ridge faces right of the midline section copies of its vertices.
void duplicate_seam(qv_mesh::TriMesh& m, const Surface& s);
// Drops ridge faces along the cut (buccal, and lingual on an arch without
// palate) to an uneven depth, leaving a few small islands below, and the
// vertices no face uses.
void tear_border(qv_mesh::TriMesh& m, const Surface& s, bool palate, qva_algo::demo::Draws& draws);
// Makes every vertex label and every face label one connected region.
void clean_labels(qv_mesh::TriMesh& m);

}  // namespace qva_testkit::detail
