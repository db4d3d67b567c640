// Bilateral normal filtering and vertex repositioning with a displacement cap.
#include "qv_geom/denoise.hpp"

#include <cmath>

#include "qv_geom/finish.hpp"

namespace qv_geom::denoise {

using qv_mesh::Face;
using qv_mesh::Vec3f;

namespace {

// Squared length summed as (x² + y²) + z².
float len2(const Vec3f& v) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }
Vec3f diff(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3f centroid(const std::vector<Vec3f>& pos, const Face& t) {
  const Vec3f &a = pos[t[0]], &b = pos[t[1]], &c = pos[t[2]];
  return {(a[0] + b[0] + c[0]) / 3.0f, (a[1] + b[1] + c[1]) / 3.0f, (a[2] + b[2] + c[2]) / 3.0f};
}

constexpr size_t kPiece = 1024;

}  // namespace

// Smooths the face normals first, with positions held fixed, then moves the vertices towards the
// planes those normals describe. Returns the largest distance of a vertex from its start. The
// early returns of 0 leave the mesh as it was.
GeomResult<float> denoise(qv_mesh::TriMesh& mesh, const DenoiseParams& params) {
  // Written as negated comparisons so that NaN parameters are refused too.
  if (!(params.sigma_normal > 0.0f) || !(params.max_displacement >= 0.0f))
    return std::unexpected(GeomError::invalid("sigma_normal must be > 0 and max_displacement >= 0"));
  if (auto ok = mesh.check(); !ok) return std::unexpected(GeomError::from_mesh(ok.error()));
  if (params.max_displacement == 0.0f || mesh.faces.empty()) return 0.0f;

  const auto vf = finish::vertex_faces(mesh);
  const std::vector<bool> border = finish::border_vertices(mesh);
  // Both the cap and the returned distance are measured from this copy, since mesh.vertices is
  // replaced in every vertex round.
  const std::vector<Vec3f> start = mesh.vertices;
  const size_t nf = mesh.faces.size(), nv = mesh.vertices.size();
  const auto& faces = mesh.faces;

  std::vector<Vec3f> centroids(nf), normals(nf);
  std::vector<float> areas(nf);
  qv_jobs::par_for(nf, kPiece, [&](size_t f) {
    const Face& t = faces[f];
    const Vec3f n = qv_mesh::cross(diff(start[t[1]], start[t[0]]), diff(start[t[2]], start[t[0]]));
    centroids[f] = centroid(start, t);
    const float l = std::sqrt(qv_mesh::dot(n, n));
    areas[f] = 0.5f * l;
    const float r = 1.0f / l;
    // A face without area has l = 0 and r infinite; it gets a zero normal and, with its zero area,
    // adds nothing to its neighbours' sums.
    normals[f] = (std::isfinite(r) && r > 0.0f) ? Vec3f{n[0] * r, n[1] * r, n[2] * r} : Vec3f{0, 0, 0};
  });

  // Spatial scale: mean distance between centroids of faces sharing a vertex.
  const auto [sum, count] = sum_in_chunks(nf, [&](size_t f) {
    // A neighbour is met once per shared vertex, so one across an edge counts twice in both the
    // sum and the count.
    std::pair<double, size_t> s{0.0, 0};
    for (uint32_t v : faces[f])
      for (uint32_t j : vf.of(v)) {
        if (j == f) continue;
        s.first += double(std::sqrt(len2(diff(centroids[f], centroids[j]))));
        ++s.second;
      }
    return s;
  });
  const float scale = count == 0 ? 0.0f : float(sum / double(count));
  // Without neighbours at a positive distance there is no scale to divide by, so nothing is moved.
  if (!(scale > 0.0f)) return 0.0f;
  // These are the factors of exp(-d² / (2 s²)): a neighbour at exactly the mean distance gets a
  // spatial weight of about 0.61.
  const float spatial = -0.5f / (scale * scale);
  const float range = -0.5f / (params.sigma_normal * params.sigma_normal);

  for (size_t it = 0; it < params.normal_iterations; ++it) {
    // Results go to a separate array, so that each face reads only the normals of the previous
    // round, whatever the order of the threads.
    std::vector<Vec3f> next(nf);
    qv_jobs::par_for(nf, kPiece, [&](size_t f) {
      Vec3f s{0, 0, 0};
      const Vec3f& nf_ = normals[f];
      for (uint32_t v : faces[f])
        for (uint32_t j : vf.of(v)) {
          // Face f is in its own vertex lists and so enters three times, an edge neighbour twice,
          // a neighbour at one vertex once.
          const float w = std::exp(spatial * len2(diff(centroids[f], centroids[j]))) * areas[j] *
                          std::exp(range * len2(diff(nf_, normals[j])));
          for (int k = 0; k < 3; ++k) s[k] += w * normals[j][k];
        }
      const float r = 1.0f / std::sqrt(qv_mesh::dot(s, s));
      next[f] = (std::isfinite(r) && r > 0.0f) ? Vec3f{s[0] * r, s[1] * r, s[2] * r} : nf_;
    });
    normals = std::move(next);
  }

  const float cap = params.max_displacement;
  for (size_t it = 0; it < params.vertex_iterations; ++it) {
    const std::vector<Vec3f>& pos = mesh.vertices;
    // The vertices moved in the previous round, so the centroids must be brought up to date before
    // the planes are used.
    qv_jobs::par_for(nf, kPiece, [&](size_t f) { centroids[f] = centroid(pos, faces[f]); });
    std::vector<Vec3f> next = qv_jobs::par_map(nv, kPiece, [&](size_t v) {
      const Vec3f& p = pos[v];
      const auto list = vf.of(uint32_t(v));
      if (list.empty() || border[v]) return p;
      Vec3f m{0, 0, 0};
      for (uint32_t j : list) {
        const Vec3f& n = normals[j];
        const Vec3f e = diff(centroids[j], p);
        // Signed distance from the vertex to the plane of face j along the filtered normal. Two
        // faces with normal (0, 0, 1) and distances 0.2 and 0.4 lift the vertex by their mean,
        // 0.3.
        const float d = (n[0] * e[0] + n[1] * e[1]) + n[2] * e[2];
        for (int k = 0; k < 3; ++k) m[k] += d * n[k];
      }
      const float k = float(list.size());
      Vec3f q{p[0] + m[0] / k, p[1] + m[1] / k, p[2] + m[2] / k};
      const Vec3f d = diff(q, start[v]);
      const float d2 = len2(d);
      // The cap holds for the total over all rounds: with a cap of 0.1, a displacement of 0.25 is
      // scaled by 0.4 back onto the sphere around the start.
      if (d2 > cap * cap) {
        const float s = cap / std::sqrt(d2);
        q = {start[v][0] + d[0] * s, start[v][1] + d[1] * s, start[v][2] + d[2] * s};
      }
      return q;
    });
    mesh.vertices = std::move(next);
  }

  if (mesh.normals) mesh.update_normals();
  return qv_jobs::par_chunked_reduce<float>(
      nv, kPiece, 0.0f,
      [&](size_t b, size_t e) {
        float m = 0.0f;
        for (size_t v = b; v < e; ++v) m = std::max(m, std::sqrt(len2(diff(mesh.vertices[v], start[v]))));
        return m;
      },
      [](float a, float b) { return std::max(a, b); });
}

}  // namespace qv_geom::denoise
