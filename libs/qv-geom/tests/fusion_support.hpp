#pragma once
// Synthetic depth frames for the fusion tests: analytic planes and spheres,
// and meshes through BVH rays, seen by pinhole cameras with known poses,
// with optional noise and holes.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "geom_support.hpp"
#include "qv_geom/bvh.hpp"
#include "qv_geom/tsdf.hpp"

namespace fusion_test {

using qv_geom::tsdf::CameraIntrinsics;
using qv_geom::tsdf::Mat4f;
using qv_mesh::Vec3f;

inline Mat4f identity_pose() {
  Mat4f m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1.0f;
  return m;
}

inline Vec3f normalized(Vec3f v) {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  return {float(v[0] / l), float(v[1] / l), float(v[2] / l)};
}

// World-from-camera pose of a camera at `eye` looking at `target`, with
// camera y (image down) roughly along `down`.
inline Mat4f look_at(Vec3f eye, Vec3f target, Vec3f down) {
  const Vec3f z = normalized(qv_mesh::sub(target, eye));
  const Vec3f x = normalized(qv_mesh::cross(down, z));
  const Vec3f y = qv_mesh::cross(z, x);
  Mat4f m{};
  for (int a = 0; a < 3; ++a) {
    m[0][a] = x[a];
    m[1][a] = y[a];
    m[2][a] = z[a];
    m[3][a] = eye[a];
  }
  m[3][3] = 1.0f;
  return m;
}

struct Ray {
  Vec3f origin, dir;  // dir: unnormalised camera ray ((u-cx)/fx, (v-cy)/fy, 1) in world axes
};

inline Ray pixel_ray(const CameraIntrinsics& k, const Mat4f& pose, uint32_t u, uint32_t v) {
  const float xn = (float(u) - k.cx) / k.fx, yn = (float(v) - k.cy) / k.fy;
  Ray r;
  for (int a = 0; a < 3; ++a) {
    r.origin[a] = pose[3][a];
    r.dir[a] = pose[0][a] * xn + pose[1][a] * yn + pose[2][a];
  }
  return r;
}

// Depth image from a function giving the ray parameter t of the first hit
// along the unnormalised ray (then depth = t, since the ray has z = 1).
template <class Hit>
std::vector<float> render(const CameraIntrinsics& k, const Mat4f& pose, Hit&& hit) {
  std::vector<float> d(size_t(k.width) * k.height, 0.0f);
  for (uint32_t v = 0; v < k.height; ++v)
    for (uint32_t u = 0; u < k.width; ++u) {
      const Ray r = pixel_ray(k, pose, u, v);
      if (auto t = hit(r)) d[size_t(v) * k.width + u] = float(*t);
    }
  return d;
}

inline std::optional<double> hit_sphere(const Ray& r, Vec3f c, double radius) {
  double oc[3], dd = 0, b = 0, cc = 0;
  for (int a = 0; a < 3; ++a) {
    oc[a] = double(r.origin[a]) - c[a];
    dd += double(r.dir[a]) * r.dir[a];
    b += oc[a] * r.dir[a];
    cc += oc[a] * oc[a];
  }
  const double disc = b * b - dd * (cc - radius * radius);
  if (disc < 0) return std::nullopt;
  const double t = (-b - std::sqrt(disc)) / dd;
  if (t <= 0) return std::nullopt;
  return t;
}

inline std::optional<double> hit_plane(const Ray& r, Vec3f p, Vec3f n) {
  double den = 0, num = 0;
  for (int a = 0; a < 3; ++a) {
    den += double(r.dir[a]) * n[a];
    num += (double(p[a]) - r.origin[a]) * n[a];
  }
  if (den == 0) return std::nullopt;
  const double t = num / den;
  if (t <= 0) return std::nullopt;
  return t;
}

inline std::optional<double> hit_mesh(const Ray& r, const qv_geom::bvh::Bvh& bvh) {
  auto h = bvh.ray_cast(r.origin, r.dir, std::numeric_limits<float>::infinity());
  if (!h) return std::nullopt;
  return double(h->t);
}

// A closed, smoothly undulating sphere (latitude-longitude grid) around c.
inline qv_mesh::TriMesh smooth_blob(Vec3f c, float radius, uint32_t rings, uint32_t segments) {
  qv_mesh::TriMesh m;
  const double pi = 3.14159265358979323846;
  auto at = [&](double th, double ph) {
    const double r = radius * (1.0 + 0.06 * std::sin(3.0 * th) * std::cos(2.0 * ph));
    return Vec3f{float(c[0] + r * std::sin(th) * std::cos(ph)), float(c[1] + r * std::sin(th) * std::sin(ph)),
                 float(c[2] + r * std::cos(th))};
  };
  m.vertices.push_back(at(0, 0));
  for (uint32_t i = 1; i <= rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) m.vertices.push_back(at(pi * i / (rings + 1), 2 * pi * j / segments));
  const uint32_t south = uint32_t(m.vertices.size());
  m.vertices.push_back(at(pi, 0));
  auto idx = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segments + (j % segments); };
  for (uint32_t j = 0; j < segments; ++j) m.faces.push_back({0, idx(1, j), idx(1, j + 1)});
  for (uint32_t i = 1; i < rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) {
      m.faces.push_back({idx(i, j), idx(i + 1, j), idx(i + 1, j + 1)});
      m.faces.push_back({idx(i, j), idx(i + 1, j + 1), idx(i, j + 1)});
    }
  for (uint32_t j = 0; j < segments; ++j) m.faces.push_back({south, idx(rings, j + 1), idx(rings, j)});
  return m;
}

// Gaussian-ish noise (sum of uniforms) of the given sigma and a fraction of
// pixels turned into holes.
inline void degrade(std::vector<float>& depth, double sigma, double hole_fraction, uint64_t seed) {
  geom_test::Rng rng(seed);
  for (float& d : depth) {
    if (!(d > 0)) continue;
    double n = 0;
    for (int i = 0; i < 4; ++i) n += rng.uniform(-1.0, 1.0);
    d = float(d + sigma * n * 0.8660254037844386);
    if (rng.uniform(0, 1) < hole_fraction) d = 0.0f;
  }
}

inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace fusion_test
