#include "qva_module/commands/export/shells/steps.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qva_module::commands::export_::shells {

Vec3 apply_point(const Mat4& m, const Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

Vec3 apply_vector(const Mat4& m, const Vec3& v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2], m[1] * v[0] + m[5] * v[1] + m[9] * v[2],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2]};
}

qv_mesh::TriMesh rigid(const Mat4& m, const qv_mesh::TriMesh& mesh) {
  std::vector<qv_mesh::Vec3f> v;
  v.reserve(mesh.vertices.size());
  for (const auto& p : mesh.vertices) {
    const Vec3 q = apply_point(m, {double(p[0]), double(p[1]), double(p[2])});
    v.push_back({float(q[0]), float(q[1]), float(q[2])});
  }
  return qv_mesh::TriMesh(std::move(v), mesh.faces);
}

qv_mesh::TriMesh place_back(const qv_mesh::TriMesh& s, const qv_mesh::TriMesh& moved, const qv_mesh::TriMesh& model,
                            const Mat4& back) {
  qv_mesh::TriMesh out = rigid(back, s);
  const size_t n = std::min({moved.vertices.size(), model.vertices.size(), s.vertices.size()});
  for (size_t i = 0; i < n; ++i)
    if (s.vertices[i] == moved.vertices[i]) out.vertices[i] = model.vertices[i];
  return out;
}

uint32_t micrometres(double mm) {
  const double um = std::round(std::max(mm, 0.0) * 1000.0);
  if (!(um < 4294967295.0)) return std::isnan(um) ? 0u : 4294967295u;
  return uint32_t(um);
}

namespace {

Mat4 placement(const Mat4& to_arch, const std::map<Fdi, Mat4>& deltas, Fdi t) {
  const auto d = deltas.find(t);
  if (d == deltas.end()) return to_arch;
  const Mat4& a = to_arch;
  const Mat4& b = d->second;
  Mat4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
  return out;
}

}  // namespace

std::vector<qva_algo::stamp::ToothSite> stamp_sites(std::span<const qva_algo::trim::Tooth> teeth,
                                                    const std::map<Fdi, Mat4>& deltas, const Mat4& to_arch,
                                                    const std::map<Fdi, qva_model::ToothFrame>& frames) {
  std::vector<qva_algo::stamp::ToothSite> out;
  out.reserve(teeth.size());
  for (const auto& t : teeth) {
    qva_algo::stamp::ToothSite s;
    s.tooth = t.fdi;
    s.points = t.points;
    if (auto f = frames.find(t.fdi); f != frames.end()) {
      const Vec3 x = qv_case::rotate(f->second.pose.q, {1.0, 0.0, 0.0});
      s.axis = apply_vector(placement(to_arch, deltas, t.fdi), x);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::map<Fdi, std::pair<Vec3, Vec3>> trim_axes(std::span<const Fdi> fdis, const std::map<Fdi, Mat4>& deltas,
                                               const Mat4& to_arch,
                                               const std::map<Fdi, qva_model::ToothFrame>& frames) {
  std::map<Fdi, std::pair<Vec3, Vec3>> out;
  for (Fdi t : fdis) {
    const auto f = frames.find(t);
    if (f == frames.end()) continue;
    const Mat4 m = placement(to_arch, deltas, t);
    const Vec3 o = apply_point(m, f->second.pose.t);
    Vec3 y = apply_vector(m, qv_case::rotate(f->second.pose.q, {0.0, 1.0, 0.0}));
    const double n = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    if (std::isfinite(n) && n > 0.0)
      y = {y[0] / n, y[1] / n, y[2] / n};
    else
      y = {0.0, 0.0, 0.0};
    out.emplace(t, std::pair{o, y});
  }
  return out;
}

std::vector<Box> ramp_boxes(std::span<const qv_mesh::TriMesh> meshes, double margin) {
  std::vector<Box> out;
  for (const auto& m : meshes) {
    if (m.vertices.empty()) continue;
    Box b;
    for (int k = 0; k < 3; ++k) b.min[k] = b.max[k] = double(m.vertices[0][k]);
    for (const auto& v : m.vertices)
      for (int k = 0; k < 3; ++k) {
        b.min[k] = std::min(b.min[k], double(v[k]));
        b.max[k] = std::max(b.max[k], double(v[k]));
      }
    for (int k = 0; k < 3; ++k) b.min[k] -= margin, b.max[k] += margin;
    out.push_back(b);
  }
  return out;
}

std::string bars_text(std::span<const qva_algo::trim::bars::Bar> bars) {
  std::string out;
  for (const auto& b : bars) {
    if (!out.empty()) out += ", ";
    out += b.a.to_string() + "-" + b.b.to_string();
  }
  return out;
}

std::string weak_text(std::span<const qva_algo::trim::bars::Weak> weak) {
  std::string out;
  for (const auto& w : weak) {
    if (!out.empty()) out += ", ";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, w.mm2);
    out += w.a.to_string() + "-" + w.b.to_string() + " (" + std::string(buf, r.ptr) + " mm²)";
  }
  return out;
}

std::optional<std::string> fold_check(const Defects& base, const Defects& c) {
  bool ok;
  if (c.self_intersections)
    ok = base.self_intersections && *base.self_intersections >= *c.self_intersections &&
         base.degenerate >= c.degenerate;
  else
    ok = base.degenerate >= c.degenerate;
  if (ok) return std::nullopt;
  uint64_t si = 0;
  if (c.self_intersections)
    si = base.self_intersections
             ? (*c.self_intersections > *base.self_intersections ? *c.self_intersections - *base.self_intersections : 0)
             : *c.self_intersections;
  const uint64_t deg = c.degenerate > base.degenerate ? c.degenerate - base.degenerate : 0;
  return "the text would fold the surface (" + std::to_string(si) + " self-intersections, " + std::to_string(deg) +
         " triangles of no area)";
}

size_t parallel_hint_for(double voxel_mm) {
  double r = voxel_mm / 0.1;
  r = r * r;
  r = 4.0 * r;
  r = std::floor(r);
  if (!(r >= 2.0)) return 2;
  if (r >= 64.0) return 64;
  return size_t(r);
}

}  // namespace qva_module::commands::export_::shells
