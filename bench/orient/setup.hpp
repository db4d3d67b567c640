#pragma once
// Shared inputs of the orientation benchmarks, built once per process.
#include <random>
#include <vector>

#include "qv_print/orient/raycast.hpp"
#include "shell_fixture.hpp"

namespace bench_orient {

using qv_mesh::Vec3f;

// The lower-arch aligner at 0.25 mm: some 300,000 faces.
inline const shell_fixture::Shell& big_shell() {
  static const auto s = shell_fixture::arch_shell(0.25f);
  return s;
}

struct Query {
  Vec3f origin;
  Vec3f dir;  // unit
};

inline constexpr size_t kQueries = 1'000'000;
inline constexpr float kReach = 20.0f;
inline constexpr float kRadius = 2.0f;

// Origins in the box grown by 2 mm, directions uniform on the sphere.
inline std::vector<Query> queries(const qv_mesh::TriMesh& m, size_t n) {
  const auto box = m.aabb().value();
  std::mt19937_64 rng(2027);
  std::vector<std::uniform_real_distribution<float>> u;
  for (int k = 0; k < 3; ++k) u.emplace_back(box.min[k] - 2.0f, box.max[k] + 2.0f);
  std::normal_distribution<float> g;
  std::vector<Query> out(n);
  for (auto& q : out) {
    q.origin = {u[0](rng), u[1](rng), u[2](rng)};
    Vec3f d{};
    do d = {g(rng), g(rng), g(rng)};
    while (qv_mesh::dot(d, d) < 1e-6f);
    q.dir = qv_mesh::normalize_or_zero(d);
  }
  return out;
}

}  // namespace bench_orient
