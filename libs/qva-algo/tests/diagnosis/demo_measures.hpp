#pragma once
// Tooth measures and crown points of a scan-like demonstration arch,
// measured by the teeth step as the planning commands do.
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/demo.hpp"
#include "qva_algo/diagnosis/diagnosis.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_testkit/arch.hpp"

namespace qva_algo::diagnosis::testing {

using teeth::measures_of;

struct MeasuredArch {
  qva_testkit::ArchFixture fixture;
  Measures measures;
  Crowns crowns;
};

inline MeasuredArch measured_arch(Arch arch, std::optional<demo::Severity> severity, uint64_t seed = 1) {
  qva_testkit::ArchParams p;
  p.arch = arch;
  p.seed = seed;
  p.malposition = severity;
  MeasuredArch out{qva_testkit::make_arch(p).value(), {}, {}};
  const auto& mesh = out.fixture.mesh;
  std::vector<Vec3> points;
  points.reserve(mesh.vertices.size());
  for (const auto& v : mesh.vertices) points.push_back({v[0], v[1], v[2]});
  const teeth::LabelledArch in{points, mesh.faces, *mesh.vertex_labels, arch};
  const auto geo = teeth::run(in, teeth::Params::defaults()).value();
  for (const auto& [f, g] : geo.teeth) out.measures.emplace(f, measures_of(g));
  out.crowns = crowns_of(points, *mesh.vertex_labels);
  return out;
}

// Measures from the generator's own tooth placements: the crown of each
// tooth mesh (z >= 0) placed by its truth frame, contacts as the means of
// the 0.3 mm slabs at both ends along the tooth's x axis (the one nearer
// the incisors' midpoint is mesial), the width the crown's extent along x.
inline Measures truth_measures(const qva_testkit::ArchFixture& fx) {
  Vec3 mid{0, 0, 0};
  int n = 0;
  for (const auto& [f, t] : fx.teeth)
    if (anatomy::position(f) == 1) {
      mid = add(mid, t.frame.pose.t);
      ++n;
    }
  if (n > 0) mid = scale(mid, 1.0 / n);
  Measures out;
  for (const auto& [f, t] : fx.teeth) {
    const demo::ToothMesh local = demo::tooth_mesh(f, 48);
    std::vector<Vec3> crown;
    for (const Vec3& p : local.vertices)
      if (p[2] >= 0.0) crown.push_back(p);
    double lo = crown.front()[0], hi = lo;
    for (const Vec3& p : crown) {
      lo = std::min(lo, p[0]);
      hi = std::max(hi, p[0]);
    }
    Vec3 a{0, 0, 0}, b{0, 0, 0}, c{0, 0, 0};
    int na = 0, nb = 0;
    for (const Vec3& p : crown) {
      const Vec3 q = t.frame.pose.apply_point(p);
      c = add(c, q);
      if (p[0] <= lo + 0.3) a = add(a, q), ++na;
      if (p[0] >= hi - 0.3) b = add(b, q), ++nb;
    }
    a = scale(a, 1.0 / na);
    b = scale(b, 1.0 / nb);
    qva_model::ToothMeasures m;
    m.centroid = scale(c, 1.0 / static_cast<double>(crown.size()));
    m.reference = m.centroid;
    const bool a_mesial = norm(sub(a, mid)) < norm(sub(b, mid));
    m.contact_m = a_mesial ? a : b;
    m.contact_d = a_mesial ? b : a;
    m.width_md = hi - lo;
    m.width_bl = anatomy::typical_diameters(f).second;
    m.height = 8.0;
    out.emplace(f, m);
  }
  return out;
}

}  // namespace qva_algo::diagnosis::testing
