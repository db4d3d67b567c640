#pragma once
// Build orientation of a part: the opening-up base pose, tilted fans, the
// search that keeps islands off the fitting surface, and the wider search
// over the sphere of directions.
#include <cstdint>
#include <vector>

#include "qv_mesh/mesh.hpp"
#include "qv_print/orient/place.hpp"
#include "qv_print/part/part.hpp"

namespace qv_print::orient {

struct OrientParams {
  float lift_mm = 5.0f;
  float max_tilt_deg = 45.0f;
  float tilt_step_deg = 15.0f;
  float overhang_deg = 45.0f;
  uint32_t layer_um = 50;
};

// A build direction relative to the opening-up pose, in degrees.
struct Dir {
  double tilt_deg = 0.0;
  double azimuth_deg = 0.0;
  bool operator==(const Dir&) const = default;
};

inline constexpr double kDegToRad = 0.017453292519943295;

// Rotation turning the area-weighted fitting normal onto +Z (identity when
// that sum is negligible).
part::Quat opening_up(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting);
// Rotation by `tilt` about the horizontal axis (cos azimuth, sin azimuth, 0); radians.
part::Quat tilt_quat(double tilt, double azimuth);
// Up to eight directions one step (degrees) away.
std::vector<Dir> neighbours(const Dir& d, double step_deg);
// Per vertex: a touch flag, or within 0.35 mm of a fitting face.
std::vector<bool> near_fitting(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                               const std::vector<bool>& touches);
// The rotation followed by its long-side turn, normalised, with the lift.
part::Orientation pose(const qv_mesh::TriMesh& mesh, const part::Quat& q, float lift_mm);

std::vector<Dir> tilt_dirs(float max_tilt_deg, float tilt_step_deg);
std::vector<Dir> sphere();
// The fan of `tilt_dirs` as rotations.
std::vector<part::Quat> tilt_fan(float max_tilt_deg, float tilt_step_deg);

part::Orientation orient_with(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                              const OrientParams& params);
part::Orientation orient(const part::PrintPart& part, const OrientParams& params);

// Up to 16 further orientations, the most desirable first, none in `tried`.
std::vector<part::Orientation> wide_poses(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                                          const OrientParams& params, const std::vector<part::Orientation>& tried);

}  // namespace qv_print::orient
