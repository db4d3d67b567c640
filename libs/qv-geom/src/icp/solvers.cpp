// Single-step rigid solvers on matched pairs.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qv_geom/icp.hpp"
#include "qv_mesh/wide_tree.hpp"
#include "../qem/vec.hpp"

#ifdef QV_WIDE_HAVE_AVX
#include <immintrin.h>
#endif

namespace qv_geom::icp {

namespace {

using Mat6 = Eigen::Matrix<double, 6, 6>;
using Vec6 = Eigen::Matrix<double, 6, 1>;

using qem::cross;
using qem::dot;
using qem::sub;

// Exact rotation of an angle-axis vector.
std::array<Vec3d, 3> rodrigues(const Vec3d& w) {
  const double th2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  // Without a positive angle there is no axis to divide by, so the default matrix is returned; the
  // negated test sends NaN the same way.
  if (!(th2 > 0.0)) return Transform{}.matrix;
  const double th = std::sqrt(th2);
  const double kx = w[0] / th, ky = w[1] / th, kz = w[2] / th;
  const double c = std::cos(th), s = std::sin(th), C = 1.0 - c;
  // Each Vec3d is a column of the matrix. For w = (0, 0, pi/2), c = 0, s = 1 and C = 1, and the
  // first column is (0, 1, 0): x turns onto y.
  return {Vec3d{c + kx * kx * C, kx * ky * C + kz * s, kx * kz * C - ky * s},
          Vec3d{kx * ky * C - kz * s, c + ky * ky * C, ky * kz * C + kx * s},
          Vec3d{kx * kz * C + ky * s, ky * kz * C - kx * s, c + kz * kz * C}};
}

// Rotation about the centroid c followed by t: p -> R(p - c) + c + t.
Transform about(const std::array<Vec3d, 3>& R, const Vec3d& t, const Vec3d& c) {
  Transform r;
  r.matrix = R;
  const Vec3d rc = r.rotate(c);
  // Expanding R(p - c) + c + t leaves t + c - Rc as the constant part. A quarter turn about z with
  // c = (1,0,0) and t = 0 gives (1,-1,0), which maps c back onto itself.
  r.translation = {t[0] + c[0] - rc[0], t[1] + c[1] - rc[1], t[2] + c[2] - rc[2]};
  return r;
}

GeomError p2p_count(size_t a, size_t b, size_t c) {
  return GeomError::invalid(fmt::format("point-to-plane needs equal non-empty sets ({}, {}, {})", a, b, c));
}

// Lets kabsch refuse a transform that overflowed although its sums were finite.
bool finite(const Transform& t) {
  for (const auto& c : t.matrix)
    for (double v : c)
      if (!std::isfinite(v)) return false;
  for (double v : t.translation)
    if (!std::isfinite(v)) return false;
  return true;
}

// The pair's row of the linearised system: the torque and force of its
// normal about the centroid, and its residual along the normal.
inline void plane_row(const Vec3d& p, const Vec3d& q, const Vec3d& m, const Vec3d& c, double J[6], double& r) {
  // For a small rotation w the point moves by w x (p - c), and its share along m equals w . ((p -
  // c) x m). That makes the residual linear in w.
  const Vec3d rc = cross(sub(p, c), m);
  // Rotation comes first and translation last; the solvers read x(0..2) and x(3..5) by this order.
  J[0] = rc[0], J[1] = rc[1], J[2] = rc[2], J[3] = m[0], J[4] = m[1], J[5] = m[2];
  r = dot(m, sub(q, p));
}

// The normal matrix Σ J Jᵀ and Σ J r, each entry summed over the pairs in
// order. It is symmetric: its upper triangle is summed and mirrored.
void normal_sums(std::span<const Vec3d> src, std::span<const Vec3d> dst, std::span<const Vec3d> normals,
                 const Vec3d& c, Mat6& A, Vec6& b) {
  // The upper triangle of a 6x6 matrix has 6+5+4+3+2+1 = 21 entries. Row 0 fills slots 0 to 5 and
  // row 1 slots 6 to 10, and the unpacking loop below must walk them in the same order.
  double upper[21] = {};
  b = Vec6::Zero();
  for (size_t i = 0; i < src.size(); ++i) {
    double J[6], r;
    plane_row(src[i], dst[i], normals[i], c, J, r);
    for (int row = 0, k = 0; row < 6; ++row)
      for (int col = row; col < 6; ++col) upper[k++] += J[row] * J[col];
    for (int row = 0; row < 6; ++row) b(row) += J[row] * r;
  }
  for (int row = 0, k = 0; row < 6; ++row)
    for (int col = row; col < 6; ++col, ++k) A(row, col) = A(col, row) = upper[k];
}

#ifdef QV_WIDE_HAVE_AVX
// The same sums a row at a time, four and two entries wide: every entry
// sees the same products in the same order (a product and its mirror are
// equal), without fused multiply-add, so both give the same bits.
__attribute__((target("avx"))) void normal_sums_avx(std::span<const Vec3d> src, std::span<const Vec3d> dst,
                                                    std::span<const Vec3d> normals, const Vec3d& c, Mat6& A,
                                                    Vec6& b) {
  // lo[row] holds columns 0 to 3 of a row and hi[row] columns 4 and 5; blo and bhi split the
  // right-hand side the same way.
  __m256d lo[6], blo = _mm256_setzero_pd();
  __m128d hi[6], bhi = _mm_setzero_pd();
  for (int row = 0; row < 6; ++row) lo[row] = _mm256_setzero_pd(), hi[row] = _mm_setzero_pd();
  for (size_t i = 0; i < src.size(); ++i) {
    double J[6], r;
    plane_row(src[i], dst[i], normals[i], c, J, r);
    const __m256d jl = _mm256_loadu_pd(J);
    const __m128d jh = _mm_loadu_pd(J + 4);
    for (int row = 0; row < 6; ++row) {
      lo[row] = _mm256_add_pd(lo[row], _mm256_mul_pd(_mm256_set1_pd(J[row]), jl));
      hi[row] = _mm_add_pd(hi[row], _mm_mul_pd(_mm_set1_pd(J[row]), jh));
    }
    blo = _mm256_add_pd(blo, _mm256_mul_pd(jl, _mm256_set1_pd(r)));
    bhi = _mm_add_pd(bhi, _mm_mul_pd(jh, _mm_set1_pd(r)));
  }
  double row_sums[6][6];
  for (int row = 0; row < 6; ++row) {
    _mm256_storeu_pd(row_sums[row], lo[row]);
    _mm_storeu_pd(row_sums[row] + 4, hi[row]);
  }
  // Whole rows were summed here, so nothing has to be mirrored.
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 6; ++col) A(row, col) = row_sums[row][col];
  // The aligned store below needs a 32-byte boundary; the row sums above are written with
  // unaligned stores and do not.
  alignas(32) double bs[6];
  _mm256_store_pd(bs, blo);
  _mm_store_pd(bs + 4, bhi);
  for (int row = 0; row < 6; ++row) b(row) = bs[row];
}
#endif

}  // namespace

