#pragma once
// Arch preparation of the study models: tooth centroids, cusp tips, the
// common frame of the pair, canines, the buccal side angle and the two
// constructors of symmetric walls.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/study_base/outline.hpp"
#include "qva_algo/study_base/report.hpp"

namespace qva_algo::study_base {

using Mat4 = qv_case::Mat4;  // column-major

struct ArchInput {
  const qv_mesh::TriMesh* mesh = nullptr;  // borrowed, world coordinates
  std::span<const uint16_t> labels;        // per vertex: FDI number, 0 gum
  frame::ArchFrame frame;
};

struct Prepared {
  anatomy::Arch arch = anatomy::Arch::Lower;
  ArchInput input;
  std::vector<Vec3> vertices;  // in the arch base frame
  std::vector<bool> protect;   // the protected anatomy
  std::vector<Vec2> points;    // plan points (common frame x), mirrored
  Mat4 transform{};            // world to the arch base frame
  std::map<uint8_t, Vec3> centroids;
  double depth = 0.0;

  // Per quadrant (right, left): (|x|, y) of the highest vertex of tooth q*10+t.
  std::vector<Vec2> canine(unsigned t) const;
};

std::map<uint8_t, Vec3> tooth_centroids(std::span<const Vec3> points, std::span<const uint16_t> labels);
std::vector<Vec3> cusp_tips(std::span<const Vec3> points, std::span<const uint16_t> labels, const Vec3& up);

struct SymmetryAxis {
  Vec3 direction{};  // left to right
  Vec3 mid{};
};
std::optional<SymmetryAxis> symmetry_axis(anatomy::Arch arch, std::span<const Vec3> points,
                                          std::span<const uint16_t> labels);

struct FrameArch {
  std::span<const Vec3> points;  // case coordinates
  std::span<const uint16_t> labels;
  frame::ArchFrame frame;
};

struct Common {
  CommonFrame frame;
  Mat4 to_world{};  // columns x, y, z, origin
  Mat4 w{};         // world to the common frame
};

// At least one arch present; may add "mirrored_labels".
Common common_frame(const std::optional<FrameArch>& upper, const std::optional<FrameArch>& lower,
                    std::vector<Warning>& warnings);

double buccal_side_angle(const Prepared& p);

std::pair<outline::HalfPlane, outline::HalfPlane> wall_pair(const std::string& name, double angle_deg,
                                                            std::span<const Vec2> points, double margin);
std::pair<outline::HalfPlane, outline::HalfPlane> heels(const outline::HalfPlane& back,
                                                        const std::pair<outline::HalfPlane, outline::HalfPlane>& sides,
                                                        double angle_deg, double heel_length,
                                                        std::span<const Vec2> points, double margin);

// Affine M·(p, 1) without division.
Vec3 affine(const Mat4& m, const Vec3& p);
Mat4 multiply(const Mat4& a, const Mat4& b);

}  // namespace qva_algo::study_base
