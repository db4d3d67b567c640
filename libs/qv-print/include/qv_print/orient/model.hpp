#pragma once
// The thermoforming model of an exported aligner and the fitting surface
// taken from it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_print/orient/raycast.hpp"

namespace qv_print::orient::model {

namespace fs = std::filesystem;

// Largest print manifest or package manifest read; a larger one is skipped.
inline constexpr uint64_t kMaxManifestBytes = 4u << 20;

struct ExportModel {
  fs::path model;
  float clearance_mm = 0.0f;
  bool operator==(const ExportModel&) const = default;
};

std::optional<ExportModel> export_model(const fs::path& part_file);
std::optional<fs::path> model_from_manifests(const fs::path& root, std::string_view aligner_name);
std::optional<fs::path> model_from_names(const fs::path& models_dir, std::string_view aligner_name);
std::vector<std::string> csv_fields(std::string_view line);
float export_clearance(const fs::path& root);
// A manifest path that stays inside the package: relative, forward or
// backward slashes free of "..", "." and empty steps, no root or drive.
std::optional<fs::path> package_path(const fs::path& root, std::string_view rel);

struct ModelMismatch {
  float share = 0.0f;
  std::string message() const;
  std::string debug() const;
  bool operator==(const ModelMismatch&) const = default;
};

inline constexpr float kMinShare = 0.3f;

// Index over the model faces whose boxes meet the part's box grown by the
// clearance plus 2.5 mm.
raycast::Bvh nearby_model(const qv_mesh::TriMesh& part, const qv_mesh::TriMesh& model, float clearance);
// Faces with an opposite face at about the usual wall thickness.
std::vector<bool> wall_surfaces(const qv_mesh::TriMesh& part, const raycast::Bvh& part_bvh,
                                const std::vector<qv_mesh::Vec3f>& centroids,
                                const std::vector<qv_mesh::Vec3f>& normals);

std::expected<std::vector<bool>, ModelMismatch> fitting_from_model(const qv_mesh::TriMesh& part,
                                                                   const qv_mesh::TriMesh& model, float clearance);

}  // namespace qv_print::orient::model
