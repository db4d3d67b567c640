/*
 * Implements rigid poses, a rotation quaternion stored as x, y, z, w plus a translation, and their
 * JSON form. Pose::make normalizes the quaternion, and rotate, inverse and to_mat4 depend on that
 * unit length. compose normalizes its product again, and from_mat4 strips scale and mirroring
 * before handing its result to make. The JSON reader accepts an object or a two-element array and
 * checks shape and length.
 */
#include "qv_case/pose.hpp"

#include <cmath>

#include "qv_base/numtext.hpp"
#include "qv_case/lib.hpp"

namespace qv_case {
namespace {

bool all_finite(const Quat& q) {
  for (double x : q)
    if (!std::isfinite(x)) return false;
  return true;
}

// A zero quaternion makes k infinite and the result NaN, which make() catches with its second
// check.
Quat normalized(const Quat& q) {
  const double k = 1.0 / std::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
  return {q[0] * k, q[1] * k, q[2] * k, q[3] * k};
}

Vec3 cross3(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot3(const Vec3& a, const Vec3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

std::string list(const double* v, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? ", " : "") + qv_base::num_debug(v[i]);
  return out + "]";
}

}  // namespace

// Computes v(w² - |u|²) + 2u(u·v) + 2w(u×v), where u is the vector part; a q that is not of unit
// length would also scale v by |q|². For a quarter turn about z, q = (0, 0, 0.7071, 0.7071), v =
// (1, 0, 0) has no first or second term and the cross term gives (0, 1, 0).
Vec3 rotate(const Quat& q, const Vec3& v) {
  const Vec3 u{q[0], q[1], q[2]};
  const double w = q[3];
  const double uu = dot3(u, u);
  const double uv2 = 2.0 * dot3(u, v);
  const Vec3 c = cross3(u, v);
  const double s = w * w - uu;
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = (v[i] * s + u[i] * uv2) + c[i] * (2.0 * w);
  return out;
}

// Product that applies b first and then a; the order matters, as rotations do not commute in
// general.
Quat quat_mul(const Quat& a, const Quat& b) {
  return {
      a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
      a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
      a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
      a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2],
  };
}

// Falls back to the identity rotation for a zero or non-finite q and keeps the translation, which
// is not checked. (0, 0, 0, 2) becomes (0, 0, 0, 1).
Pose Pose::make(const Vec3& t, const Quat& q) {
  if (all_finite(q)) {
    Quat n = normalized(q);
    if (all_finite(n)) return Pose{t, n};
  }
  // The error is built for the record only; the fallback is the identity.
  (void)CaseError::invalid_rotation(q);
  return Pose{t, {0.0, 0.0, 0.0, 1.0}};
}

Vec3 Pose::apply_point(const Vec3& p) const {
  Vec3 r = rotate(q, p);
  return {r[0] + t[0], r[1] + t[1], r[2] + t[2]};
}

Vec3 Pose::apply_vector(const Vec3& v) const { return rotate(q, v); }

// The result applies b first and this pose second, so b's translation is rotated before it is
// added. Normalizing the product keeps rounding errors from building up over long chains.
Pose Pose::compose(const Pose& b) const {
  Vec3 r = rotate(q, b.t);
  return Pose{{t[0] + r[0], t[1] + r[1], t[2] + r[2]}, normalized(quat_mul(q, b.q))};
}

// For a unit quaternion the conjugate is the inverse, so no division is needed. With t = (1, 0, 0)
// and a quarter turn about z, turning t back gives (0, -1, 0), and the inverse translation is (0,
// 1, 0).
Pose Pose::inverse() const {
  Quat c{-q[0], -q[1], -q[2], q[3]};
  Vec3 r = rotate(c, t);
  return Pose{{-r[0], -r[1], -r[2]}, c};
}

// Stored column by column, with the translation at indices 12 to 14. A quarter turn about z has zz
// = 1 and wz = 1, so the first column is (0, 1, 0).
Mat4 Pose::to_mat4() const {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double xx = x * (2 * x), yy = y * (2 * y), zz = z * (2 * z);
  const double xy = x * (2 * y), xz = x * (2 * z), yz = y * (2 * z);
  const double wx = w * (2 * x), wy = w * (2 * y), wz = w * (2 * z);
  return {
      1 - (yy + zz), xy + wz,       xz - wy,       0,  //
      xy - wz,       1 - (xx + zz), yz + wx,       0,  //
      xz + wy,       yz - wx,       1 - (xx + yy), 0,  //
      t[0],          t[1],          t[2],          1,
  };
}

// Takes rotation and translation from a column-major matrix and drops scale; elements 3, 7, 11 and
// 15 are not read. An axis of length zero or a NaN leads to a NaN quaternion, for which make()
// substitutes the identity.
Pose Pose::from_mat4(const Mat4& m) {
  const Vec3 c0{m[0], m[1], m[2]}, c1{m[4], m[5], m[6]}, c2{m[8], m[9], m[10]};
  const Vec3 tr{m[12], m[13], m[14]};
  const double det = dot3(c0, cross3(c1, c2));
  // A negative determinant means a mirrored matrix, which no quaternion can express; the sign is
  // put on the x axis. diag(-2, 2, 2) has determinant -8, so sx is -2, X becomes (1, 0, 0) and the
  // rotation is the identity.
  const double s = std::isnan(det) ? det : (std::signbit(det) ? -1.0 : 1.0);
  const double sx = s * std::sqrt(dot3(c0, c0));
  const double sy = std::sqrt(dot3(c1, c1));
  const double sz = std::sqrt(dot3(c2, c2));
  auto scaled = [](const Vec3& c, double sc) {
    const double k = 1.0 / sc;
    return Vec3{c[0] * k, c[1] * k, c[2] * k};
  };
  const Vec3 X = scaled(c0, sx), Y = scaled(c1, sy), Z = scaled(c2, sz);
  const double Xx = X[0], Xy = X[1], Xz = X[2];
  const double Yx = Y[0], Yy = Y[1], Yz = Y[2];
  const double Zx = Z[0], Zy = Z[1], Zz = Z[2];
  Quat q;
  // Each branch computes one component from f, which is four times its square, and derives the
  // others from it. The conditions pick a branch where f is at least 1 for unit axes, so the
  // square root never nears zero. A half turn about x has Yy = Zz = -1, giving f = 4, k = 0.25 and
  // x = 1.
  if (Zz <= 0 && (Yy - Xx) <= 0) {
    const double f = (1 - Zz) - (Yy - Xx), k = 0.5 / std::sqrt(f);
    q = {f * k, (Xy + Yx) * k, (Xz + Zx) * k, (Yz - Zy) * k};
  } else if (Zz <= 0) {
    const double f = (1 - Zz) + (Yy - Xx), k = 0.5 / std::sqrt(f);
    q = {(Xy + Yx) * k, f * k, (Yz + Zy) * k, (Zx - Xz) * k};
  } else if ((Yy + Xx) <= 0) {
    const double f = (1 + Zz) - (Yy + Xx), k = 0.5 / std::sqrt(f);
    q = {(Xz + Zx) * k, (Yz + Zy) * k, f * k, (Xy - Yx) * k};
  } else {
    const double f = (1 + Zz) + (Yy + Xx), k = 0.5 / std::sqrt(f);
    q = {(Yz - Zy) * k, (Zx - Xz) * k, (Xy - Yx) * k, f * k};
  }
  return make(tr, q);
}

// Compares distance and rotation angle, the latter in radians; both limits are inclusive.
bool Pose::approx_eq(const Pose& o, double max_distance, double max_angle) const {
  const double dx = t[0] - o.t[0], dy = t[1] - o.t[1], dz = t[2] - o.t[2];
  const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
  // Written as a negated >= so that a NaN distance counts as not equal.
  if (!(max_distance >= d)) return false;
  // The absolute value is needed because q and -q are the same rotation. The cap at 1 keeps
  // rounding from pushing acos out of its domain. A dot product of 0.7071 means an angle of about
  // 1.571, a quarter turn.
  const double c = std::min(std::fabs(q[0] * o.q[0] + q[1] * o.q[1] + q[2] * o.q[2] + q[3] * o.q[3]), 1.0);
  return max_angle >= 2.0 * std::acos(c);
}

std::string Pose::debug() const { return "Pose { t: " + list(t.data(), 3) + ", q: " + list(q.data(), 4) + " }"; }

}  // namespace qv_case

