#pragma once
// Both arches in a known occlusion, and a buccal bite scan cut from them.
//
// The pair's frame is the occlusion frame of a real scan: the lower arch as
// make_arch gives it (crowns +z, incisors +y, the patient's right +x) and
// the upper arch turned half a turn about y onto it, crowns down, its molar
// cusps on the lower ones and its incisors in front of the lower incisors.
#include <cstdint>
#include <expected>
#include <optional>

#include "qv_case/pose.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_testkit {

struct PairParams {
  uint64_t seed = 1;                    // the upper arch uses seed + 1
  uint64_t target_faces = kTestFaces;   // per arch
  std::optional<qva_algo::demo::Severity> malposition;
  bool operator==(const PairParams&) const = default;
};

struct ArchPair {
  ArchFixture upper;  // in the pair's frame
  ArchFixture lower;
  // make_arch's upper arch coordinates to the pair's frame.
  qv_case::Pose upper_to_pair;
  bool operator==(const ArchPair&) const = default;
};

std::expected<ArchPair, FixtureError> make_pair(const PairParams& params);

// The fixture with every point, seed and tooth frame moved by the pose.
ArchFixture transformed(const ArchFixture& f, const qv_case::Pose& pose);

struct BiteParams {
  uint64_t seed = 1;
  bool right = true;         // the patient's right side, else the left
  double spacing_mm = 0.2;   // of the scanner's sample grid
  double noise_mm = 0.02;    // standard deviation along the view
  bool operator==(const BiteParams&) const = default;
};

struct BiteScan {
  // What a scanner held at the buccal side sees of both arches around the
  // premolars (30 x 16 mm): one open surface sampled afresh on its own
  // grid, with noise, in the scanner's coordinates.
  qv_mesh::TriMesh mesh;
  // The truth: bite coordinates to the pair's frame.
  qv_case::Pose to_pair;
  bool operator==(const BiteScan&) const = default;
};

BiteScan make_bite(const ArchPair& pair, const BiteParams& params);

}  // namespace qva_testkit