Vec3d Transform::apply(const Vec3d& p) const {
  const Vec3d r = rotate(p);
  return {r[0] + translation[0], r[1] + translation[1], r[2] + translation[2]};
}

Vec3d Transform::rotate(const Vec3d& v) const {
  Vec3d r;
  // The matrix is held by columns, so matrix[c][a] is row a of column c.
  for (int a = 0; a < 3; ++a) r[a] = matrix[0][a] * v[0] + matrix[1][a] * v[1] + matrix[2][a] * v[2];
  return r;
}

// The result applies b first and this transform second: R(Rb p + tb) + t. Hence the columns of b
// are only rotated, while its translation goes through the full apply.
Transform Transform::after(const Transform& b) const {
  Transform r;
  for (int c = 0; c < 3; ++c) r.matrix[c] = rotate(b.matrix[c]);
  r.translation = apply(b.translation);
  return r;
}

double rotation_angle(const Transform& t) {
  // The trace of a rotation is 1 + 2 cos(angle), so a trace of 1 gives x = 0 and a quarter turn.
  // This holds only for a matrix without scale.
  double x = (t.matrix[0][0] + t.matrix[1][1] + t.matrix[2][2] - 1.0) * 0.5;
  // Rounding can push x slightly past 1 or -1, where acos would return NaN.
  if (x < -1.0) x = -1.0;
  if (x > 1.0) x = 1.0;
  return std::acos(x);
}

