/*
 * Builds segmentation errors, words them and compares them. Each factory sets the kind and the
 * fields that kind uses; message() and operator== switch on the kind to pick the same fields, so a
 * new kind has to be handled in all three places.
 */
#include "qva_algo/segmentation/error.hpp"

#include <cmath>

#include "qv_base/numtext.hpp"

namespace qva_algo::segmentation {

namespace {
using K = SegmentationErrorKind;
SegmentationError make(K k) {
  SegmentationError e;
  e.kind = k;
  return e;
}
// Spells NaN here, so num_plain is not called with one.
std::string num(double v) { return std::isnan(v) ? std::string("NaN") : qv_base::num_plain(v); }
}  // namespace

SegmentationError SegmentationError::bad_mesh(MeshPart part, MeshFault fault) {
  auto e = make(K::BadMesh);
  e.part = part;
  e.fault = fault;
  return e;
}
SegmentationError SegmentationError::seed_not_finite() { return make(K::SeedNotFinite); }
SegmentationError SegmentationError::no_seeds() { return make(K::NoSeeds); }
SegmentationError SegmentationError::target_faces(uint64_t v) {
  auto e = make(K::TargetFaces);
  e.count = v;
  return e;
}
SegmentationError SegmentationError::eta_convex(double v) {
  auto e = make(K::EtaConvex);
  e.value = v;
  return e;
}
SegmentationError SegmentationError::sigma(double v) {
  auto e = make(K::Sigma);
  e.value = v;
  return e;
}
SegmentationError SegmentationError::decimation(std::string text) {
  auto e = make(K::Decimation);
  e.text = std::move(text);
  return e;
}
SegmentationError SegmentationError::transfer(std::string text) {
  auto e = make(K::Transfer);
  e.text = std::move(text);
  return e;
}
SegmentationError SegmentationError::cancelled() { return make(K::Cancelled); }
SegmentationError SegmentationError::invalid(std::string text) {
  auto e = make(K::InvalidInput);
  e.text = std::move(text);
  return e;
}

const char* to_string(MeshPart p) { return p == MeshPart::Scan ? "Scan" : "Simplified"; }
const char* to_string(MeshFault f) {
  switch (f) {
    case MeshFault::NoTriangles: return "NoTriangles";
    case MeshFault::IndexOutOfRange: return "IndexOutOfRange";
    case MeshFault::NotFinite: return "NotFinite";
  }
  // Reached only by a value that is no named enumerator.
  return "NotFinite";
}

// The limits are plain text and are not tested here, so they must be kept in step with the checks
// by hand. "..=" includes the upper end: 200000 is inside.
std::string SegmentationError::message() const {
  switch (kind) {
    case K::BadMesh:
      return std::string("the ") + to_string(part) + " mesh is not usable: " + to_string(fault);
    case K::SeedNotFinite: return "a seed is not finite";
    case K::NoSeeds: return "this arch has no tooth marks: find the teeth or mark them first";
    case K::TargetFaces: return "target_faces " + std::to_string(count) + " is outside 5000..=200000";
    case K::EtaConvex: return "eta_convex " + num(value) + " is outside 0.01..=1";
    case K::Sigma: return "sigma " + num(value) + " is outside 0.1..=10";
    case K::Decimation: return "simplification of the scan failed: " + text;
    case K::Transfer: return "transfer of the labels failed: " + text;
    case K::Cancelled: return "cancelled";
    case K::InvalidInput: return "invalid input: " + text;
  }
  return "cancelled";
}

// Compares only the fields that belong to the kind; differences in the others do not count.
bool SegmentationError::operator==(const SegmentationError& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case K::BadMesh: return part == o.part && fault == o.fault;
    case K::TargetFaces: return count == o.count;
    case K::EtaConvex:
    // NaN is unequal to itself, so without the second test two errors made from NaN would differ.
    case K::Sigma: return value == o.value || (std::isnan(value) && std::isnan(o.value));
    case K::Decimation:
    case K::Transfer:
    case K::InvalidInput: return text == o.text;
    // SeedNotFinite, NoSeeds and Cancelled carry no data, so the kind settles it. A new kind with
    // data needs its own case, or two errors of that kind compare equal whatever they hold.
    default: return true;
  }
}

}  // namespace qva_algo::segmentation
