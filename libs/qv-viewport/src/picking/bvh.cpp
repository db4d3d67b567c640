#include "qv_viewport/picking/bvh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace qv_viewport {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// IEEE 754 total order as a signed key: -NaN < -inf < ... < -0 < +0 < ... < +NaN.
int32_t total_key(float v) {
  int32_t i = std::bit_cast<int32_t>(v);
  return i ^ int32_t(uint32_t(i >> 31) >> 1);
}

bool finite3(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Slab test against [t_min, best]; returns the entry value when visited.
// The min/max forms mirror fmin/fmax: a NaN bound is ignored. Two guards
// keep the tree's answer equal to a scan of every triangle: an axis the
// ray does not move along is a plain inside test (the 1e30 inverse would
// turn an origin lying on a box face into an empty slab), and the interval
// is widened by a few units in the last place so that rounding of the slab
// distances never drops a triangle hit right at a box face.
std::optional<float> slab(const Bvh::Node& n, Vec3 o, Vec3 d, Vec3 inv, float t_min, float best) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kWiden = 1e-5f;
  float enter = -kInf;
  float exit = kInf;
  for (int a = 0; a < 3; ++a) {
    if (std::abs(d[a]) < 1e-30f) {
      if (!(o[a] >= n.min[a] && o[a] <= n.max[a])) return std::nullopt;
      continue;
    }
    const float t1 = (n.min[a] - o[a]) * inv[a];
    const float t2 = (n.max[a] - o[a]) * inv[a];
    enter = std::fmax(enter, std::fmin(t1, t2));
    exit = std::fmin(exit, std::fmax(t1, t2));
  }
  enter -= std::abs(enter) * kWiden;
  exit += std::abs(exit) * kWiden;
  enter = std::fmax(enter, t_min);
  exit = std::fmin(exit, best);
  if (!(exit >= enter)) return std::nullopt;
  return enter;
}

}  // namespace

std::optional<BvhHit> ray_triangle(const std::array<Vec3, 3>& tri, Vec3 o, Vec3 d, float t_min, float t_max) {
  const Vec3 a = tri[0];
  const Vec3 e1 = tri[1] - a, e2 = tri[2] - a;
  const Vec3 p = cross(d, e2);
  const float det = dot(e1, p);
  constexpr float kEps = 1.1920929e-7f;
  if (!(std::abs(det) >= std::max(dot(e1, e1), dot(e2, e2)) * kEps * 0.001f)) return std::nullopt;
  const Vec3 s = o - a;
  const float u = dot(s, p) / det;
  if (!(u >= 0 && u <= 1)) return std::nullopt;
  const Vec3 q = cross(s, e1);
  const float v = dot(d, q) / det;
  if (!(v >= 0 && u + v <= 1)) return std::nullopt;
  const float t = dot(e2, q) / det;
  if (!(t > t_min && t < t_max)) return std::nullopt;
  return BvhHit{0, t, {1 - u - v, u, v}};
}

Bvh Bvh::build(const qv_mesh::TriMesh& mesh) {
  Bvh b;
  const size_t nv = mesh.vertices.size();
  b.tris_.reserve(mesh.faces.size());
  for (const auto& f : mesh.faces) {
    if (f[0] < nv && f[1] < nv && f[2] < nv) {
      std::array<Vec3, 3> t;
      for (int k = 0; k < 3; ++k) {
        const auto& v = mesh.vertices[f[size_t(k)]];
        t[size_t(k)] = {v[0], v[1], v[2]};
      }
      b.tris_.push_back(t);
    } else {
      b.tris_.push_back({Vec3{kNaN, kNaN, kNaN}, Vec3{kNaN, kNaN, kNaN}, Vec3{kNaN, kNaN, kNaN}});
    }
  }
  for (uint32_t i = 0; i < b.tris_.size(); ++i)
    if (finite3(b.tris_[i][0])) b.order_.push_back(i);
  std::vector<Vec3> centroids(b.tris_.size());
  for (size_t i = 0; i < b.tris_.size(); ++i) centroids[i] = (b.tris_[i][0] + b.tris_[i][1] + b.tris_[i][2]) / 3.0f;
  b.nodes_.reserve(b.order_.size() / 2 + 1);
  if (!b.order_.empty()) b.build_node(centroids, 0, uint32_t(b.order_.size()));
  return b;
}

