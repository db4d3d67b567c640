/*
 * Ties the vertices of a mesh to teeth by blended weights and moves them when the teeth move. bind
 * takes each vertex's weights from nearby points of a model and stores them per tooth, together
 * with the rest positions. relative turns absolute tooth poses into motions since binding, and
 * deform adds those motions, scaled by weight, to the rest shape. deform starts from rest on each
 * call, so results do not accumulate from one call to the next.
 */
#include "qva_algo/aligner_view/binding.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "qv_geom/knn.hpp"
#include "qv_jobs/parallel.hpp"

namespace qva_algo::aligner_view {

// Uses a binary search, so a tooth's vertices must be in ascending order, as bind leaves them.
// Zero is returned for an unbound tooth or vertex.
float Binding::weight(Fdi fdi, uint32_t vertex) const {
  for (const BoundTooth& t : teeth) {
    if (t.fdi != fdi) continue;
    const auto it = std::lower_bound(t.vertices.begin(), t.vertices.end(), vertex);
    if (it == t.vertices.end() || *it != vertex) return 0.0f;
    const auto k = size_t(it - t.vertices.begin());
    return k < t.weights.size() ? t.weights[k] : 0.0f;
  }
  return 0.0f;
}

std::expected<Binding, BindError> bind(std::span<const Vec3f> vertices, const BindModel& model) {
  const size_t np = model.points.size(), nt = model.teeth.size();
  // Comparing np with size / nt first means the product np * nt is evaluated only when it cannot
  // overflow. A model with points but no teeth is accepted if its weight table is empty too.
  if (np == 0 || (nt != 0 && np > model.weights.size() / nt) || model.weights.size() != np * nt)
    return std::unexpected(BindError::model());
  std::vector<Vec3f> pts(np);
  for (size_t i = 0; i < np; ++i)
    pts[i] = {float(model.points[i][0]), float(model.points[i][1]), float(model.points[i][2])};
  auto index = qv_geom::knn::KnnIndex::build(pts);
  if (!index) return std::unexpected(BindError::message(index.error().message()));
  for (size_t v = 0; v < vertices.size(); ++v)
    for (float c : vertices[v])
      if (!std::isfinite(c)) return std::unexpected(BindError::message("vertex " + std::to_string(v) + " is not finite"));
  const size_t k = std::min<size_t>(np, 8);
  const size_t nv = vertices.size();
  // Checked by division, again to avoid overflow, and before the nv * nt table is allocated.
  if (nt != 0 && nv > kMaxWeights / nt)
    return std::unexpected(BindError::message("the binding of " + std::to_string(nv) + " vertices to " +
                                              std::to_string(nt) + " teeth would hold more than " +
                                              std::to_string(kMaxWeights) + " weights"));
  std::vector<float> w(nv * nt, 0.0f);
  // Rounds up to blocks of 256 vertices: 600 vertices make 3 blocks, the last covering 512 to 599.
  // Each block writes only its own rows of w, so the workers need no lock.
  const size_t chunks = (nv + 255) / 256;
  qv_jobs::par_for(chunks, 1, [&](size_t chunk) {
    std::vector<std::pair<double, uint32_t>> near;
    for (size_t v = chunk * 256; v < std::min(nv, chunk * 256 + 256); ++v) {
      const Vec3f& q = vertices[v];
      // Asks for more candidates than are used. Distances are then recomputed in double and
      // sorted, so the final choice of at most 8 does not rest on the index's own ranking.
      const auto nb = index->nearest_k(q, 16);
      near.clear();
      for (const auto& n : nb) {
        const Vec3& p = model.points[n.index];
        const double dx = double(q[0]) - p[0], dy = double(q[1]) - p[1], dz = double(q[2]) - p[2];
        near.emplace_back((dy * dy + dx * dx) + dz * dz, n.index);
      }
      std::stable_sort(near.begin(), near.end(),
                       [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
      if (near.size() > k) near.resize(k);
      std::vector<double> ws(near.size());
      double sum = 0.0;
      for (size_t i = 0; i < near.size(); ++i) {
        const double d = std::sqrt(near[i].first);
        // Inverse-square weighting, where 0.04 avoids a division by zero and softens the peak:
        // distance 0 gives 25, distance 0.2 gives 12.5. Dividing by sum later makes the shares add
        // up to 1.
        ws[i] = 1.0 / (d * d + 0.04);
        sum += ws[i];
      }
      float* row = w.data() + v * nt;
      for (size_t i = 0; i < near.size(); ++i) {
        const auto f = float(ws[i] / sum);
        const float* mw = model.weights.data() + size_t(near[i].second) * nt;
        for (size_t t = 0; t < nt; ++t) row[t] += f * mw[t];
      }
    }
  });
  Binding b;
  b.rest.assign(vertices.begin(), vertices.end());
  for (size_t t = 0; t < nt; ++t) {
    BoundTooth bt{model.teeth[t], {}, {}, {}};
    for (size_t v = 0; v < nv; ++v) {
      const float x = w[v * nt + t];
      // Drops negligible weights, and NaN too because the test is negated. Vertices are visited in
      // rising order, which gives weight() its sorted list.
      if (!(x > 1e-5f)) continue;
      bt.vertices.push_back(uint32_t(v));
      bt.weights.push_back(x);
      bt.positions.push_back(b.rest[v]);
    }
    // A tooth that influences no vertex gets no entry.
    if (!bt.vertices.empty()) b.teeth.push_back(std::move(bt));
  }
  return b;
}

namespace {

// Column-major product a * b: applied to a point, b acts first and a second.
Mat4 mul4(const Mat4& a, const Mat4& b) {
  Mat4 o{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      o[size_t(4 * c + r)] = ((a[size_t(r)] * b[size_t(4 * c)] + a[size_t(4 + r)] * b[size_t(4 * c + 1)]) +
                              a[size_t(8 + r)] * b[size_t(4 * c + 2)]) +
                             a[size_t(12 + r)] * b[size_t(4 * c + 3)];
  return o;
}

// Transposes the rotation and uses -Rᵀt as translation. This is an inverse only for a rotation
// plus translation; scale or shear in m would give a wrong result.
Mat4 rigid_inverse(const Mat4& m) {
  Mat4 o{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) o[size_t(4 * c + r)] = m[size_t(4 * r + c)];
  for (int r = 0; r < 3; ++r)
    o[size_t(12 + r)] = -((o[size_t(r)] * m[12] + o[size_t(4 + r)] * m[13]) + o[size_t(8 + r)] * m[14]);
  o[15] = 1.0;
  return o;
}

}  // namespace

// Undoes the pose at binding and then applies the current one, so an unmoved tooth comes out as
// identity up to rounding. A tooth absent from bound keeps its current pose as the motion; one
// absent from current is left out.
std::map<Fdi, Mat4> relative(const std::map<Fdi, Mat4>& current, const std::map<Fdi, Mat4>& bound) {
  std::map<Fdi, Mat4> out;
  for (const auto& [fdi, c] : current) {
    const auto it = bound.find(fdi);
    out.emplace(fdi, it == bound.end() ? c : mul4(c, rigid_inverse(it->second)));
  }
  return out;
}

// Expects motions relative to the rest shape, as relative returns them. Teeth without a pose
// contribute nothing.
std::vector<Vec3f> deform(const Binding& binding, const std::map<Fdi, Mat4>& poses) {
  std::vector<Vec3f> out = binding.rest;
  static constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const BoundTooth& t : binding.teeth) {
    const auto it = poses.find(t.fdi);
    if (it == poses.end()) continue;
    Mat4 d{};
    bool identity = true;
    for (size_t e = 0; e < 16; ++e) {
      // Works with the pose minus identity, which yields a displacement rather than a position.
      // The weights of a vertex therefore need not sum to 1: the missing share simply stays at
      // rest.
      d[e] = it->second[e] - kIdentity[e];
      identity = identity && std::fabs(d[e]) < 1e-12;
    }
    if (identity) continue;
    float a[3][3], b[3];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) a[r][c] = float(d[size_t(4 * c + r)]);
      b[r] = float(d[size_t(12 + r)]);
    }
    const size_t n = std::min({t.vertices.size(), t.weights.size(), t.positions.size()});
    for (size_t j = 0; j < n; ++j) {
      const Vec3f& p = t.positions[j];
      const float w = t.weights[j];
      if (t.vertices[j] >= out.size()) continue;  // only a hand-made binding points past rest
      Vec3f& o = out[t.vertices[j]];
      for (int c = 0; c < 3; ++c) {
        const float disp = std::fma(p[2], a[c][2], std::fma(p[1], a[c][1], p[0] * a[c][0])) + b[c];
        // Displacements come from the stored rest position, not from o, so teeth add up
        // independently: weight 0.5 with a shift of 2 plus weight 0.25 with a shift of 4 moves the
        // vertex by 2.
        o[size_t(c)] += w * disp;
      }
    }
  }
  return out;
}

}  // namespace qva_algo::aligner_view
