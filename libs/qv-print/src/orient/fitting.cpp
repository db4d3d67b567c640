/*
 * Flags the fitting faces of a shell from its shape alone. Rays cast outward measure how enclosed
 * each face is, and a ray cast inward finds the face on the other side of the material; of such a
 * pair the more enclosed face is flagged. Two rounds of voting across shared edges then remove
 * stray flags. The results are indexed by face number throughout.
 */
#include "qv_print/orient/fitting.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>

#include "qv_jobs/parallel.hpp"
#include "qv_print/orient/raycast.hpp"
#include "qv_print/orient/score.hpp"

namespace qv_print::orient::fitting {

using qv_mesh::Vec3f;

namespace {

struct Frame {
  Vec3f c{};
  Vec3f n{};
};

// A face without area gets a zero normal, which detect() takes as the sign to cast no rays from
// it.
Frame frame_of(const qv_mesh::TriMesh& mesh, size_t i) {
  const auto t = mesh.triangle(i);
  Frame f;
  for (int k = 0; k < 3; ++k) f.c[k] = (t[0][k] + t[1][k] + t[2][k]) / 3.0f;
  f.n = qv_mesh::normalize_or_zero(mesh.face_normal_raw(i));
  return f;
}

bool zero(const Vec3f& v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

}  // namespace

// Lists, for each face, the faces that share an edge with it, sorted and without repeats. Each
// edge is stored with its smaller vertex first, so 7-3 and 3-7 both become (3, 7) and land side by
// side after sorting. Matching is by vertex index: vertices at the same place with different
// indices do not connect their faces.
std::vector<std::vector<uint32_t>> edge_neighbours(const qv_mesh::TriMesh& mesh) {
  const size_t F = mesh.faces.size();
  std::vector<std::array<uint32_t, 3>> rec;
  rec.reserve(3 * F);
  for (uint32_t f = 0; f < F; ++f) {
    const auto& v = mesh.faces[f];
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = v[e], b = v[(e + 1) % 3];
      rec.push_back({std::min(a, b), std::max(a, b), f});
    }
  }
  std::sort(rec.begin(), rec.end());
  std::vector<std::vector<uint32_t>> out(F);
  for (size_t i = 0; i < rec.size();) {
    size_t j = i;
    while (j < rec.size() && rec[j][0] == rec[i][0] && rec[j][1] == rec[i][1]) ++j;
    for (size_t a = i; a < j; ++a)
      for (size_t b = i; b < j; ++b)
        if (rec[a][2] != rec[b][2]) out[rec[a][2]].push_back(rec[b][2]);
    i = j;
  }
  for (auto& l : out) {
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
  }
  return out;
}

std::vector<bool> detect(const qv_mesh::TriMesh& mesh) {
  const size_t F = mesh.faces.size();
  if (F == 0) return {};
  const auto bvh = raycast::Bvh::build_all(mesh);
  std::array<Vec3f, 24> caps;
  for (int k = 0; k < 24; ++k) {
    const auto [s, c] = sin_cos(static_cast<double>(k) * 2.399963229728653);
    // z climbs in equal steps from about 0.19 to 0.98, so the 24 directions all lean outward from
    // the face and cover equal areas of the cap.
    const float z = ((static_cast<float>(k) + 0.5f) * 0.8263518f) / 24.0f + 0.17364818f;
    const float r = std::sqrt(std::max(1.0f - z * z, 0.0f));
    caps[k] = {static_cast<float>(c) * r, static_cast<float>(s) * r, z};
  }
  const auto frames = qv_jobs::par_map(F, 1024, [&](size_t i) { return frame_of(mesh, i); });
  const auto occlusion = qv_jobs::par_map(F, 256, [&](size_t i) {
    const Frame& fr = frames[i];
    const Vec3f n = fr.n;
    if (zero(n)) return 0.0f;
    // Builds two axes perpendicular to n. Giving s the sign of n[2] keeps the divisor s + n[2] at
    // magnitude 1 or more. For n = (0, 0, 1), k is -0.5 and the axes come out as x and y.
    const float s = std::signbit(n[2]) ? -1.0f : 1.0f;
    const float k = -1.0f / (s + n[2]);
    const float m = n[0] * n[1] * k;
    const Vec3f t1{1.0f + s * n[0] * n[0] * k, s * m, -s * n[0]};
    const Vec3f t2{m, s + n[1] * n[1] * k, -n[1]};
    // Starting slightly off the surface keeps the rays from hitting the face they leave.
    const Vec3f o{fr.c[0] + 0.001f * n[0], fr.c[1] + 0.001f * n[1], fr.c[2] + 0.001f * n[2]};
    int blocked = 0;
    for (const auto& d : caps) {
      const Vec3f w{t1[0] * d[0] + t2[0] * d[1] + n[0] * d[2], t1[1] * d[0] + t2[1] * d[1] + n[1] * d[2],
                    t1[2] * d[0] + t2[2] * d[1] + n[2] * d[2]};
      if (bvh.occluded(o, w, 15.0f)) ++blocked;
    }
    return static_cast<float>(blocked) / 24.0f;
  });
  const auto opposite = qv_jobs::par_map(F, 512, [&](size_t i) -> std::optional<uint32_t> {
    const Frame& fr = frames[i];
    const Vec3f n = fr.n;
    if (zero(n)) return std::nullopt;
    const Vec3f o{fr.c[0] - 0.001f * n[0], fr.c[1] - 0.001f * n[1], fr.c[2] - 0.001f * n[2]};
    const auto hit = bvh.cast(o, {-n[0], -n[1], -n[2]}, 3.0f);
    if (!hit) return std::nullopt;
    const Vec3f nj = frames[hit->face].n;
    // Accepts the hit only if the two normals are more than 120 degrees apart, as on two sides of
    // a wall.
    if (n[0] * nj[0] + n[1] * nj[1] + n[2] * nj[2] < -0.5f) return hit->face;
    return std::nullopt;
  });
  std::vector<bool> flags(F);
  for (size_t i = 0; i < F; ++i) {
    // Without a partner, or on a tie, the face is judged alone: 12 blocked rays of 24 are enough.
    if (opposite[i] && occlusion[i] != occlusion[*opposite[i]]) flags[i] = occlusion[i] > occlusion[*opposite[i]];
    else flags[i] = occlusion[i] >= 0.5f;
  }
  const auto nb = edge_neighbours(mesh);
  for (int pass = 0; pass < 2; ++pass) {
    // Votes are written to a separate list so that the outcome does not depend on face order.
    std::vector<bool> next(F);
    for (size_t i = 0; i < F; ++i) {
      const size_t N = nb[i].size();
      size_t S = 0;
      for (uint32_t j : nb[i]) S += flags[j] == flags[i];
      // A face flips only when opposing neighbours outnumber agreeing ones by at least two. With
      // three neighbours all three must disagree, since 2 against 1 gives 2 > 2, which is false.
      next[i] = (N - S > S + 1) ? !flags[i] : flags[i];
    }
    flags = std::move(next);
  }
  return flags;
}

}  // namespace qv_print::orient::fitting
