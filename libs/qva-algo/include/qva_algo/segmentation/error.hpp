#pragma once
// The error of the tooth segmentation and the plain types its modules share.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "qv_case/fdi.hpp"
#include "qva_model/state_records.hpp"

namespace qva_algo::segmentation {

using Vec3 = std::array<double, 3>;
using Tri = std::array<uint32_t, 3>;
using Edge = std::array<uint32_t, 2>;

// One tooth mark of the case: its FDI number and the marked point.
using Seed = qva_model::Seed;

enum class MeshPart { Scan, Simplified };
enum class MeshFault { NoTriangles, IndexOutOfRange, NotFinite };

enum class SegmentationErrorKind {
  BadMesh,
  SeedNotFinite,
  NoSeeds,
  TargetFaces,
  EtaConvex,
  Sigma,
  Decimation,
  Transfer,
  Cancelled,
  // Lists handed to one of the helpers that do not fit together (an index
  // beyond its list, lists of different lengths).
  InvalidInput,
};

struct SegmentationError {
  SegmentationErrorKind kind = SegmentationErrorKind::Cancelled;
  MeshPart part = MeshPart::Scan;        // BadMesh
  MeshFault fault = MeshFault::NoTriangles;
  uint64_t count = 0;                    // TargetFaces
  double value = 0.0;                    // EtaConvex, Sigma
  std::string text;                      // Decimation, Transfer, InvalidInput

  static SegmentationError bad_mesh(MeshPart part, MeshFault fault);
  static SegmentationError seed_not_finite();
  static SegmentationError no_seeds();
  static SegmentationError target_faces(uint64_t v);
  static SegmentationError eta_convex(double v);
  static SegmentationError sigma(double v);
  static SegmentationError decimation(std::string text);
  static SegmentationError transfer(std::string text);
  static SegmentationError cancelled();
  static SegmentationError invalid(std::string text);

  // Display text.
  std::string message() const;
  bool operator==(const SegmentationError& o) const;
};

template <class T>
using SegResult = std::expected<T, SegmentationError>;

const char* to_string(MeshPart p);
const char* to_string(MeshFault f);

}  // namespace qva_algo::segmentation
