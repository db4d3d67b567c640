#pragma once
// Random-walk face labelling of the simplified scan: seed patches and gum
// seeds from the tooth marks, one Dirichlet problem per label on the face
// graph, and re-centring of the marks on the regions their teeth received.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/segmentation/error.hpp"
#include "qva_algo/segmentation/graph.hpp"

namespace qva_algo::segmentation {

// Figures of the face partition.
struct FaceDiagnostics {
  uint64_t faces = 0;
  uint64_t cg_iterations = 0;
  double cg_residual = 0.0;
  std::optional<double> seed_shift_mm;
  uint64_t gum_seed_faces = 0;
  uint64_t tooth_seed_faces = 0;
  bool operator==(const FaceDiagnostics&) const = default;
};

}  // namespace qva_algo::segmentation

namespace qva_algo::segmentation::faces {

using anatomy::Arch;

struct FaceParams {
  double eta_convex = 0.2;
  double sigma = 1.0;
  double tolerance = 1e-4;
  uint64_t max_iterations = 1500;
  unsigned recentre_rounds = 2;
};

struct SeedLabels {
  std::vector<int64_t> seed;     // per face: -1 free, 0 gum, l >= 1 tooth l of the table
  std::vector<uint16_t> table;   // 0, then the seeded permanent teeth in arch order
};

struct WalkResult {
  std::vector<size_t> labels;    // label index per face
  uint64_t iterations = 0;
  double residual = 0.0;
};

// Refuses triangles that name missing vertices.
SegResult<std::pair<std::vector<uint16_t>, FaceDiagnostics>> segment_faces(std::span<const Vec3> vertices,
    std::span<const Tri> tris, std::span<const Seed> seeds, Arch arch, const FaceParams& params);

// Refuses a `band` or `previous` list that does not hold one entry per face.
SegResult<SeedLabels> build_seed_labels(std::span<const Vec3> centres, std::span<const Seed> seeds, Arch arch,
                             const std::optional<std::vector<uint8_t>>& band,
                             const std::optional<std::vector<size_t>>& previous);

std::vector<Seed> recentre_seeds(std::span<const Seed> seeds, std::span<const size_t> walk_labels,
                                 std::span<const Vec3> centres, std::span<const uint16_t> table);

// Refuses seed labels, warm labels and a graph of different face counts, and
// seed labels at or beyond `label_count`.
SegResult<WalkResult> random_walk(const graph::FaceGraph& g, std::span<const int64_t> seed_labels, size_t label_count,
                                  std::span<const size_t> warm, double tolerance, uint64_t max_iterations);

}  // namespace qva_algo::segmentation::faces
