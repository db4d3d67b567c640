// The rig calibration record, its file and the rig geometry.
#include "qv_scanner/rig/mod.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "qv_base/file.hpp"
#include "qv_scanner/rig/files.hpp"

namespace qv_scanner::rig {

namespace {

// Pi / 180, so one whole degree in radians; about() applies the extra 0.5 that a quaternion needs.
constexpr float kHalfDegToRad = 0.017453292f;

// Tests the inverse length rather than the length: a zero vector gives infinity, an infinite one
// gives 0 and NaN stays NaN, so one condition turns them all into nullopt.
std::optional<Vec3f> normalized(const Vec3f& v) {
  const float len = std::sqrt(dot3(v, v));
  const float inv = 1.0f / len;
  if (!(std::isfinite(inv) && inv > 0.0f)) return std::nullopt;
  return scale3(v, inv);
}

ScanError calib_error(std::string detail) { return ScanError::of(ScanErrorKind::Calibration, std::move(detail)); }

// Rows f, n x f, n and the translation that sends `origin` to zero.
Rigid frame_from_rows(const Vec3f& f, const Vec3f& n, const Vec3f& origin) {
  // With f and n unit and at right angles, f x g gives n back, so the rows form a right-handed
  // rotation that takes f to +x and n to +z.
  const Vec3f g = cross3(n, f);
  Rigid r;
  for (int c = 0; c < 3; ++c) r.cols[c] = {f[c], g[c], n[c]};
  const Vec3f ro = r.rotate(origin);
  r.t = {-ro[0], -ro[1], -ro[2]};
  return r;
}

// Removes the part of d along n, which must be a unit vector, and normalizes the rest. A d
// parallel to n leaves nothing to normalize and gives nullopt.
std::optional<Vec3f> horizontal(const Vec3f& d, const Vec3f& n) { return normalized(sub3(d, scale3(n, dot3(d, n)))); }

}  // namespace

// Widening to double is exact, so 0.1f is passed on as 0.10000000149011612 and not as a shortened
// 0.1.
void ExactValueSink::number(float v) { inner_.number(static_cast<double>(v)); }

// Gives a unit vector at right angles to a unit n without a square root. The sign s follows z, so
// s + z has a magnitude of at least 1 and the division holds at both poles: n = (0, 0, 1) gives a
// = -0.5 and the result (0, 1, 0).
Vec3f perpendicular(const Vec3f& n) {
  const float x = n[0], y = n[1], z = n[2];
  const float s = std::signbit(z) ? -1.0f : 1.0f;
  const float a = -1.0f / (s + z);
  return {x * y * a, s + y * y * a, -y};
}

// Works in two steps: choose the axis-aligned mounting that brings the IMU's up nearest to
// platter_up, then add the small turn that makes the two coincide. Up alone leaves the turn about
// the vertical open, and the axis-aligned choice settles it. Without a usable up on both sides the
// result is nullopt.
std::optional<Quatf> RigCalibration::camera_from_imu() const {
  if (!imu_up) return std::nullopt;
  const auto u = normalized(*imu_up);
  const auto p = normalized(platter_up);
  if (!u || !p) return std::nullopt;
  static const Vec3f kDirs[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  std::optional<Quatf> best;
  float best_score = 0.0f;
  for (const auto& a : kDirs) {
    for (const auto& b : kDirs) {
      // Dot products of these directions are exactly 0, 1 or -1, so the float comparison is exact.
      // Four b remain for each a, and the cross product completes 24 right-handed rotations.
      if (dot3(a, b) != 0.0f) continue;
      Rigid m;
      m.cols = {a, b, cross3(a, b)};
      const Quatf q = to_quat(m);
      const float score = dot3(rotate(q, *u), *p);
      // On equal scores the later candidate wins, so the order of kDirs decides ties.
      if (!best || score >= best_score) {
        best = q;
        best_score = score;
      }
    }
  }
  const Vec3f v = rotate(*best, *u);
  const float vp = dot3(v, *p);
  // Within two float epsilons of parallel or opposite, the cross product below is too short to
  // give an axis, so both cases are handled apart.
  constexpr float kNear = 1.0f - 2.0f * 0x1p-23f;
  Quatf c{0, 0, 0, 1};
  if (vp > kNear) {
    c = {0, 0, 0, 1};
  } else if (vp < -kNear) {
    const Vec3f w = perpendicular(v);
    c = {w[0], w[1], w[2], std::cos(static_cast<float>(M_PI) / 2.0f)};
  } else {
    // The unnormalized shortest turn from v to p. For v = x and p = y it is (0, 0, 1, 1), which
    // unit() scales to 90 degrees about z.
    const Vec3f x = cross3(v, *p);
    c = {x[0], x[1], x[2], 1.0f + vp};
  }
  auto unit = [](Quatf q) {
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (auto& e : q) e /= n;
    return q;
  };
  // The mounting rotation acts first and the correction second, since c was computed from the
  // already rotated v.
  return unit(quat_mul(unit(c), *best));
}

std::optional<std::filesystem::path> default_rig_dir() {
  // An unset, empty or relative value counts as absent, so the next variable is tried. A relative
  // path would make the folder depend on the working directory.
  auto abs_env = [](const char* name) -> std::optional<std::filesystem::path> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::filesystem::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
  };
  // The per-user data folder of the other scanner files: APPDATA as an
  // override, else the XDG data folder.
  if (auto a = abs_env("APPDATA")) return *a / "quorvex" / "rig";
  if (auto x = abs_env("XDG_DATA_HOME")) return *x / "quorvex" / "rig";
  if (auto h = abs_env("HOME")) return *h / ".local" / "share" / "quorvex" / "rig";
  return std::nullopt;
}

ScanResult<std::string> calibration_text(const RigCalibration& c) {
  // JSON has no NaN or infinity, so the record is refused here, with the place of the bad number
  // in the error.
  if (auto bad = qv_json::find_non_finite(c)) {
    return std::unexpected(calib_error(fmt::format("non-finite number at {}: not saved", *bad)));
  }
  auto text = qv_json::to_text(c, qv_json::Style::Pretty);
  if (!text) return std::unexpected(calib_error(text.error().message()));
  return std::move(*text);
}

ScanResult<std::optional<RigCalibration>> load_calibration(const std::filesystem::path& dir) {
  const auto path = dir / kCalibrationFile;
  // A calibration is a few kilobytes of JSON.
  auto bytes = files::read_all(path, uint64_t(1) << 20);
  if (!bytes) {
    // A missing file or folder is a normal result, an empty optional. Other read failures and text
    // that does not parse are errors, so a damaged file is not mistaken for an uncalibrated rig.
    if (bytes.error() == std::errc::no_such_file_or_directory || bytes.error() == std::errc::not_a_directory)
      return std::optional<RigCalibration>{};
    return std::unexpected(calib_error(fmt::format("{}: {}", path.string(), bytes.error().message())));
  }
  auto rec = qv_json::from_text<RigCalibration>(*bytes);
  if (!rec) return std::unexpected(calib_error(fmt::format("{}: {}", path.string(), rec.error().message())));
  return std::optional<RigCalibration>(std::move(*rec));
}

ScanResult<std::filesystem::path> save_calibration(const std::filesystem::path& dir, const RigCalibration& c) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(calib_error(fmt::format("{}: {}", dir.string(), ec.message())));
  const auto final_path = dir / kCalibrationFile;
  // The text is complete before the file is touched, so a record that cannot be written leaves the
  // previous calibration in place.
  auto text = calibration_text(c);
  if (!text) return std::unexpected(std::move(text.error()));
  // Through a temporary created new, never through a link planted beside.
  if (auto w = qv_base::replace_file(final_path, *text); !w)
    return std::unexpected(calib_error(fmt::format("{}: {}", dir.string(), w.error().message())));
  return final_path;
}