namespace qv_json {
namespace {

// Exactly N numbers: "a sequence of 3 f64 values".
template <size_t N>
Result<std::array<double, N>> read_numbers(const Value& v) {
  const std::string expected = "a sequence of " + std::to_string(N) + " f64 values";
  if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
  std::array<double, N> out{};
  // Elements are read before the length is judged, so a wrong type among the first N is reported
  // ahead of a wrong count.
  for (size_t i = 0; i < N && i < v.size(); ++i) {
    auto x = Codec<double>::read(v[i]);
    if (!x) return std::unexpected(std::move(x.error()));
    out[i] = *x;
  }
  if (v.size() < N) return std::unexpected(invalid_length(v.size(), expected));
  if (v.size() > N) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
  return out;
}

}  // namespace

void Codec<qv_case::Pose>::write(Sink& s, const qv_case::Pose& p) {
  s.begin_object();
  s.key("t", KeyKind::Field);
  qv_json::write(s, p.t);
  s.key("q", KeyKind::Field);
  qv_json::write(s, p.q);
  s.end_object();
}

// In the object form the fields may come in any order and unknown names are ignored; if both
// fields are absent, the error names "t".
Result<qv_case::Pose> Codec<qv_case::Pose>::read(const Value& v) {
  qv_case::Pose p;
  if (v.is_object()) {
    bool has_t = false, has_q = false;
    for (const auto& [name, e] : v.items()) {
      if (name == "t") {
        auto t = read_numbers<3>(e);
        if (!t) return std::unexpected(std::move(t.error()));
        p.t = *t;
        has_t = true;
      } else if (name == "q") {
        auto q = read_numbers<4>(e);
        if (!q) return std::unexpected(std::move(q.error()));
        p.q = *q;
        has_q = true;
      }
    }
    if (!has_t) return std::unexpected(missing_field("t"));
    if (!has_q) return std::unexpected(missing_field("q"));
    return p;
  }
  if (v.is_array()) {
    const std::string expected = "struct Pose with 2 elements";
    if (v.empty()) return std::unexpected(invalid_length(0, expected));
    // Reads strictly left to right: a bad first element is reported even when the second is
    // missing, and surplus elements are reported only once both parts have been read.
    auto t = read_numbers<3>(v[0]);
    if (!t) return std::unexpected(std::move(t.error()));
    if (v.size() < 2) return std::unexpected(invalid_length(1, expected));
    auto q = read_numbers<4>(v[1]);
    if (!q) return std::unexpected(std::move(q.error()));
    if (v.size() > 2) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    p.t = *t;
    p.q = *q;
    return p;
  }
  return std::unexpected(invalid_type(v, "struct Pose"));
}

}  // namespace qv_json
