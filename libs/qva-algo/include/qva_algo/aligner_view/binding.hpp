#pragma once
// Shows a cached aligner on teeth that moved since it was built: every
// vertex is bound once to the nearby teeth of the stage model, then follows
// a weighted mix of their rigid movements.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qv_mesh/mesh.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::aligner_view {

using qv_case::Fdi;
using Mat4 = qv_case::Mat4;  // column-major
using Vec3f = qv_mesh::Vec3f;

// The stage model at bind time (borrowed): weight of point i for tooth t at
// i * teeth.size() + t.
struct BindModel {
  std::span<const Fdi> teeth;
  std::span<const Vec3> points;
  std::span<const float> weights;
};

struct BoundTooth {
  Fdi fdi;
  std::vector<uint32_t> vertices;  // strictly ascending
  std::vector<float> weights;
  std::vector<Vec3f> positions;    // rest positions of those vertices
};

struct Binding {
  std::vector<Vec3f> rest;
  std::vector<BoundTooth> teeth;  // model tooth order

  float weight(Fdi fdi, uint32_t vertex) const;
};

// Largest weight matrix (vertices x teeth) a binding builds.
inline constexpr size_t kMaxWeights = size_t(1) << 26;

struct BindError {
  enum class Kind { Model, Message };
  Kind kind = Kind::Model;
  std::string text;
  static BindError model() { return {Kind::Model, "the model has no points or its weights do not fit them"}; }
  static BindError message(std::string t) { return {Kind::Message, std::move(t)}; }
  const std::string& message() const { return text; }
};

std::expected<Binding, BindError> bind(std::span<const Vec3f> vertices, const BindModel& model);
// Per tooth of current: current x bound^-1, or current when not bound.
std::map<Fdi, Mat4> relative(const std::map<Fdi, Mat4>& current, const std::map<Fdi, Mat4>& bound);
std::vector<Vec3f> deform(const Binding& binding, const std::map<Fdi, Mat4>& poses);

}  // namespace qva_algo::aligner_view