qv_json::Value calibration_json(const std::optional<RigCalibration>& c) {
  if (!c) return nullptr;
  ExactValueSink sink;
  qv_json::write(sink, *c);
  return sink.take();
}

// Rotation by angle_deg about the line through point along axis. The axis must be a unit vector,
// as it goes into the quaternion unscaled.
Rigid about(const Vec3f& point, const Vec3f& axis, float angle_deg) {
  const float h = angle_deg * kHalfDegToRad * 0.5f;
  const float s = std::sin(h);
  Rigid r = from_quat({axis[0] * s, axis[1] * s, axis[2] * s, std::cos(h)});
  // Keeps point fixed. For 90 degrees about z through (1, 0, 0), the rotated point is (0, 1, 0), t
  // is (1, -1, 0), and their sum is the point again.
  r.t = sub3(point, r.rotate(point));
  return r;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // duration_cast truncates towards zero; a time before the epoch is 0.
  const int64_t s = since < 0 ? 0 : since;
  const int64_t days = s / 86400, rest = s % 86400;
  // Counts days from 1 March of year 0, so a leap day falls at the end of a counted year. 400
  // years are 146097 days. Day 0 of the epoch gives era 4, yoe 369 and doy 306, which become
  // 1970-01-01.
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from March as 0 to February as 11; five of them in a row from March span 153 days.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the counted year, so they belong to the next calendar year.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, rest / 3600, (rest / 60) % 60, rest % 60);
}

