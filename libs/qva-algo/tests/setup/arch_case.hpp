/*
 * Runs the frame step and then the tooth step on a labelled mesh and keeps the results in one
 * struct. The tooth step is given the projected vertices, so tooth geometry and vertices share the
 * arch frame. If either step fails, the caller gets nothing.
 */
#pragma once
// Setup input from a labelled arch as the planning command builds it: the
// scan moved into its arch frame, the tooth geometry measured there.
#include <map>
#include <optional>
#include <vector>

#include "qva_algo/frame.hpp"
#include "qva_algo/setup/setup.hpp"
#include "qva_algo/teeth.hpp"
#include "qv_mesh/mesh.hpp"

namespace qva_algo::setup::testing {

struct ArchCase {
  std::vector<Vec3> vertices;
  std::vector<uint16_t> labels;
  std::vector<Fdi> order;
  std::map<Fdi, ToothInput> teeth;
  std::map<Fdi, Mat4> locked;
  std::vector<Fdi> excluded;
  anatomy::Arch arch = anatomy::Arch::Lower;

  // teeth and locked go in by address, so the input is usable only while this ArchCase stays alive
  // and in place.
  SetupInput input() const {
    SetupInput in;
    in.vertices = vertices;
    in.labels = labels;
    in.order = order;
    in.teeth = &teeth;
    in.excluded = excluded;
    in.locked = &locked;
    in.arch = arch;
    return in;
  }
};

inline std::optional<ArchCase> arch_case(const qv_mesh::TriMesh& mesh, const std::vector<qva_model::Seed>& seeds,
                                         anatomy::Arch arch) {
  std::vector<Vec3> pts;
  for (const auto& v : mesh.vertices) pts.push_back({v[0], v[1], v[2]});
  auto fr = frame::run(frame::FrameInput{pts, seeds, arch, false});
  if (!fr) return std::nullopt;
  const auto& af = fr->arch_frame;
  ArchCase c;
  c.arch = arch;
  for (const Vec3& p : pts) {
    // Shift to the origin before projecting: the axes give directions only.
    const Vec3 q = sub(p, af.origin);
    c.vertices.push_back({dot(q, af.x), dot(q, af.y), dot(q, af.n)});
  }
  // The mesh must carry vertex labels, in vertex order.
  c.labels = *mesh.vertex_labels;
  auto out = teeth::run({c.vertices, mesh.faces, c.labels, arch}, teeth::Params::defaults());
  if (!out) return std::nullopt;
  c.order = out->order;
  for (const auto& [f, g] : out->teeth) c.teeth.emplace(f, ToothInput::from(g));
  return c;
}

}  // namespace qva_algo::setup::testing
