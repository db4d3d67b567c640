#pragma once
// The demonstration arch: a synthetic scan of one arch, its teeth standing
// on a gum band, every vertex labelled (the tooth number on the teeth, 0 on
// the gum), one seed per tooth and the ground truth of how each tooth was
// displaced and rotated away from an ideal arch. The malposition is random
// but fixed by a 64-bit seed: the same parameters give the same model, bit
// for bit.
//
// Case coordinates with z occlusal for both arches: the incisors towards +y,
// crowns towards +z, the gum below z = 0; the upper arch has the patient's
// right towards -x, the lower arch towards +x.
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/archform.hpp"
#include "qva_algo/vec.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::demo {

using anatomy::Arch;
using qv_case::Fdi;

enum class Severity : uint8_t { Mild, Moderate, Severe };

constexpr auto json_enum(qv_json::Tag<Severity>) {
  return qv_json::enumeration<Severity>(
      "Severity", {{Severity::Mild, "mild"}, {Severity::Moderate, "moderate"}, {Severity::Severe, "severe"}});
}
// "Mild", "Moderate", "Severe"
std::string_view debug_name(Severity s);

struct Params {
  Arch arch = Arch::Lower;
  Severity severity = Severity::Moderate;
  uint64_t seed = 7;
  bool third_molars = false;
  bool operator==(const Params&) const = default;
};

// Object (every key optional, unknown or repeated keys refused) or array
// of up to four values in field order.
qv_json::Result<Params> read_params(const qv_json::Value& v);
qv_json::Value params_schema();

struct ToothTruth {
  double rotation_deg = 0;  // about the long axis
  double shift_mm = 0;      // across the arch
  double vertical_mm = 0;   // along z
  double tip_deg = 0;       // about the across-arch axis
  double torque_deg = 0;    // about the along-arch axis, bias included
  Vec3 position{};          // the seed point: the placed crown apex
  bool operator==(const ToothTruth&) const = default;
};

struct DemoArch {
  qv_mesh::TriMesh mesh;  // teeth, then the gum; vertex_labels set
  std::vector<qva_model::Seed> seeds;  // arch order
  std::map<Fdi, ToothTruth> truth;
  Arch arch = Arch::Lower;
};

// The random source of the generator.
class Draws {
 public:
  virtual ~Draws() = default;
  // In [0, 1).
  virtual double uniform() = 0;
  // Standard normal from two uniform draws.
  virtual double normal() = 0;
};

// xoshiro256++ seeded through SplitMix64.
class SeededDraws final : public Draws {
 public:
  explicit SeededDraws(uint64_t seed);
  uint64_t next();
  double uniform() override;
  double normal() override;

 private:
  uint64_t s_[4];
};

// How far the severities move the teeth: crowding is the overlap per side,
// the rest the bounds of the per-tooth draws.
struct Malposition {
  double crowding_per_side_mm = 0, rotation_deg = 0, tip_torque_deg = 0, shift_mm = 0, vertical_mm = 0;
  bool operator==(const Malposition&) const = default;
};
Malposition malposition(Severity s);

// Where the generator puts one tooth: tooth coordinates (those of
// tooth_mesh) map to the case by origin + frame · rotation · p.
struct Placement {
  Fdi fdi = *Fdi::try_from(11);
  Mat3 frame{};     // x along the chord, z occlusal
  Mat3 rotation{};  // local_rotation of the truth
  Vec3 origin{};    // the chord's middle, shifted by the truth
  ToothTruth truth;
  Vec3 place(const Vec3& p) const { return add(origin, mul(frame, mul(rotation, p))); }
};

struct Layout {
  archform::ArchCurve curve;
  std::vector<Placement> teeth;  // the patient's right from the midline, then the left
  double s_lo = 0, s_hi = 0;     // arc-length span of the teeth on the curve
};

// The ideal arch of the teeth and their placements, five draws per tooth in
// the order of `teeth` on each side; the demonstration arch is this layout
// with the severity's malposition.
Layout layout(Arch arch, const std::vector<Fdi>& teeth, const Malposition& k, Draws& draws);

DemoArch run(const Params& params);
DemoArch generate_with(const Params& params, Draws& draws);
// The beta arch form whose right half is as long as the teeth's widths
// plus 1 mm (depth by bisection between 10 and 45 mm).
archform::ArchCurve ideal_arch(Arch arch, const std::vector<Fdi>& teeth);
// Rz(rotation) Ry(tip) Rx(torque), degrees.
Mat3 local_rotation(double rotation_deg, double tip_deg, double torque_deg);

// --- tooth and gum meshes ---------------------------------------------------

enum class CrownClass : uint8_t { Incisor = 0, Canine = 1, Premolar = 2, Molar = 3 };
CrownClass crown_class(unsigned position_digit);

struct ToothMesh {
  std::vector<Vec3> vertices;  // tooth coordinates: x along the arch, z the long axis
  std::vector<qv_mesh::Face> faces;
  Vec3 apex{};  // top centre of the crown, (0, 0, Z)
};

// Top centre of the crown in tooth coordinates, (0, 0, Z).
Vec3 crown_apex(Fdi tooth);
// A closed tooth of 23 rings of n vertices plus apex and bottom: 23n + 2
// vertices, 46n faces.
ToothMesh tooth_mesh(Fdi tooth, uint32_t n);
// Scale factors of the cross-section's half-widths at relative height h.
std::pair<double, double> profile(CrownClass c, double h);
// Height factor of the occlusal surface at (u, v) in -1..1.
double cap(CrownClass c, double u, double v, bool lower);

struct GumMesh {
  std::vector<Vec3> vertices;
  std::vector<qv_mesh::Face> faces;
};
// A closed band of 40-point sections along the curve from s = a to b (the
// last section may lie up to one step past b), faces facing outwards.
GumMesh gum_mesh(const archform::ArchCurve& curve, double a, double b, double step, double half_width,
                 double height);

}  // namespace qva_algo::demo
