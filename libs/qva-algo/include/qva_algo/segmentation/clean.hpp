#pragma once
// Vertex label cleaning: majority smoothing over the mesh edges, one
// connected region per label (the one holding the tooth's seed vertex, else
// the largest), and regrowth of the dropped vertices from their neighbours.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "qva_algo/segmentation/error.hpp"

namespace qva_algo::segmentation::clean {

// Refuses an edge endpoint or seed vertex at or beyond the label count.
SegResult<std::vector<uint16_t>> clean_vertex_labels(std::span<const uint16_t> labels, std::span<const Edge> edges,
                                                     const std::map<uint16_t, size_t>& seed_vertices,
                                                     unsigned majority_passes);

// Label of a triangle from its corners: l0 when l0 == l2, else l1. Refuses a
// corner at or beyond the label count.
SegResult<std::vector<uint16_t>> face_labels(std::span<const Tri> tris, std::span<const uint16_t> labels);

// The inner steps: label indices into a table of `table_size` labels, and
// working labels with -1 for unassigned. Both refuse an edge endpoint beyond
// the list; the filter also an index beyond the table.
SegResult<void> majority_filter(std::vector<uint32_t>& index, std::span<const Edge> edges, size_t table_size,
                                unsigned passes);
SegResult<void> fill_unassigned(std::vector<int32_t>& labels, std::span<const Edge> edges);

}  // namespace qva_algo::segmentation::clean
