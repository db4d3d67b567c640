// Trimmed iterative closest point onto a prepared target surface.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qv_base/numtext.hpp"
#include "qv_geom/icp.hpp"
#include "qv_jobs/parallel.hpp"
#include "../qem/vec.hpp"

namespace qv_geom::icp {

namespace {

// Source points go to the parallel loops in pieces of this many, in the moving pass and in the
// pairing pass alike.
constexpr size_t kQueryPiece = 256;

// IEEE 754 totalOrder as a signed integer key.
int64_t total_key(double v) {
  // For a negative value the arithmetic shift gives all ones, so every bit but the sign is flipped
  // and larger magnitudes sort lower. -0.0 becomes -1 and +0.0 becomes 0. NaNs get a place too, so
  // the sorts below keep a strict order where a plain < would not.
  const int64_t b = std::bit_cast<int64_t>(v);
  return b ^ int64_t(uint64_t(b >> 63) >> 1);
}

using qem::dot;

}  // namespace

GeomResult<IcpTarget> IcpTarget::create(const qv_mesh::TriMesh& mesh) {
  // An empty mesh is refused before the tree is built; an error of the tree build is handed on as
  // it is.
  if (mesh.faces.empty()) return std::unexpected(GeomError::invalid("target has no triangles"));
  auto b = bvh::Bvh::build(mesh);
  if (!b) return std::unexpected(b.error());
  IcpTarget t;
  t.bvh = std::move(*b);
  t.face_normals = qv_jobs::par_map(mesh.faces.size(), 1024, [&](size_t f) {
    Vec3d p[3];
    for (int c = 0; c < 3; ++c) {
      const auto& v = mesh.vertices[mesh.faces[f][c]];
      // Coordinates are widened before the subtraction, so the edges are not rounded to float.
      p[c] = {double(v[0]), double(v[1]), double(v[2])};
    }
    const Vec3d e1{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const Vec3d e2{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const Vec3d n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // A zero-area triangle makes rho infinite and an overflowing product makes it 0 or NaN; each
    // fails the test below and stores a zero normal. Edges (2,0,0) and (0,2,0) give n = (0,0,4),
    // rho = 0.25 and the normal (0,0,1).
    const double rho = 1.0 / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (std::isfinite(rho) && rho > 0.0) return Vec3d{n[0] * rho, n[1] * rho, n[2] * rho};
    return Vec3d{0, 0, 0};
  });
  return t;
}

// Fraction cuts at a distance quantile and leaves the survivors in their order. The remaining kind
// sorts the pairs by distance and keeps the prefix with the lowest score.
void trim_pairs(std::vector<Pair>& pairs, const PairTrim& trim, size_t n_source) {
  if (pairs.empty() || trim.kind == PairTrim::Kind::None) return;
  if (trim.kind == PairTrim::Kind::Fraction) {
    std::vector<double> d(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) d[i] = pairs[i].distance;
    std::sort(d.begin(), d.end(), [](double a, double b) { return total_key(a) < total_key(b); });
    // The quantile is interpolated between neighbouring ranks: 5 distances at 0.9 give pos = 3.6,
    // so thr lies 0.6 of the way from d[3] to d[4].
    const double pos = double(d.size() - 1) * trim.value;
    const size_t lo = size_t(std::floor(pos));
    // At a fraction of 1, lo is already the last rank, and the cap keeps hi inside the array.
    const size_t hi = std::min(lo + 1, d.size() - 1);
    const double thr = d[lo] + (d[hi] - d[lo]) * (pos - double(lo));
    // Pairs tied with the threshold stay; the negated test also drops a NaN distance.
    std::erase_if(pairs, [&](const Pair& p) { return !(p.distance <= thr); });
    return;
  }
  // Equal distances are ordered by source index, so which of them survive the cut does not depend
  // on the sort.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    const int64_t ka = total_key(a.distance), kb = total_key(b.distance);
    return ka != kb ? ka < kb : a.source < b.source;
  });
  const double N = double(n_source);
  // The lower limit cannot exceed the share of points that found a partner: with 40 pairs for 100
  // points and a value of 0.5 it falls to 0.4, and the full set still qualifies.
  const double xi_lo = std::min(trim.value, double(pairs.size()) / N);
  double S = 0.0, best = std::numeric_limits<double>::infinity();
  size_t kstar = pairs.size();
  for (size_t k = 1; k <= pairs.size(); ++k) {
    const double dk = pairs[k - 1].distance;
    S += dk * dk;
    const double xi = double(k) / N;
    if (xi >= xi_lo) {
      // Mean squared distance over the cube of the overlap, so dropping pairs has a price. For N =
      // 4, distances 1, 1, 1, 10 and a limit of 0.5, k = 2, 3, 4 score 8, 2.37 and 25.75, and
      // three pairs are kept.
      const double e = (S / double(k)) / (xi * xi * xi);
      // A tie keeps the smaller k. A NaN score never wins, so without a finite score all pairs
      // stay.
      if (e < best) {
        best = e;
        kstar = k;
      }
    }
  }
  pairs.resize(kstar);
}

// Each pass moves the source by T, pairs it with the closest target points, trims the pairs,
// solves for a step D and puts D on top of T. Bad input and a failed step return an error; running
// out of pairs or passes returns the last state reached.
GeomResult<IcpResult> icp(std::span<const Vec3d> source, std::optional<std::span<const Vec3d>> source_normals,
                          const IcpTarget& target, const IcpOptions& params) {
  const size_t N = source.size();
  if (N == 0) return std::unexpected(GeomError::invalid("source has no points"));
  if (source_normals && source_normals->size() != N)
    return std::unexpected(GeomError::invalid(fmt::format("{} normals for {} source points", source_normals->size(), N)));
  const double tv = params.trim.value;
  // Written as a negation so that NaN is refused as well.
  if (params.trim.kind == PairTrim::Kind::Fraction && !(tv > 0.0 && tv <= 1.0))
    return std::unexpected(GeomError::invalid(fmt::format("trim fraction {} not in (0, 1]", qv_base::num_plain(tv))));
  if (params.trim.kind == PairTrim::Kind::Auto && !(tv > 0.0 && tv <= 1.0))
    return std::unexpected(GeomError::invalid(fmt::format("xi_min {} not in (0, 1]", qv_base::num_plain(tv))));
  if (!(params.max_pair_distance >= 0.0))
    return std::unexpected(GeomError::invalid("max_pair_distance must be >= 0"));

  const bool normal_test = source_normals.has_value() && params.max_normal_angle_deg.has_value();
  // Comparing cosines spares an acos per pair: a limit of 60 degrees becomes a threshold of 0.5.
  const double cos_thr = normal_test ? std::cos(*params.max_normal_angle_deg * 0.017453292519943295) : 0.0;
  const float qdist = std::isfinite(params.max_pair_distance) ? float(params.max_pair_distance)
                                                             : std::numeric_limits<float>::infinity();

  IcpResult res;
  // This is what the caller gets when no pass completes: the initial transform and an infinite
  // rms.
  res.transform = params.init;
  res.rms = std::numeric_limits<double>::infinity();
  Transform T = params.init;
  // Infinite start values keep the change tests at the end of the loop from firing on the first
  // pass.
  double prev_rms = std::numeric_limits<double>::infinity(), prev_mse = prev_rms;
  std::vector<Vec3d> moved(N);
  std::vector<qv_mesh::Vec3f> query(N);
  std::vector<Vec3d> p, q, nq;

  for (size_t it = 0; it < params.max_iterations; ++it) {
    qv_jobs::par_for(N, kQueryPiece, [&](size_t i) {
      // The original points are moved by the accumulated T each time, so rounding does not build
      // up in them from pass to pass.
      moved[i] = T.apply(source[i]);
      query[i] = {float(moved[i][0]), float(moved[i][1]), float(moved[i][2])};
    });
    const auto hits = target.bvh.closest_points(query, qdist);
    std::vector<Pair> pairs = qv_jobs::par_filter_map(N, kQueryPiece, [&](size_t i) -> std::optional<Pair> {
      const auto& h = hits[i];
      if (!h) return std::nullopt;
      const Vec3d tq{double(h->point[0]), double(h->point[1]), double(h->point[2])};
      const Vec3d& nt = target.face_normals[h->tri];
      // Normals are only rotated, not translated. With a threshold of 0.5, a dot product of 0.4
      // drops the pair.
      if (normal_test && cos_thr > dot(T.rotate((*source_normals)[i]), nt)) return std::nullopt;
      const Vec3d d{moved[i][0] - tq[0], moved[i][1] - tq[1], moved[i][2] - tq[2]};
      // The distance comes from the double position, not from the rounded query point.
      return Pair{uint32_t(i), std::sqrt(dot(d, d)), tq, nt};
    });
    // The count is tested before trimming, so the solver may get fewer than min_pairs. The
    // transform of the last complete pass stays in the result.
    if (pairs.size() < params.min_pairs) {
      res.too_few_pairs = true;
      break;
    }
    trim_pairs(pairs, params.trim, N);
    const size_t m = pairs.size();
    p.resize(m);
    q.resize(m);
    nq.resize(m);
    double sq = 0.0;
    for (size_t j = 0; j < m; ++j) {
      p[j] = moved[pairs[j].source];
      q[j] = pairs[j].target;
      nq[j] = pairs[j].normal;
      sq += pairs[j].distance * pairs[j].distance;
    }
    const double mse = sq / double(m);
    // The point distance error is kept apart from r2 because mse_tol is tested on it in both
    // modes, while r2 turns into the reported rms.
    double r2 = mse;
    GeomResult<Transform> step;
    if (params.point_to_plane) {
      double s = 0.0;
      for (size_t j = 0; j < m; ++j) {
        // Only the offset along the target normal counts, so sliding within the plane costs
        // nothing; a zero normal contributes 0.
        const double r = dot(nq[j], {q[j][0] - p[j][0], q[j][1] - p[j][1], q[j][2] - p[j][2]});
        s += r * r;
      }
      r2 = s / double(m);
      step = point_to_plane_step(p, q, nq);
    } else {
      step = kabsch(p, q, std::nullopt, false);
    }
    if (!step) return std::unexpected(step.error());
    const Transform& D = *step;
    // D was fitted to points already moved by T, so it must be applied after T; the reverse order
    // would give another motion.
    T = D.after(T);
    res.iterations += 1;
    // This rms belongs to the pairs as they stood before D, while the transform stored below
    // includes D.
    res.rms = std::sqrt(r2);
    res.history.push_back(res.rms);
    res.overlap = double(m) / double(N);
    res.transform = T;
    const double tn = std::sqrt(dot(D.translation, D.translation));
    // The comparisons are strict and neither quantity is negative, so this test can end the loop
    // only when both tolerances are positive.
    if ((params.rotation_tol > 0.0 || params.translation_tol > 0.0) && rotation_angle(D) < params.rotation_tol &&
        tn < params.translation_tol) {
      res.converged = true;
      break;
    }
    // Either change being small enough is sufficient, and a rise counts like a fall. A tolerance
    // of 0 switches its test off.
    if (std::fabs(prev_rms - res.rms) < params.rms_tol || std::fabs(prev_mse - mse) < params.mse_tol) {
      res.converged = true;
      break;
    }
    prev_rms = res.rms;
    prev_mse = mse;
  }
  return res;
}

GeomResult<IcpResult> register_mesh(const qv_mesh::TriMesh& source, const qv_mesh::TriMesh& target,
                                    const IcpOptions& params) {
  auto tgt = IcpTarget::create(target);
  if (!tgt) return std::unexpected(tgt.error());
  std::vector<Vec3d> pts(source.vertices.size());
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i] = {double(source.vertices[i][0]), double(source.vertices[i][1]), double(source.vertices[i][2])};
  std::optional<std::vector<Vec3d>> nrm;
  auto widen = [](const std::vector<qv_mesh::Vec3f>& v) {
    std::vector<Vec3d> o(v.size());
    for (size_t i = 0; i < v.size(); ++i) o[i] = {double(v[i][0]), double(v[i][1]), double(v[i][2])};
    return o;
  };
  // Normals come from the mesh if it has them, else from its faces. A bare point set has none,
  // which turns the angle test off.
  if (source.normals) {
    nrm = widen(*source.normals);
  } else if (!source.faces.empty()) {
    // Indices are checked first because computing vertex normals looks vertices up by them.
    for (size_t f = 0; f < source.faces.size(); ++f)
      for (uint32_t v : source.faces[f])
        if (v >= source.vertices.size())
          return std::unexpected(GeomError::invalid(fmt::format("source triangle {} refers to a vertex out of range", f)));
    nrm = widen(source.compute_vertex_normals());
  }
  std::optional<std::span<const Vec3d>> ns;
  // The span only views nrm, which must stay alive until icp returns.
  if (nrm) ns = std::span<const Vec3d>(*nrm);
  return icp(pts, ns, *tgt, params);
}

GeomResult<IcpResult> point_to_plane(const qv_mesh::TriMesh& source, const qv_mesh::TriMesh& target,
                                     const IcpOptions& params) {
  // A copy is changed, so the caller's options stay as they were.
  IcpOptions p = params;
  p.point_to_plane = true;
  return register_mesh(source, target, p);
}

}  // namespace qv_geom::icp
