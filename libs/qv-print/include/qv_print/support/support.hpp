#pragma once
// Support placement under an oriented part: struts under its low points,
// overhangs and islands, never on or near the fitting surface, and the
// checks that accept or reject the result.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_print/orient/raycast.hpp"
#include "qv_print/part/part.hpp"
#include "qv_print/support/islands.hpp"

namespace qv_print::support {

using qv_mesh::Vec3f;

struct SupportParams {
  float tip_d_mm = 0.35f;
  float shaft_d_mm = 1.0f;
  float raft_mm = 1.0f;
  float spacing_mm = 2.5f;
  float overhang_deg = 45.0f;
  uint32_t layer_um = 50;
};

// Accepted ranges of the values a job or the print window may set.
inline constexpr float kMinTipD = 0.1f, kMaxTipD = 2.0f;
inline constexpr float kMinShaftD = 0.3f, kMaxShaftD = 5.0f;
inline constexpr float kMaxRaft = 5.0f;
inline constexpr float kMaxSpacing = 50.0f;
inline constexpr float kMaxOverhang = 89.0f;
inline constexpr uint32_t kMaxLayerUm = 1000;

struct SupportError {
  enum class Kind { FittingContact, IslandUnsupported, BadParameter, TooLarge };
  Kind kind = Kind::FittingContact;
  uint64_t strut = 0;
  float distance_mm = 0.0f;
  uint64_t count = 0;
  uint32_t layer = 0;
  float x_mm = 0.0f;
  float y_mm = 0.0f;
  float area_mm2 = 0.0f;
  // BadParameter: the field's name and the refused value.
  std::string_view name;
  double value = 0.0;

  std::string message() const;
  std::string debug() const;
  bool operator==(const SupportError&) const = default;
};

// Refuses support values outside their ranges (NaN included), naming the field.
std::expected<void, SupportError> check_params(const SupportParams& p);

struct Placer {
  const qv_mesh::TriMesh* mesh = nullptr;
  const std::vector<bool>* fitting = nullptr;
  orient::raycast::Bvh body;
  orient::raycast::Bvh fitting_bvh;
  float floor_mm = 0.0f;
  float tip_r_mm = 0.0f;
  float shaft_r_mm = 0.0f;

  static Placer make(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting, const SupportParams& p);

  std::optional<Vec3f> contact_at(float x, float y, float z, float tolerance) const;
  std::optional<Vec3f> contact(const Vec3f& point) const;
  bool body_clear(const Vec3f& p) const;
  std::optional<Vec3f> island_contact(const islands::Island& island, std::optional<uint32_t> start,
                                      uint32_t layer_um) const;

 private:
  bool is_fitting(uint32_t face) const { return face < fitting->size() && (*fitting)[face]; }
};

// Island grids beyond this many 0.1 mm cells probe no cell centres.
inline constexpr uint64_t kMaxIslandCells = 4'000'000;

std::vector<Vec3f> overhang_samples(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting, float t,
                                    float step);
std::vector<std::optional<Vec3f>> hold_islands(const std::vector<islands::Island>& found, const qv_mesh::TriMesh& mesh,
                                               const std::vector<uint32_t>& minima, const SupportParams& p,
                                               const std::vector<bool>& touches, const Placer& placer);
part::SupportSet support_set(const std::vector<Vec3f>& contacts, const SupportParams& p, const Placer& placer);

// The whole placement; refuses only support values out of range.
std::expected<part::SupportSet, SupportError> supports(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                                                       const SupportParams& p);

std::expected<void, SupportError> check_no_fitting_contact(const qv_mesh::TriMesh& mesh,
                                                           const std::vector<bool>& fitting,
                                                           const part::SupportSet& set);
std::expected<void, SupportError> check_islands(const qv_mesh::TriMesh& mesh, const part::SupportSet& set,
                                                uint32_t layer_um);

}  // namespace qv_print::support