RigGeometry RigGeometry::from_calibration(const RigCalibration& c) {
  RigGeometry g;
  if (c.tilt_axis_point && c.tilt_axis_dir) {
    const Vec3f d = *c.tilt_axis_dir;
    const float len = std::sqrt(dot3(d, d));
    g.tilt_axis = std::pair{*c.tilt_axis_point, Vec3f{d[0] / len, d[1] / len, d[2] / len}};
  }
  g.axis_point = c.axis_point;
  auto unit = [](const Vec3f& v) {
    const float len = std::sqrt(dot3(v, v));
    return Vec3f{v[0] / len, v[1] / len, v[2] / len};
  };
  // Both directions must have a length above zero, because unit() divides by it without a check.
  g.axis_dir = unit(c.axis_dir);
  g.platter_up = unit(c.platter_up);
  // A gain that is not finite and positive falls back to 1, which leaves the rotation angles as
  // reported.
  g.angle_gain = std::isfinite(c.angle_gain) && c.angle_gain > 0.0f ? c.angle_gain : 1.0f;
  return g;
}

// Without a tilt axis, a tilt angle has no effect on the geometry.
Rigid RigGeometry::tilt(float tilt_deg) const {
  if (!tilt_axis) return Rigid::identity();
  return about(tilt_axis->first, tilt_axis->second, tilt_deg);
}

std::pair<Vec3f, Vec3f> RigGeometry::axis_at(float tilt_deg) const {
  const Rigid t = tilt(tilt_deg);
  return {t.apply(axis_point), t.rotate(axis_dir)};
}

// The turn about the untilted axis comes first and the tilt second, so the rotation axis tilts
// along with the platter. Swapping them would turn about the axis in its untilted place.
Rigid RigGeometry::platter(float rotate_deg, float tilt_deg) const {
  return tilt(tilt_deg).after(about(axis_point, axis_dir, rotate_deg * angle_gain));
}

Rigid RigGeometry::world_from_camera(float tilt_deg) const {
  const Rigid t = tilt(tilt_deg);
  // The world origin is the tilted axis point and +z the platter's up. +x points from there
  // towards the camera, which sits at zero in its own frame; when that direction is along the
  // normal, a perpendicular stands in.
  const Vec3f c = t.apply(axis_point);
  const Vec3f nr = t.rotate(platter_up);
  const float len = std::sqrt(dot3(nr, nr));
  const Vec3f n{nr[0] / len, nr[1] / len, nr[2] / len};
  const Vec3f f = horizontal({-c[0], -c[1], -c[2]}, n).value_or(perpendicular(n));
  return frame_from_rows(f, n, c);
}

Vec3f RigGeometry::untilted(const Vec3f& p, float tilt_deg) const {
  if (tilt_deg != 0.0f && tilt_axis) return tilt(tilt_deg).inverse().apply(p);
  return p;
}

float RigGeometry::height(const Vec3f& v) const { return dot3(sub3(v, axis_point), platter_up); }

// A plain height limit: points below the platter or far to its side count too.
bool RigGeometry::on_platter(const Vec3f& p, float tilt_deg) const { return height(untilted(p, tilt_deg)) < 1.5f; }

bool RigGeometry::roi(const Vec3f& p, float tilt_deg, float radius_mm, float height_mm) const {
  const Vec3f v = untilted(p, tilt_deg);
  const float h = height(v);
  // What is left after removing the height is the offset from the axis point across the platter,
  // so the region is a cylinder along platter_up. With a radius of 100, an offset of (80, 50)
  // gives 8900 <= 10000 and is inside.
  const Vec3f r = sub3(sub3(v, axis_point), scale3(platter_up, h));
  return dot3(r, r) <= radius_mm * radius_mm && h <= height_mm && h >= -1.0f;
}

Rigid gravity_world(const Vec3f& up) {
  // With no usable up, -y is taken, the upper side of the image, as image rows grow along +y.
  const Vec3f n = normalized(up).value_or(Vec3f{0, -1, 0});
  // +x points back from the scene towards the camera. When up lies along the viewing direction
  // this has no horizontal part, so the image's upper side is tried, then any perpendicular.
  auto f = horizontal({0, 0, -1}, n);
  if (!f) f = horizontal({0, -1, 0}, n);
  if (!f) f = perpendicular(n);
  return frame_from_rows(*f, n, {0, 0, 0});
}

// Equals gravity_world() for an up of (0, -1, 0): depth runs along -x and image down along -z.
Rigid camera_world() {
  Rigid r;
  r.cols = {Vec3f{0, 1, 0}, Vec3f{0, 0, -1}, Vec3f{-1, 0, 0}};
  return r;
}

}  // namespace qv_scanner::rig
