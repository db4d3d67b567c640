#pragma once
// Scan-like arch fixtures: one open, welded surface per arch as an intraoral
// scanner gives it, the crowns fused to the gum with real margins and
// interdental grooves, the gum cut off along the bottom (the upper arch with
// its palate), and the truth it was built from: FDI labels per vertex and
// per face (0 gum), one seed at each crown's occlusal centre and each
// tooth's frame. Deterministic for a seed: the same parameters give the same
// bytes on any number of threads.
//
// Coordinates are those of the demonstration arch (qva_algo::demo): z
// occlusal for both arches, incisors towards +y, the gum below z = 0; the
// upper arch has the patient's right towards -x, the lower towards +x. The
// pair (pair.hpp) puts the upper arch into the occlusion frame of a real
// scan, crowns down.
//
// Test support only: linked by tests, benchmarks and the sample generator
// (apps/sample-arch), never by a shipped program.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/demo.hpp"
#include "qva_model/state_records.hpp"

namespace qva_testkit {

using qv_case::Fdi;
using qva_algo::anatomy::Arch;

// About 50,000 faces for tests, 500,000 for benchmarks.
inline constexpr uint64_t kTestFaces = 50'000;
inline constexpr uint64_t kBenchFaces = 500'000;
// The range of target_faces.
inline constexpr uint64_t kMinFaces = 5'000;
inline constexpr uint64_t kMaxFaces = 4'000'000;

struct ArchParams {
  Arch arch = Arch::Upper;
  uint64_t seed = 1;
  // The open surface has at most this many faces, within a few percent.
  uint64_t target_faces = kTestFaces;
  // Crowding, rotations, tips, torques and shifts drawn as the
  // demonstration arch draws them for this severity; absent: teeth on the
  // ideal arch.
  std::optional<qva_algo::demo::Severity> malposition;
  bool third_molars = false;
  // Teeth left out; their space on the arch stays open (edentulous ridge).
  std::vector<Fdi> missing;
  // A tall retromolar heel (pad or tuberosity) behind the last molars.
  bool tall_heel = false;
  // A based scan: the border walled straight down to a flat base, one
  // closed solid (not with ragged_border).
  bool closed = false;
  // The border torn unevenly along the cut, with small islands of gum left
  // below it, as scanners leave them.
  bool ragged_border = false;
  // The vertices of the ridge section at the midline stored twice, the
  // copies used by the faces on one side, as a scan exported in pieces has
  // them: welded by position it is the same surface.
  bool duplicated_seam = false;
  bool operator==(const ArchParams&) const = default;
};

struct ToothTruth {
  // Tooth coordinates (those of demo::tooth_mesh: x along the arch, z the
  // long axis towards the crown, origin at the cervical centre) to the
  // fixture's; the centre of resistance in tooth coordinates.
  qva_model::ToothFrame frame;
  // The drawn malposition (zero rotation and shift on the ideal arch);
  // position is the seed point.
  qva_algo::demo::ToothTruth malposition;
  bool operator==(const ToothTruth&) const = default;
};

struct ArchFixture {
  qv_mesh::TriMesh mesh;               // vertex_labels and face_labels set
  std::vector<qva_model::Seed> seeds;  // arch order, one per present tooth
  std::map<Fdi, ToothTruth> teeth;
  Arch arch = Arch::Upper;
  bool operator==(const ArchFixture&) const = default;
};

enum class FixtureErrorKind : uint8_t { FaceBudget, ToothNotInArch, ClosedAndRagged };

struct FixtureError {
  FixtureErrorKind kind = FixtureErrorKind::FaceBudget;
  uint64_t value = 0;  // the refused face count or tooth number
  std::string message() const;
};

std::expected<ArchFixture, FixtureError> make_arch(const ArchParams& params);

// The default test-size arch (seed 1, ideal teeth), built once per process.
const ArchFixture& test_arch(Arch arch);

// The scan as exported in pieces along the crown outlines: every vertex
// shared by gum and crown faces is stored again, at the same position, for
// the crown faces (labels copied). Welded by position it is the same
// surface; the mesh must carry face and vertex labels.
qv_mesh::TriMesh seamed_along_crowns(const qv_mesh::TriMesh& mesh);

}  // namespace qva_testkit