uint32_t Bvh::build_node(std::vector<Vec3>& centroids, uint32_t offset, uint32_t len) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  Vec3 clo = lo, chi = hi;
  for (uint32_t i = offset; i < offset + len; ++i) {
    const uint32_t f = order_[i];
    for (const Vec3& c : tris_[f]) {
      lo = vmin(lo, c);
      hi = vmax(hi, c);
    }
    clo = vmin(clo, centroids[f]);
    chi = vmax(chi, centroids[f]);
  }
  const uint32_t index = uint32_t(nodes_.size());
  nodes_.push_back({lo, hi, offset, len});
  if (len <= 4) return index;
  const Vec3 e = chi - clo;
  if (!(std::max({e.x, e.y, e.z}) > 0)) return index;
  const int axis = (e.x >= e.y && e.x >= e.z) ? 0 : (e.y < e.z ? 2 : 1);
  const uint32_t mid = len / 2;
  auto begin = order_.begin() + offset;
  std::nth_element(begin, begin + mid, begin + len, [&](uint32_t a, uint32_t b) {
    return total_key(centroids[a][axis]) < total_key(centroids[b][axis]);
  });
  build_node(centroids, offset, mid);
  const uint32_t second = build_node(centroids, offset + mid, len - mid);
  nodes_[index].first = second;
  nodes_[index].count = 0;
  return index;
}

std::optional<BvhHit> Bvh::ray_cast(Vec3 o, Vec3 d, float t_min, float t_max) const {
  if (nodes_.empty()) return std::nullopt;
  Vec3 inv;
  for (int a = 0; a < 3; ++a) inv[a] = std::abs(d[a]) < 1e-30f ? 1e30f : 1.0f / d[a];
  float best = t_max;
  std::optional<BvhHit> hit;
  uint32_t inline_stack[64];
  std::vector<uint32_t> spill;
  uint32_t top = 0;
  auto push = [&](uint32_t n) {
    if (top < 64) {
      inline_stack[top++] = n;
    } else {
      spill.push_back(n);
      ++top;
    }
  };
  auto pop = [&]() {
    --top;
    if (top >= 64) {
      const uint32_t n = spill.back();
      spill.pop_back();
      return n;
    }
    return inline_stack[top];
  };
  push(0);
  while (top > 0) {
    const uint32_t ni = pop();
    const Node& n = nodes_[ni];
    if (!slab(n, o, d, inv, t_min, best)) continue;
    if (n.count > 0) {
      for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const uint32_t f = order_[i];
        if (auto h = ray_triangle(tris_[f], o, d, t_min, best)) {
          best = h->t;
          h->tri = f;
          hit = h;
        }
      }
      continue;
    }
    const uint32_t c1 = ni + 1, c2 = n.first;
    const auto e1 = slab(nodes_[c1], o, d, inv, t_min, best);
    const auto e2 = slab(nodes_[c2], o, d, inv, t_min, best);
    if (e1 && e2) {
      // The nearer child goes on top; on equal entry the first child.
      if (*e2 < *e1) {
        push(c1);
        push(c2);
      } else {
        push(c2);
        push(c1);
      }
    } else if (e1) {
      push(c1);
    } else if (e2) {
      push(c2);
    }
  }
  return hit;
}

std::optional<Pick> pick(const Ray& ray, std::span<const PickCandidate> candidates) {
  std::optional<float> best_t;
  std::optional<Pick> out;
  constexpr float kEps = 1.1920929e-7f;
  for (const PickCandidate& c : candidates) {
    if (!c.mesh || !c.bvh) continue;
    const Bvh& bvh = c.bvh->get(*c.mesh);
    if (!(std::abs(determinant(c.model)) >= kEps)) continue;
    const Mat4 inv = inverse(c.model);
    const Vec3 o = transform_point(inv, ray.origin);
    const Vec3 d = transform_vector(inv, ray.dir);
    const auto h = bvh.ray_cast(o, d, 0, best_t ? *best_t : std::numeric_limits<float>::infinity());
    if (!h) continue;
    best_t = h->t;
    Pick p;
    p.entry = c.id;
    p.face = h->tri;
    p.bary = h->bary;
    p.t = h->t;
    p.point = ray.origin + ray.dir * h->t;
    const auto fn = c.mesh->face_normal(h->tri);
    // Normals move with the inverse transpose of the linear part.
    const Vec3 n{fn[0], fn[1], fn[2]};
    const Vec3 w{inv(0, 0) * n.x + inv(1, 0) * n.y + inv(2, 0) * n.z, inv(0, 1) * n.x + inv(1, 1) * n.y + inv(2, 1) * n.z,
                 inv(0, 2) * n.x + inv(1, 2) * n.y + inv(2, 2) * n.z};
    p.normal = normalize_or_zero(w);
    out = p;
  }
  return out;
}

}  // namespace qv_viewport