GeomResult<Transform> point_to_plane_step(std::span<const Vec3d> src, std::span<const Vec3d> dst,
                                          std::span<const Vec3d> normals) {
  const size_t n = src.size();
  if (n == 0 || dst.size() != n || normals.size() != n) return std::unexpected(p2p_count(n, dst.size(), normals.size()));
  // Torques are taken about the source centroid, which keeps the lever arms short when the points
  // lie far from the origin.
  Vec3d c{0, 0, 0};
  for (const auto& p : src)
    for (int a = 0; a < 3; ++a) c[a] += p[a];
  for (int a = 0; a < 3; ++a) c[a] /= double(n);
  Mat6 A;
  Vec6 b;
#ifdef QV_WIDE_HAVE_AVX
  // The wide version is compiled for AVX whatever the build targets, so the processor is asked at
  // run time. Without the macro only the scalar call below remains.
  if (qv_mesh::wide::avx_usable())
    normal_sums_avx(src, dst, normals, c, A, b);
  else
#endif
    normal_sums(src, dst, normals, c, A, b);
  // x stays zero if the sums are not finite or A is all zero; the caller then gets a step with no
  // rotation vector and no translation, not an error.
  Vec6 x = Vec6::Zero();
  if (A.allFinite() && b.allFinite()) {
    Eigen::JacobiSVD<Mat6> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const auto& sv = svd.singularValues();
    const double smax = sv(0);
    if (smax > 0.0) {
      // Directions whose singular value is at most 1e-12 of the largest are left at zero instead
      // of being divided by almost nothing. If all normals are (0,0,1), sliding in x and y and
      // turning about z are such directions.
      const double eps = smax * 1e-12;
      const Vec6 ub = svd.matrixU().transpose() * b;
      Vec6 y = Vec6::Zero();
      for (int i = 0; i < 6; ++i)
        if (sv(i) > eps) y(i) = ub(i) / sv(i);
      x = svd.matrixV() * y;
    }
  }
  // The solution is a linearised rotation vector; turning it into an exact rotation keeps the
  // matrix free of shear and scale.
  return about(rodrigues({x(0), x(1), x(2)}), {x(3), x(4), x(5)}, c);
}

// Weighted variant that also reports how well the pairs fix the motion. It scales the rotation
// unknowns and solves by eigenvectors, leaving out the weak directions and counting them.
GeomResult<PlaneSolve> point_to_plane_solve(std::span<const Vec3d> src, std::span<const Vec3d> dst,
                                            std::span<const Vec3d> normals,
                                            std::optional<std::span<const double>> weights, double eig_cutoff) {
  const size_t n = src.size();
  if (n == 0 || dst.size() != n || normals.size() != n) return std::unexpected(p2p_count(n, dst.size(), normals.size()));
  if (weights && weights->size() != n) return std::unexpected(p2p_count(n, n, n));
  auto wt = [&](size_t i) {
    if (!weights) return 1.0;
    const double w = (*weights)[i];
    // Negative and NaN weights count as zero.
    return w > 0.0 ? w : 0.0;
  };
  double W = 0.0;
  for (size_t i = 0; i < n; ++i) W += wt(i);
  PlaneSolve res;
  // With no weight at all there is nothing to solve: the default transform is returned with all
  // six directions marked degenerate, and this is not an error.
  if (!(W > 0.0)) {
    res.degenerate_dirs = 6;
    return res;
  }
  Vec3d c{0, 0, 0};
  for (size_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) c[a] += wt(i) * src[i][a];
  for (int a = 0; a < 3; ++a) c[a] /= W;
  double spread = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Vec3d d = sub(src[i], c);
    spread += wt(i) * dot(d, d);
  }
  // The weighted RMS distance from the centroid serves as the length unit, so rotation and
  // translation entries can be compared and the eigenvalue cutoff does not depend on the units of
  // the mesh.
  double s = std::sqrt(spread / W);
  // Coinciding points have no spread; the floor keeps the divisions by s finite.
  if (!(s > 1e-9)) s = 1e-9;
  Mat6 A = Mat6::Zero();
  Vec6 b = Vec6::Zero();
  for (size_t i = 0; i < n; ++i) {
    const double w = wt(i);
    if (w == 0.0) continue;
    const Vec3d& m = normals[i];
    const Vec3d rc = cross(sub(src[i], c), m);
    Vec6 J;
    // Dividing the torque by s makes the first three unknowns s times the rotation vector, which
    // is undone when the transform is built.
    J << rc[0] / s, rc[1] / s, rc[2] / s, m[0], m[1], m[2];
    const double r = dot(m, sub(dst[i], src[i]));
    // The weight enters once in A and once in b, so scaling all weights alike leaves the solution
    // unchanged.
    A.noalias() += w * (J * J.transpose());
    b += (w * r) * J;
  }
  Vec6 x = Vec6::Zero();
  // Starts at six so that sums that are not finite, or a matrix without a positive eigenvalue,
  // report every direction as undetermined.
  unsigned degenerate = 6;
  double lmax = 0.0, lmin = 0.0;
  if (A.allFinite() && b.allFinite()) {
    Eigen::SelfAdjointEigenSolver<Mat6> es(A);
    Vec6 lam;
    Mat6 vec;
    if (es.info() == Eigen::Success) {
      lam = es.eigenvalues();
      vec = es.eigenvectors();
    } else {
      // Always-terminating fallback: a symmetric matrix's SVD gives its
      // eigenvectors, the signs of the eigenvalues from the Rayleigh quotient.
      Eigen::JacobiSVD<Mat6> svd(A, Eigen::ComputeFullV);
      vec = svd.matrixV();
      for (int i = 0; i < 6; ++i) lam(i) = vec.col(i).dot(A * vec.col(i));
    }
    // The extremes are searched for because the fallback orders its values by magnitude, not
    // ascending as the eigen solver does.
    lmax = lam.maxCoeff();
    lmin = lam.minCoeff();
    if (lmax > 0.0) {
      degenerate = 0;
      // The cutoff is relative to the largest eigenvalue: 0.01 with lmax = 200 leaves out
      // directions below 2. NaN, zero and negative cutoffs fall back to 1e-12, so division by a
      // vanishing eigenvalue cannot happen.
      const double cut = std::isnan(eig_cutoff) ? 1e-12 : std::max(eig_cutoff, 1e-12);
      const double tau = cut * lmax;
      for (int i = 0; i < 6; ++i) {
        // Each strong enough eigenvector adds its own share of the solution; a weak one adds no
        // motion and is counted.
        if (lam(i) >= tau) x += (vec.col(i).dot(b) / lam(i)) * vec.col(i);
        else ++degenerate;
      }
    }
  }
  // Returns the scaled rotation unknowns to radians: with s = 10, x(0) = 0.5 means a turn of 0.05.
  res.transform = about(rodrigues({x(0) / s, x(1) / s, x(2) / s}), {x(3), x(4), x(5)}, c);
  // Rounding can leave the smallest eigenvalue slightly below zero, so the ratio is held at 0 or
  // above.
  res.conditioning = lmax > 0.0 ? std::max(lmin / lmax, 0.0) : 0.0;
  res.degenerate_dirs = degenerate;
  return res;
}

