#pragma once
// Islands of meshes in print pose: material that appears in a layer with no
// material under it in the layer before, on a 0.1 mm raster of row spans.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_print::support::islands {

using MeshRefs = std::vector<std::reference_wrapper<const qv_mesh::TriMesh>>;
using Pt2f = std::array<float, 2>;

inline constexpr double kCell = 0.1;
// Layers and raster columns or rows one call may work on; a part beyond it
// (metres tall or wide) finds no islands and `within_budget` says why.
inline constexpr uint64_t kMaxLayers = 1'000'000;
inline constexpr uint64_t kMaxCellsPerAxis = 1'000'000;

struct LayerGrid {
  std::array<double, 2> origin_mm{};
  uint32_t nx = 0;
  uint32_t ny = 0;
};

struct Span {
  uint32_t row = 0;
  uint32_t x0 = 0;
  uint32_t x1 = 0;
  bool operator==(const Span&) const = default;
};

struct Region {
  std::array<double, 2> mean{};
  uint64_t cells = 0;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Island {
  Pt2f centre_mm{};
  Pt2f min_mm{};
  Pt2f max_mm{};
  uint32_t layer = 0;
  float area_mm2 = 0.0f;
  bool operator==(const Island&) const = default;
};

struct FaceRef {
  uint32_t mesh = 0;
  uint32_t face = 0;
};

// False when the meshes need more layers or raster cells than the budget.
bool within_budget(const MeshRefs& meshes, uint32_t layer_um);

std::vector<Island> islands(const MeshRefs& meshes, uint32_t layer_um);
std::vector<Island> islands_at(const MeshRefs& meshes, uint32_t layer_um, const std::vector<uint32_t>& layers);
std::vector<Island> islands_in(const MeshRefs& meshes, uint32_t layer_um, const std::vector<uint32_t>* layers);

std::vector<Span> slice(const MeshRefs& meshes, const std::vector<FaceRef>& faces, uint32_t k, double h,
                        const LayerGrid& grid);
std::vector<Region> unheld(const std::vector<Span>& spans, const std::vector<Span>& below);

std::optional<uint32_t> island_bottom(const qv_mesh::TriMesh& mesh, const std::vector<uint32_t>& candidates,
                                      const Island& island, uint32_t layer_um);
std::vector<bool> vertex_touches(const qv_mesh::TriMesh& mesh, const std::vector<bool>& face_flags);
std::vector<uint32_t> material_minima(const qv_mesh::TriMesh& mesh);
std::vector<uint32_t> layers_of(const qv_mesh::TriMesh& mesh, const std::vector<uint32_t>& vertices,
                                uint32_t layer_um);

}  // namespace qv_print::support::islands
