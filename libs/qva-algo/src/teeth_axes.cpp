// Statistics, tooth axes and tooth frames.
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_geom/knn.hpp"
#include "qva_algo/rotation.hpp"
#include "qva_algo/teeth.hpp"
#include "teeth_common.hpp"

namespace qva_algo::teeth {
namespace {

using detail::kDeg;

// Clamps before casting, because converting NaN or an out-of-range double to int64_t is undefined.
// The upper literal rounds to 2^63 as a double, so >= also stops the first value that does not
// fit.
int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

uint64_t mix(uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z;
}

// Uniform in [0, 1), the same for every point of one 0.2 mm cell.
double cell_uniform(const Vec3& p) {
  const uint64_t G = 0x9E3779B97F4A7C15ull;
  // Floor keeps the cells on both sides of zero apart: 0.1 falls in cell 0 and -0.1 in cell -1,
  // which wraps to a well-defined unsigned value.
  const auto i = static_cast<uint64_t>(saturating_i64(std::floor(p[0] / 0.2)));
  const auto j = static_cast<uint64_t>(saturating_i64(std::floor(p[1] / 0.2)));
  const auto k = static_cast<uint64_t>(saturating_i64(std::floor(p[2] / 0.2)));
  uint64_t h = i + G;
  h = (mix(h) ^ j) + G;
  h = (mix(h) ^ k) + G;
  // Keeps the top 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53 and
  // never rounds up to 1.
  return static_cast<double>(mix(h) >> 11) * 0x1.0p-53;
}

qv_mesh::Vec3f to_f32(const Vec3& p) {
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

}  // namespace

// Interpolates linearly between the two ranks around p. With 5 values and p = 85, h is 3.4, so the
// result lies 0.4 of the way from v[3] to v[4]. The span must hold at least one value, since n - 1
// is the last index.
double percentile(std::span<const double> values, double p) {
  std::vector<double> v(values.begin(), values.end());
  // A total order keeps the sort well defined even if a value is NaN, where plain < would break
  // its contract.
  std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const size_t n = v.size();
  const double h = (p / 100.0) * static_cast<double>(n - 1);
  const double fl = std::floor(h);
  const size_t lo = std::min(static_cast<size_t>(std::max(fl, 0.0)), n - 1);
  const size_t hi = std::min(lo + 1, n - 1);
  const double f = h - fl;
  if (f >= 0.5) return v[hi] - (1.0 - f) * (v[hi] - v[lo]);
  return v[lo] + f * (v[hi] - v[lo]);
}

// Takes evenly spaced indices and keeps both ends: 10 points with n = 4 give step 3 and indices 0,
// 3, 6, 9. For n = 1 the loop does not run and the last point is returned.
std::vector<Vec3> subsample(std::span<const Vec3> points, size_t n) {
  const size_t m = points.size();
  if (m <= n) return {points.begin(), points.end()};
  std::vector<Vec3> out;
  if (n == 0) return out;
  const double step = static_cast<double>(m - 1) / static_cast<double>(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) out.push_back(points[static_cast<size_t>(std::floor(static_cast<double>(i) * step))]);
  out.push_back(points.back());
  return out;
}

// Keeps a point when the hash of its cell falls below max / size, so the choice depends on
// position and not on input order. Points of one cell stay or go together, hence the result may
// exceed max or be empty.
std::vector<Vec3> stable_sample(std::span<const Vec3> points, size_t max) {
  if (points.empty()) return {};
  if (max >= points.size()) return {points.begin(), points.end()};
  const double keep = static_cast<double>(max) / static_cast<double>(points.size());
  std::vector<Vec3> out;
  for (const Vec3& p : points)
    if (keep > cell_uniform(p)) out.push_back(p);
  return out;
}

// Turns start about turn in 2 degree steps and scores each direction as the normal of a mirror
// plane: reflected sample points should land close to the original ones. The answer is a weighted
// mean angle, pulled back towards start when the evidence is ambiguous. Failure returns start with
// an infinite score.
SymmetryAxis symmetry_md_axis(std::span<const Vec3> points, const Vec3& turn, const Vec3& start,
                              double max_angle_deg, size_t max_samples, double angle_penalty, double min_gain) {
  const SymmetryAxis none{start, std::numeric_limits<double>::infinity()};
  if (points.size() < 30) return none;
  std::vector<qv_mesh::Vec3f> pts32;
  pts32.reserve(points.size());
  for (const Vec3& p : points) pts32.push_back(to_f32(p));
  auto index = qv_geom::knn::KnnIndex::build(pts32);
  if (!index) return none;
  const std::vector<Vec3> sample = stable_sample(points, max_samples);
  if (sample.empty()) return none;
  Vec3 c{0, 0, 0};
  for (const Vec3& p : points) c = add(c, p);
  c = scale(c, 1.0 / static_cast<double>(points.size()));
  const Vec3 perp = normalize(cross(turn, start));
  auto dir = [&](double deg) {
    const double t = deg * kDeg;
    return add(scale(start, std::cos(t)), scale(perp, std::sin(t)));
  };
  auto mirror = [&](const Vec3& n, double m) {
    double sum = 0.0;
    for (const Vec3& p : sample) {
      const double d = dot(sub(p, c), n) - m;
      const qv_mesh::Vec3f q = to_f32(sub(p, scale(n, 2.0 * d)));
      const auto nb = index->nearest(q);
      const qv_mesh::Vec3f& hit = pts32[nb->index];
      const float dx = q[0] - hit[0], dy = q[1] - hit[1], dz = q[2] - hit[2];
      sum += static_cast<double>(dx * dx + dy * dy + dz * dz);
    }
    return sum / static_cast<double>(sample.size());
  };
  auto plane_score = [&](double deg) {
    const Vec3 n = dir(deg);
    double D[9];
    for (int j = -4; j <= 4; ++j) D[j + 4] = mirror(n, 0.2 * j);
    int i = 0;
    for (int k = 1; k < 9; ++k)
      if (D[k] < D[i]) i = k;
    // A parabola through the best offset and its neighbours needs both of them, so the end offsets
    // are skipped. For scores 3, 1, 2 around i, q is 3 and the minimum moves by +1/6 step, about
    // 0.033.
    if (i != 0 && i != 8) {
      const double q = D[i + 1] - 2.0 * D[i] + D[i - 1];
      if (q > 1e-12) {
        const double m = 0.2 * (i - 4 - (D[i + 1] - D[i - 1]) / (2.0 * q));
        return std::min(D[i], mirror(n, m));
      }
    }
    return D[i];
  };
  // A limit of 15 gives E = 7 and angles from -14 to 14; a non-negative limit always includes
  // angle 0.
  const int E = static_cast<int>(std::floor(max_angle_deg / 2.0));
  std::vector<double> angle, score;
  for (int k = -E; k <= E; ++k) {
    const double a = 2.0 * k;
    angle.push_back(a);
    score.push_back(plane_score(a) + std::abs(a) * angle_penalty);
  }
  size_t best = 0;
  for (size_t i = 1; i < score.size(); ++i)
    if (score[i] < score[best]) best = i;
  const double F = score[best];
  if (!std::isfinite(F)) return none;
  // The lower bound keeps the divisions by H valid when the mirror fit is perfect and F is 0.
  const double H = std::max(0.02 * F, 1e-9);
  size_t lo = best, hi = best;
  while (lo > 0 && score[lo - 1] < F + 3.0 * H) --lo;
  while (hi + 1 < score.size() && score[hi + 1] < F + 3.0 * H) ++hi;
  double wsum = 0.0, asum = 0.0;
  for (size_t i = lo; i <= hi; ++i) {
    // The subtracted constant is exp(-3), so weights fade to zero at the basin's edge F + 3H. The
    // best angle itself weighs about 0.95, which keeps wsum positive.
    const double w = std::max(std::exp(-(score[i] - F) / H) - 0.049787068367863944, 0.0);
    wsum += w;
    asum += w * angle[i];
  }
  const double J = asum / wsum;
  // A rival angle outside the basin shrinks the turn: if its score is F + 0.4H, M becomes 0.4, and
  // an equal score gives no turn at all.
  double outside = H;
  for (size_t i = 0; i < score.size(); ++i)
    if (i < lo || i > hi) outside = std::min(outside, score[i] - F);
  double M = outside / H;
  if (min_gain > 0.0) {
    // Compares unpenalised scores at the chosen angle and at start. With min_gain 0.1, a gain of
    // 0.05 cancels the turn, 0.1 halves it and 0.15 leaves it whole.
    const double s0 = plane_score(0.0);
    const double gain = s0 > 0.0 ? 1.0 - plane_score(J) / s0 : 0.0;
    M *= std::min(std::max((gain - 0.5 * min_gain) / min_gain, 0.0), 1.0);
  }
  return {normalize(dir(J * M)), F};
}

// Looks for the direction most nearly perpendicular to the side-wall normals, repeating because
// the choice of wall faces depends on the current axis. Below 30 faces the starting axis is
// returned.
Vec3 wall_axis(std::span<const Vec3> v, std::span<const qv_mesh::Face> faces, std::span<const uint32_t> tooth_faces,
               std::optional<Vec3> start) {
  Vec3 a = start ? normalize(*start) : Vec3{0, 0, 1};
  if (tooth_faces.size() < 30) return a;
  const size_t n = tooth_faces.size();
  std::vector<Vec3> normal(n), centroid(n);
  std::vector<double> area(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& f = faces[tooth_faces[i]];
    const Vec3 &A = v[f[0]], &B = v[f[1]], &C = v[f[2]];
    const Vec3 cr = cross(sub(B, A), sub(C, A));
    const double len = norm(cr);
    normal[i] = len == 0.0 ? cr : scale(cr, 1.0 / len);
    area[i] = 0.5 * len;
    centroid[i] = scale(add(add(A, B), C), 1.0 / 3.0);
  }
  std::vector<double> h(n);
  for (int pass = 0; pass < 4; ++pass) {
    for (size_t i = 0; i < n; ++i) h[i] = dot(centroid[i], a);
    const double lo = percentile(h, 5.0), hi = percentile(h, 85.0);
    Eigen::Matrix3d C = Eigen::Matrix3d::Zero();
    size_t walls = 0;
    for (size_t i = 0; i < n; ++i) {
      // A wall normal stands more than 60 degrees from the axis, and its face lies between the 5th
      // and 85th height percentiles, which leaves out both ends of the tooth.
      if (!(std::abs(dot(normal[i], a)) < 0.5 && h[i] > lo && h[i] < hi)) continue;
      ++walls;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) C(r, c) += area[i] * normal[i][r] * normal[i][c];
    }
    if (walls < 30) break;
    // C sums area-weighted outer products of the normals, so the eigenvector of its smallest
    // eigenvalue is the direction the walls face least.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(C);
    int k = 0;
    for (int i = 1; i < 3; ++i)
      if (std::strong_order(es.eigenvalues()(i), es.eigenvalues()(k)) < 0) k = i;
    a = {es.eigenvectors()(0, k), es.eigenvectors()(1, k), es.eigenvectors()(2, k)};
    // An eigenvector's sign is arbitrary; this keeps the axis pointing towards +z.
    if (a[2] < 0.0) a = neg(a);
  }
  return normalize(a);
}

// The pose carries tooth coordinates to those of g, so its inverse expresses g.cres in the tooth's
// own frame.
ToothFrame tooth_frame(const ToothGeom& g) {
  qv_case::Quat q = rotation::matrix_to_quat(from_columns(g.e_md, g.e_bl, g.e_ax));
  const double len = std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
  q = {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
  ToothFrame f;
  f.pose = Pose::make(g.reference, q);
  f.center_of_resistance = f.pose.inverse().apply_point(g.cres);
  return f;
}

// Keeps the orientation but puts the origin at the centre of resistance, mapped back out of the
// tooth frame.
Pose rest_pose(const ToothFrame& f) { return Pose::make(f.pose.apply_point(f.center_of_resistance), f.pose.q); }

}  // namespace qva_algo::teeth