// Closed-form least-squares fit of src onto dst: both sets are centred, the rotation comes from
// the SVD of their cross-covariance, and the translation carries one centroid onto the other.
GeomResult<Transform> kabsch(std::span<const Vec3d> src, std::span<const Vec3d> dst,
                             std::optional<std::span<const double>> weights, bool with_scale) {
  const size_t n = src.size();
  if (n == 0 || dst.size() != n)
    return std::unexpected(
        GeomError::invalid(fmt::format("kabsch needs two non-empty sets of equal length ({} and {})", n, dst.size())));
  if (weights && weights->size() != n)
    return std::unexpected(GeomError::invalid(fmt::format("{} weights for {} points", weights->size(), n)));
  // Weights are taken as given here, without the clamping that point_to_plane_solve does.
  auto wt = [&](size_t i) { return weights ? (*weights)[i] : 1.0; };
  double H = 0.0;
  for (size_t i = 0; i < n; ++i) H += wt(i);
  // The sum divides both centroids, so zero, negative, infinite and NaN totals are refused.
  if (!(H > 0.0 && std::isfinite(H)))
    return std::unexpected(GeomError::invalid("weights must sum to a positive value"));
  Vec3d cp{0, 0, 0}, cq{0, 0, 0};
  for (size_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      cp[a] += wt(i) * src[i][a];
      cq[a] += wt(i) * dst[i][a];
    }
  for (int a = 0; a < 3; ++a) {
    cp[a] /= H;
    cq[a] /= H;
  }
  // Rows belong to the source and columns to the target; the order of V and U in R below relies on
  // this.
  Eigen::Matrix3d C = Eigen::Matrix3d::Zero();
  double var = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = wt(i);
    const Vec3d a = sub(src[i], cp), e = sub(dst[i], cq);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) C(r, k) += w * a[r] * e[k];
    // Like C, this sum is not divided by the total weight, so the factor cancels in the scale.
    var += w * dot(a, a);
  }
  // A non-finite input reaches C or the centroids; the decomposition of
  // such a matrix has no meaning.
  const GeomError svd_failed = GeomError::invalid("SVD failed");
  if (!C.allFinite() || !std::isfinite(var)) return std::unexpected(svd_failed);
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(C, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d U = svd.matrixU(), V = svd.matrixV();
  const Eigen::Vector3d sv = svd.singularValues();
  const double det = (U * V.transpose()).determinant();
  // A negative determinant means the best orthogonal fit is a mirror image. Flipping the last
  // direction, which has the smallest singular value, gives the proper rotation at the least cost.
  const double d = det < 0.0 ? -1.0 : 1.0;
  const Eigen::Matrix3d R = V * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * U.transpose();
  double sc = 1.0;
  // If the target is the source doubled in size, the singular values add up to 2 var and sc is 2.
  // When the source points coincide, var is 0 and the scale stays 1.
  if (with_scale && var > 0.0) sc = (sv(0) + sv(1) + d * sv(2)) / var;
  Transform t;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) t.matrix[c][r] = sc * R(r, c);
  // rotate already includes the scale, so this translation puts cp exactly where cq is, up to
  // rounding.
  const Vec3d rc = t.rotate(cp);
  t.translation = {cq[0] - rc[0], cq[1] - rc[1], cq[2] - rc[2]};
  if (!finite(t)) return std::unexpected(svd_failed);
  return t;
}

}  // namespace qv_geom::icp
