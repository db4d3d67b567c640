// The gum following the teeth: generated gum by its skinning weights, a
// scanned arch by its blend weights.
#include "qva_algo/gingiva/deform.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace qva_algo::gingiva {

namespace geom = reconstruct::geom;

namespace {

// The kernel ends at 6 mm, while distances are measured in boxes padded by 8 mm. The measuring
// range must not drop below the kernel radius, or gum points that should still get a weight would
// read as infinitely far.
constexpr double kBlendRadiusMm = 6.0;
constexpr double kBlendEpsMm2 = 0.001;
constexpr double kBlendMeasureMm = 8.0;
constexpr size_t kBlendMarginPoints = 200;

// Exact comparison on purpose: a matrix that is off by rounding merely takes the full path in
// deform.
bool is_identity(const Mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (m[size_t(4 * c + r)] != (c == r ? 1.0 : 0.0)) return false;
  return true;
}

Vec3 apply(const Mat4& m, const Vec3& p) {
  Vec3 q;
  // Column-major affine transform: entries 12 to 14 are the translation, and the bottom row is
  // ignored, so there is no perspective division.
  for (int r = 0; r < 3; ++r) q[r] = ((m[size_t(r)] * p[0] + m[size_t(4 + r)] * p[1]) + m[size_t(8 + r)] * p[2]) + m[size_t(12 + r)];
  return q;
}

std::optional<Fdi> fdi_of(uint16_t label) {
  // Without this test the cast would wrap: 267 would turn into 11 and pass for a tooth.
  if (label > 255) return std::nullopt;
  auto f = Fdi::try_from(uint8_t(label));
  return f ? std::optional<Fdi>(*f) : std::nullopt;
}

}  // namespace

// Turns the dense vertex-by-tooth table into one sparse list per tooth. Weights up to 1e-5 and NaN
// fail the comparison and are dropped, and a tooth that moves nothing gets no entry.
DeformPrep deform_prep(const GumWeights& w) {
  DeformPrep out;
  const size_t T = w.teeth.size();
  if (T == 0) return out;
  const size_t n = w.weights.size() / T;
  for (size_t t = 0; t < T; ++t) {
    ToothDeform d{w.teeth[t], {}, {}};
    for (size_t v = 0; v < n; ++v)
      if (const float x = w.weights[v * T + t]; x > 1e-5f) {
        d.vertices.push_back(uint32_t(v));
        d.weights.push_back(double(x));
      }
    if (!d.vertices.empty()) out.push_back(std::move(d));
  }
  return out;
}

std::vector<Vec3> deform(std::span<const Vec3> rest, const DeformPrep& prep, const std::map<Fdi, Mat4>& movements) {
  std::vector<Vec3> out(rest.begin(), rest.end());
  for (const ToothDeform& d : prep) {
    const auto it = movements.find(d.tooth);
    if (it == movements.end() || is_identity(it->second)) continue;
    const size_t count = std::min(d.vertices.size(), d.weights.size());
    for (size_t k = 0; k < count; ++k) {
      const size_t v = d.vertices[k];
      // A prep built for a larger surface may name vertices that are not in this one.
      if (v >= rest.size()) continue;
      const Vec3& p = rest[v];
      const Vec3 q = apply(it->second, p);
      for (int c = 0; c < 3; ++c) out[v][c] += d.weights[k] * (q[c] - p[c]);
    }
  }
  return out;
}

// Each row of distances becomes one row of weights. With radius 6 and one tooth 3 mm away, q is
// 0.5 and the kernel 0.0625 * 3 / 9.001, about 0.0208; the constant 1/36 joins the sum, so the
// weight is about 0.43. At distance zero it is almost one.
std::vector<float> blend_weights(std::span<const double> distances, size_t columns, double radius, double eps) {
  std::vector<float> out(distances.size(), 0.0f);
  // A step of zero would never end the loop below.
  const size_t width = std::max<size_t>(columns, 1);
  std::vector<double> phi;
  for (size_t begin = 0; begin < distances.size(); begin += width) {
    const size_t end = std::min(begin + width, distances.size());
    phi.assign(end - begin, 0.0);
    double sum = -0.0;
    for (size_t i = begin; i < end; ++i) {
      const double d = distances[i];
      if (d < radius) {
        const double q = d / radius, a = 1.0 - q;
        phi[i - begin] = (a * a) * (a * a) * (4.0 * q + 1.0) / (d * d + eps);
      }
      sum += phi[i - begin];
    }
    // This constant is the share that stays still. It lets the weights fade to zero towards the
    // radius instead of being normalised back to one, and keeps the divisor above zero when no
    // tooth is near.
    sum += 1.0 / (radius * radius);
    for (size_t i = begin; i < end; ++i) {
      const double w = phi[i - begin] / sum;
      out[i] = std::isfinite(w) ? float(w) : 0.0f;
    }
  }
  return out;
}

