#pragma once
// The built-in typodont: a procedural model dental arch as a height field
// over the base plane z = 0, a horseshoe gum ridge along an elliptical arch
// curve with fourteen crowns of four shapes on it. No randomness: the same
// argument gives the same mesh bit for bit, for any thread count.
//
// Frame: millimetres; x across the arch, y from the molars to the incisors
// (the curve's apex is (0, 30 s)), z up; crowns point to +z.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qv_mesh/mesh.hpp"

namespace qv_scanner::sim {

enum class ToothKind : uint8_t { Incisor = 0, Canine = 1, Premolar = 2, Molar = 3 };

// One crown.
struct Tooth {
  std::array<float, 2> center;   // on the arch curve
  std::array<float, 2> tangent;  // unit, toward increasing curve index
  std::array<float, 2> normal;   // unit, away from the origin
  float half_width_mm;           // half the fitted mesiodistal width
  float half_depth_mm;           // half the buccolingual depth, times the arch scale
  float crown_mm;                // crown height above the crown base
  ToothKind kind;
};

// Upper arch (scale 1) or lower arch (scale 0.92): vertices, faces and
// vertex normals, 0.25 mm grid.
qv_mesh::TriMesh typodont_arch(bool upper);

// The building blocks, for checks of the model itself.
namespace typodont {

inline constexpr size_t kCurveSegments = 800;

struct ArchCurve {
  std::vector<std::array<float, 2>> points;  // 801
  std::vector<float> arc;                    // cumulative lengths, arc[0] = 0
};

ArchCurve arch_curve(float scale);
// The 14 crowns: position 1 on the x < 0 half, position 1 on the x > 0
// half, position 2, ...
std::vector<Tooth> place_teeth(const ArchCurve& curve, bool upper);
// The height of the model at (x, y).
float height_at(const ArchCurve& curve, std::span<const Tooth> teeth, float x, float y);

struct Grid {
  std::array<float, 2> origin;
  uint32_t nx;
  uint32_t ny;
};
Grid grid(const ArchCurve& curve);

}  // namespace typodont
}  // namespace qv_scanner::sim
