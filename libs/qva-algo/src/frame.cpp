/*
 * Finds how an arch scan lies in space and computes the rigid movement that brings it to the world
 * axes. The frame is built from tooth marks when there are enough of them, otherwise from the
 * shape of the point cloud; both ways start from a principal component analysis. finish applies a
 * requested flip, and world_delta turns the frame and its centre into a pose. run falls back to
 * the mesh, while run_from_seeds reports the error of the marks instead. Small matrix helpers and
 * the JSON parameters of this stage follow.
 */
#include "qva_algo/frame.hpp"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_model/describe.hpp"
#include "strict.hpp"

namespace qva_algo::frame {
namespace {

using anatomy::position;
using anatomy::quadrant;

bool is_lower_seed(const Seed& s) { return !anatomy::upper_quadrant(quadrant(s.fdi)); }
bool is_right_seed(const Seed& s) { return anatomy::right_quadrant(quadrant(s.fdi)); }

// Averages the marks whose position in the quadrant is between 1 and max_digit, so 2 takes the
// incisors and 3 adds the canines. With no such mark it returns nullopt and doesn't divide by
// zero.
std::optional<Vec3> mean_of_positions(std::span<const Seed> seeds, unsigned max_digit) {
  Vec3 sum{0, 0, 0};
  size_t n = 0;
  for (const Seed& s : seeds) {
    const unsigned p = position(s.fdi);
    if (p >= 1 && p <= max_digit) {
      sum = add(sum, s.position);
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return scale(sum, 1.0 / static_cast<double>(n));
}

// The points must not be empty, or the division gives NaN; the callers check this first.
Vec3 mean(std::span<const Vec3> pts) {
  Vec3 sum{0, 0, 0};
  for (const Vec3& p : pts) sum = add(sum, p);
  return scale(sum, 1.0 / static_cast<double>(pts.size()));
}

// Tells on which side of c the points have the longer tail along a; c must be their mean. Offsets
// of -1, -1 and 2 give m2 = 2 and m3 = 2, so 2 / 2.828 = 0.707: the tail is on the positive side.
double skewness(std::span<const Vec3> pts, const Vec3& c, const Vec3& a) {
  double m2 = 0, m3 = 0;
  for (const Vec3& p : pts) {
    const double d = dot(sub(p, c), a);
    m2 += d * d;
    m3 += d * d * d;
  }
  const double n = static_cast<double>(pts.size());
  m2 /= n;
  m3 /= n;
  // No spread, or NaN, gives zero, which counts as no preferred side.
  if (!(m2 > 0.0)) return 0.0;
  return m3 / std::pow(m2, 1.5);
}

}  // namespace

std::string_view message(FrameError e) {
  switch (e) {
    case FrameError::TooFewSeeds: return "at least 4 tooth marks (incisors and molars) are needed to place the arch";
    case FrameError::OneSide: return "tooth marks are needed on both sides and on the incisors";
    case FrameError::Degenerate: return "the scan is empty or damaged";
    case FrameError::NoScan: return "the case has no arch scan";
  }
  return {};
}

// Returns the mean, the variances from largest to smallest and a right-handed set of axes. For an
// arch the first two axes lie roughly in its plane and the third is its normal.
std::optional<PcaResult> pca(std::span<const Vec3> points) {
  if (points.empty()) return std::nullopt;
  PcaResult r;
  r.centre = mean(points);
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const Vec3& p : points) {
    const Vec3 d = sub(p, r.centre);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) cov(i, j) += d[i] * d[j];
  }
  // Divides by n - 1, but by 1 for a single point, where the sum is zero anyway.
  cov /= static_cast<double>(std::max<size_t>(points.size() - 1, 1));
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(cov);
  std::array<int, 3> order{0, 1, 2};
  const Eigen::Vector3d ev = es.eigenvalues();
  // The solver gives rising eigenvalues, and the code below wants the largest first.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ev(a) > ev(b); });
  for (int k = 0; k < 3; ++k) {
    const int i = order[k];
    // Rounding can push a zero variance slightly below zero.
    r.variances[k] = ev(i) < 0.0 ? 0.0 : ev(i);
    Vec3 ax = normalize({es.eigenvectors()(0, i), es.eigenvectors()(1, i), es.eigenvectors()(2, i)});
    // An eigenvector is as valid with the opposite sign. Making its largest component positive
    // gives the same axes for the same points.
    const double x = std::abs(ax[0]), y = std::abs(ax[1]), z = std::abs(ax[2]);
    const double big = (x >= y && x >= z) ? ax[0] : (y >= z ? ax[1] : ax[2]);
    if (big < 0.0) ax = neg(ax);
    r.axes[k] = ax;
  }
  // The third axis gives way to keep the set right-handed, so its largest component may be
  // negative in the end. Callers choose their own direction for it.
  if (dot(cross(r.axes[0], r.axes[1]), r.axes[2]) < 0.0) r.axes[2] = neg(r.axes[2]);
  return r;
}

std::vector<Seed> arch_seeds(const FrameInput& input) {
  std::vector<Seed> out;
  for (const Seed& s : input.seeds)
    if (is_lower_seed(s) == (input.arch == Arch::Lower)) out.push_back(s);
  return out;
}

// Builds the frame from the marks of one arch: n is the normal of their plane, y runs from the
// back teeth to the front ones, and x completes a right-handed set. The centroid is that of the
// whole scan and serves to choose the side n points to.
std::expected<ArchFrame, FrameError> arch_frame_from_seeds(std::span<const Seed> seeds, const Vec3& centroid) {
  if (seeds.size() < 4) return std::unexpected(FrameError::TooFewSeeds);
  std::vector<Vec3> pos;
  pos.reserve(seeds.size());
  for (const Seed& s : seeds) pos.push_back(s.position);
  auto p = pca(pos);
  if (!p) return std::unexpected(FrameError::TooFewSeeds);
  Vec3 n = p->axes[2];
  // Most of a scan lies on the gum side of the marks, so n is turned away from the centroid.
  if (dot(sub(centroid, p->centre), n) > 0.0) n = neg(n);
  // The canines stand in when no incisor is marked. With neither, the front can't be told from the
  // back.
  auto front = mean_of_positions(seeds, 2);
  if (!front) front = mean_of_positions(seeds, 3);
  if (!front) return std::unexpected(FrameError::OneSide);
  const Seed *right = nullptr, *left = nullptr;
  for (const Seed& s : seeds) {
    // A reference to the pointer, so one test serves both sides. Each side keeps its rearmost
    // mark, and the first one seen wins a tie.
    const Seed*& slot = is_right_seed(s) ? right : left;
    if (!slot || position(s.fdi) > position(slot->fdi)) slot = &s;
  }
  if (!right || !left) return std::unexpected(FrameError::OneSide);
  const Vec3 mid = scale(add(right->position, left->position), 0.5);
  ArchFrame f;
  // Drops the midpoint of the two back marks onto the plane of the marks. With the midpoint at
  // height 3 along n and the plane at height 1, the origin ends at height 1.
  f.origin = sub(mid, scale(n, dot(sub(mid, p->centre), n)));
  const Vec3 d = sub(*front, mid);
  // The part along n is removed first, so that y is perpendicular to n.
  f.y = normalize(sub(d, scale(n, dot(d, n))));
  f.x = normalize(cross(f.y, n));
  f.n = n;
  return f;
}

// Goes from the origin half the way to the front teeth, measured along y: incisors 40 ahead put
// the centre 20 ahead. Any sideways offset of the marks is left out. Without marks at the front,
// the origin itself is used.
Vec3 arch_centre(const ArchFrame& frame, std::span<const Seed> seeds) {
  auto m = mean_of_positions(seeds, 1);
  if (!m) m = mean_of_positions(seeds, 3);
  if (!m) return frame.origin;
  return add(frame.origin, scale(frame.y, 0.5 * dot(sub(*m, frame.origin), frame.y)));
}

// Does the same without marks, from the asymmetry of the cloud. It returns the frame with its
// centre, which arch_centre would otherwise take from the marks.
std::expected<std::pair<ArchFrame, Vec3>, FrameError> arch_frame_from_mesh(std::span<const Vec3> points) {
  auto p = pca(points);
  // Points that coincide or lie in a plane have no usable third direction. The limit is relative,
  // so it doesn't depend on the size of the scan.
  if (!p || !(p->variances[0] > 0.0) || p->variances[2] <= 1e-12 * p->variances[0])
    return std::unexpected(FrameError::Degenerate);
  const Vec3& c = p->centre;
  Vec3 n = p->axes[2];
  // Turns n so that the longer tail of heights lies on its negative side.
  if (skewness(points, c, n) > 0.0) n = neg(n);
  const double k0 = skewness(points, c, p->axes[0]), k1 = skewness(points, c, p->axes[1]);
  const double s0 = std::abs(k0), s1 = std::abs(k1);
  // An arch is nearly symmetric from left to right but not from front to back, so the in-plane
  // axis with the stronger skewness is taken as y. Its sign is set so that the longer tail points
  // backwards.
  Vec3 cand = s1 < s0 ? p->axes[0] : p->axes[1];
  if ((s1 < s0 ? k0 : k1) > 0.0) cand = neg(cand);
  ArchFrame f;
  f.y = normalize(sub(cand, scale(n, dot(cand, n))));
  f.x = normalize(cross(f.y, n));
  f.n = n;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  std::vector<double> h;
  h.reserve(points.size());
  for (const Vec3& pt : points) {
    const Vec3 d = sub(pt, c);
    const double e = dot(d, f.y);
    if (!std::isnan(e)) {
      lo = std::min(lo, e);
      hi = std::max(hi, e);
    }
    h.push_back(dot(d, n));
  }
  // strong_order ranks NaN as well. A plain less-than would break the ordering that std::sort
  // requires if one were present.
  std::sort(h.begin(), h.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  // Takes the height at 90 percent of the sorted list, so a few stray high points don't set the
  // level. With 101 points this is h[90].
  const double q = h[static_cast<size_t>(std::floor(static_cast<double>(h.size() - 1) * 0.9))];
  // The origin lies at the rear end along y, and the centre halfway to the front. With lo = -30
  // and hi = 20, the origin is at -30 and the centre 25 further, at -5.
  f.origin = add(add(c, scale(f.y, lo)), scale(n, q));
  const Vec3 centre = add(f.origin, scale(f.y, 0.5 * (hi - lo)));
  return std::pair{f, centre};
}

// Gives the pose that takes the centre to the world origin and the frame to the world axes. World
// z is n for the lower arch and -n for the upper one, and world y is -y of the frame.
Pose world_delta(const ArchFrame& f, Arch arch, const Vec3& centre) {
  const double b = arch == Arch::Lower ? 1.0 : -1.0;
  const double handed = dot(f.x, cross(f.y, f.n));
  const double s = handed >= 0.0 ? 1.0 : -1.0;  // NaN: -1
  // The sign of the first row is chosen to make the determinant +1. The rows v * x, -y and b * n
  // have determinant -v * b * s, which is 1 for this v, whichever arch and handedness come in.
  const double v = -s * b;
  const Vec3 r0 = scale(f.x, v), r1 = neg(f.y), r2 = scale(f.n, b);
  const double M[3][3] = {{r0[0], r0[1], r0[2]}, {r1[0], r1[1], r1[2]}, {r2[0], r2[1], r2[2]}};
  double x, y, z, w;
  // Gets one quaternion component from a square root and the other three by dividing by it. The
  // arguments hold four times the square of that component, then the off-diagonal sums and
  // differences for the others.
  auto finish = [](double four_k2, double& k, double& o1, double& o2, double& o3, double a1, double a2, double a3) {
    k = std::sqrt(four_k2) / 2.0;
    o1 = a1 / (4.0 * k);
    o2 = a2 / (4.0 * k);
    o3 = a3 / (4.0 * k);
  };
  // The branches pick a component that isn't small. In each one the value under the root is at
  // least 1, so k is at least 0.5 and the divisions lose no precision. For the identity matrix the
  // last branch gives 1 + 3 = 4, so w = 1 and the rest are zero.
  if (M[2][2] <= 0.0) {
    if (M[1][1] - M[0][0] <= 0.0)
      finish(1 + M[0][0] - M[1][1] - M[2][2], x, y, z, w, M[0][1] + M[1][0], M[0][2] + M[2][0], M[2][1] - M[1][2]);
    else
      finish(1 - M[0][0] + M[1][1] - M[2][2], y, x, z, w, M[0][1] + M[1][0], M[1][2] + M[2][1], M[0][2] - M[2][0]);
  } else {
    if (M[0][0] + M[1][1] <= 0.0)
      finish(1 - M[0][0] - M[1][1] + M[2][2], z, x, y, w, M[0][2] + M[2][0], M[1][2] + M[2][1], M[1][0] - M[0][1]);
    else
      finish(1 + M[0][0] + M[1][1] + M[2][2], w, x, y, z, M[2][1] - M[1][2], M[0][2] - M[2][0], M[1][0] - M[0][1]);
  }
  qv_case::Quat q{x, y, z, w};
  const double l2 = ((x * x + y * y) + z * z) + w * w;
  // A broken frame, with NaN for example, gets no rotation instead of spreading NaN through q.
  if (l2 == 0.0 || !std::isfinite(l2)) {
    q = {0, 0, 0, 1};
  } else {
    const double l = std::sqrt(l2);
    q = {x / l, y / l, z / l, w / l};
  }
  // Same sign rule as for the eigenvectors: of q and -q the one with positive w is kept, and at
  // half a turn the one whose largest component is positive.
  if (q[3] < 0.0) {
    q = {-q[0], -q[1], -q[2], -q[3]};
  } else if (q[3] == 0.0) {
    const double ax = std::abs(q[0]), ay = std::abs(q[1]), az = std::abs(q[2]);
    const double big = (ax >= ay && ax >= az) ? q[0] : (ay >= az ? q[1] : q[2]);
    if (big < 0.0) q = {-q[0], -q[1], -q[2], -q[3]};
  }
  Pose p;
  p.q = q;
  // The translation is the negated rotated centre, so the centre itself lands on zero. With no
  // rotation, a centre of (0, 5, 2) gives (0, -5, -2).
  for (int r = 0; r < 3; ++r) p.t[r] = -((M[r][0] * centre[0] + M[r][1] * centre[1]) + M[r][2] * centre[2]);
  return p;
}

// Tolerates a turn below 0.05 degrees and a shift below 0.01. The absolute value of w makes q and
// -q give the same angle.
bool is_identity(const Pose& p) {
  const double v = std::sqrt((p.q[0] * p.q[0] + p.q[1] * p.q[1]) + p.q[2] * p.q[2]);
  const double deg = 2.0 * std::atan2(v, std::abs(p.q[3])) * 57.29577951308232;
  return deg < 0.05 && norm(p.t) < 0.01;
}

namespace {
std::expected<Output, FrameError> finish(const FrameInput& in, ArchFrame f, Vec3 centre, FrameSource source) {
  // Negating x and n together is half a turn about y, so the frame keeps its handedness. It has to
  // happen before world_delta, which reads both axes; the centre doesn't change.
  if (in.flipped) {
    f.x = neg(f.x);
    f.n = neg(f.n);
  }
  Output o;
  o.arch = in.arch;
  o.source = source;
  o.arch_frame = f;
  o.centre = centre;
  o.from_case = world_delta(f, in.arch, centre);
  o.already_aligned = is_identity(o.from_case);
  return o;
}
}  // namespace

std::expected<Output, FrameError> run(const FrameInput& in) {
  // Checked first, because the mean of the points below would divide by zero.
  if (in.points.empty()) return std::unexpected(FrameError::Degenerate);
  const std::vector<Seed> seeds = arch_seeds(in);
  auto f = arch_frame_from_seeds(seeds, mean(in.points));
  if (f) return finish(in, *f, arch_centre(*f, seeds), FrameSource::Seeds);
  // Reached for any failure of the marks: too few, or one side or the front missing.
  auto m = arch_frame_from_mesh(in.points);
  if (!m) return std::unexpected(FrameError::Degenerate);
  return finish(in, m->first, m->second, FrameSource::Mesh);
}

// For callers that want a frame from marks or none at all. The mesh is never tried, and the caller
// learns what was missing from the marks.
std::expected<Output, FrameError> run_from_seeds(const FrameInput& in) {
  if (in.points.empty()) return std::unexpected(FrameError::Degenerate);
  const std::vector<Seed> seeds = arch_seeds(in);
  auto f = arch_frame_from_seeds(seeds, mean(in.points));
  if (!f) return std::unexpected(f.error());
  return finish(in, *f, arch_centre(*f, seeds), FrameSource::Seeds);
}

// Valid for a rotation with a translation, not for a matrix with scale or shear: the inverse
// rotation is taken as the transpose.
Mat4 rigid_inverse(const Mat4& m) {
  // m[4 * col + row]
  Mat4 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[4 * c + r] = m[4 * r + c];
  // Uses the transposed part already written to out, so this loop must come second. A 90 degree
  // turn about z with a shift of (1, 0, 0) gives an inverse shift of (0, 1, 0).
  for (int r = 0; r < 3; ++r)
    out[12 + r] = -((out[r] * m[12] + out[4 + r] * m[13]) + out[8 + r] * m[14]);
  out[3] = out[7] = out[11] = 0.0;
  out[15] = 1.0;
  return out;
}

// Rodrigues' formula, with the angle in radians and the result in rows, unlike the column order of
// Mat4. About z by 90 degrees the rows are (0, -1, 0), (1, 0, 0) and (0, 0, 1). An axis of zero
// length gives the identity.
Mat3 rot_axis_angle(const Vec3& axis, double angle) {
  const Vec3 k = normalize(axis);
  if (k == Vec3{0, 0, 0}) return identity3();
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  return {{{c + t * k[0] * k[0], t * k[0] * k[1] - s * k[2], t * k[0] * k[2] + s * k[1]},
           {t * k[1] * k[0] + s * k[2], c + t * k[1] * k[1], t * k[1] * k[2] - s * k[0]},
           {t * k[2] * k[0] - s * k[1], t * k[2] * k[1] + s * k[0], c + t * k[2] * k[2]}}};
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  // Null is refused here along with any other non-object; an empty object is the way to ask for
  // the defaults.
  if (!v.is_object()) return std::unexpected(qv_json::invalid_type(v, "struct Params"));
  if (auto e = detail::check_fields(v, {"reference"})) return std::unexpected(*e);
  Params p;
  // An absent field leaves the default that Params starts with, while a present one must be a
  // valid value.
  if (auto it = v.find("reference"); it != v.end()) {
    auto r = qv_json::read<Reference>(*it);
    if (!r) return std::unexpected(r.error());
    p.reference = *r;
  }
  return p;
}

qv_json::Value params_schema() {
  using qv_json::Value;
  Value reference = qva_model::enum_schema_of("Which scan gives the position of the patient.",
                                              {{"auto", "The lower arch when the case has one, otherwise the upper."},
                                               {"upper", "The upper arch."},
                                               {"lower", "The lower arch."}},
                                              false);
  // The default is repeated here as text and has to be kept in step with that of Params.
  Value prop = {{"$ref", "#/$defs/Reference"},
                {"description",
                 "Which arch scan the world axes are taken from (default: the lower\narch, else the upper)."},
                {"default", "auto"}};
  return {{"$schema", detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the frame stage."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", {{"reference", prop}}},
          {"$defs", {{"Reference", reference}}}};
}

qv_json::Value to_json(const Output& o) { return *qv_json::to_value(o); }

}  // namespace qva_algo::frame