GumResult<ScanBlend> scan_blend(std::span<const Vec3> vertices, std::span<const Face> triangles,
                                std::span<const uint16_t> labels) {
  const size_t n = vertices.size();
  if (labels.size() != n)
    return std::unexpected(
        GingivaError::invalid(std::to_string(labels.size()) + " labels for " + std::to_string(n) + " vertices"));
  for (const Face& f : triangles)
    if (f[0] >= n || f[1] >= n || f[2] >= n)
      return std::unexpected(GingivaError::invalid("a triangle refers to a missing vertex"));
  const std::vector<Edge> edges = geom::unique_edges(triangles);
  const MarginMap margins = margin_vertices(labels, edges, kBlendMarginPoints);
  ScanBlend b;
  std::vector<std::vector<Vec3>> sets;
  // Teeth and point sets grow together, so column t of the distances belongs to b.teeth[t]. A
  // label that is no valid tooth number gets no column and no entry in tooth_vertices, which
  // leaves its vertices unmoved in deform_scan.
  for (const auto& [label, list] : margins) {
    const auto f = fdi_of(label);
    if (!f) continue;
    b.teeth.push_back(*f);
    sets.emplace_back();
    for (size_t v : list) sets.back().push_back(vertices[v]);
  }
  std::vector<Vec3> gum;
  for (size_t v = 0; v < n; ++v)
    if (labels[v] == 0) {
      // Row j of the weights belongs to gum_vertices[j], so both lists must be filled in the same
      // order.
      b.gum_vertices.push_back(v);
      gum.push_back(vertices[v]);
    }
  const std::vector<double> D = distance_matrix(gum, sets, kBlendMeasureMm);
  b.weights = blend_weights(D, b.teeth.size(), kBlendRadiusMm, kBlendEpsMm2);
  for (size_t v = 0; v < n; ++v)
    if (const auto f = fdi_of(labels[v])) b.tooth_vertices[*f].push_back(v);
  return b;
}

// Tooth vertices move rigidly, gum vertices by the weighted sum of tooth displacements. Both start
// from the input positions, and a tooth without a transform adds nothing.
std::vector<Vec3> deform_scan(std::span<const Vec3> vertices, const ScanBlend& blend,
                              const std::map<Fdi, Mat4>& transforms) {
  std::vector<Vec3> out(vertices.begin(), vertices.end());
  const size_t n = vertices.size();
  for (const auto& [tooth, list] : blend.tooth_vertices) {
    const auto it = transforms.find(tooth);
    if (it == transforms.end()) continue;
    for (size_t i : list)
      if (i < n) out[i] = apply(it->second, vertices[i]);
  }
  const size_t T = blend.teeth.size(), G = blend.gum_vertices.size();
  std::vector<Vec3> shift(G, Vec3{0.0, 0.0, 0.0});
  for (size_t t = 0; t < T; ++t) {
    const auto it = transforms.find(blend.teeth[t]);
    if (it == transforms.end()) continue;
    for (size_t j = 0; j < G; ++j) {
      const size_t g = blend.gum_vertices[j];
      if (g >= n || j * T + t >= blend.weights.size()) continue;
      const float w = blend.weights[j * T + t];
      // Written as a negation so that NaN is skipped too.
      if (!(w > 1e-4f)) continue;
      const Vec3& x = vertices[g];
      const Vec3 q = apply(it->second, x);
      for (int c = 0; c < 3; ++c) shift[j][c] += double(w) * (q[c] - x[c]);
    }
  }
  for (size_t j = 0; j < G; ++j) {
    const size_t g = blend.gum_vertices[j];
    if (g >= n) continue;
    for (int c = 0; c < 3; ++c) out[g][c] = vertices[g][c] + shift[j][c];
  }
  return out;
}

}  // namespace qva_algo::gingiva
