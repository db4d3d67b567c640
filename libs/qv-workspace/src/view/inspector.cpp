/*
 * Turns a component's placement into the position and rotation numbers an inspector shows, and
 * turns an edited number back into a pose, a live preview or JSON parameters. readout_source
 * builds a world-space move and a pivot, readout splits that move into six numbers, and
 * from_readout joins them again. Both directions must use the same pivot, or changing one number
 * would disturb the others. Commit converts the edited move back to case space before writing it.
 * Size takes its own path as a plain scale and needs no Source.
 */
#include "qv_workspace/view/inspector.hpp"

#include <algorithm>
#include <cmath>

#include "qv_workspace/view/overlay.hpp"
#include "qva_algo/teeth.hpp"

namespace qv_workspace::select {

using qv_case::Pose;
using qv_case::Quat;

namespace {
constexpr double kDeg = 57.29577951308232, kRad = 0.017453292519943295;

Quat qmul(const Quat& a, const Quat& b) { return qv_case::quat_mul(a, b); }
}  // namespace

// Position is how far the pivot travels, not the translation stored in the pose, so a pure turn
// about the pivot reads as zero position. Angles are in degrees for the product Rx·Ry·Rz, with the
// Y angle between -90 and 90.
Readout readout(const Pose& pose, const D3& pivot) {
  Readout r;
  const auto moved = pose.apply_point({pivot[0], pivot[1], pivot[2]});
  for (int i = 0; i < 3; ++i) r.position[i] = moved[i] - pivot[i];
  // Rotation matrix columns from the rotated axes.
  const auto x = pose.apply_vector({1, 0, 0}), y = pose.apply_vector({0, 1, 0}), z = pose.apply_vector({0, 0, 1});
  // m[row][col]; Rx·Ry·Rz has m02 = sin b, m12 = -sin a cos b, m22 = cos a cos b,
  // m01 = -cos b sin c, m00 = cos b cos c.
  const double m00 = x[0], m01 = y[0], m02 = z[0], m12 = z[1], m22 = z[2];
  // Rounding can push m02 just past 1, where asin would give NaN.
  const double b = std::asin(std::clamp(m02, -1.0, 1.0));
  double a, c;
  if (std::abs(m02) < 0.9999999) {
    a = std::atan2(-m12, m22);
    c = std::atan2(-m01, m00);
  } else {  // gimbal lock: put the turn on X
    // With b at ±90° the X and Z turns share one axis and only their combination is known. Taking
    // c as 0 leaves the rotated Y axis at (0, cos a, sin a), which gives a directly.
    a = std::atan2(y[2], y[1]);
    c = 0;
  }
  r.rotation = {a * kDeg, b * kDeg, c * kDeg};
  return r;
}

// Inverse of readout: the translation is chosen so that the pivot lands on pivot + position. With
// pivot (10, 0, 0), zero position and 90° about Z, the rotated pivot is (0, 10, 0), so t becomes
// (10, -10, 0) and the pivot stays put.
Pose from_readout(const D3& pivot, const D3& position, const D3& rotation) {
  auto axis = [](int i, double deg) {
    const double h = deg * kRad / 2;
    Quat q{0, 0, 0, std::cos(h)};
    q[size_t(i)] = std::sin(h);
    return q;
  };
  // The order has to match the Rx·Ry·Rz layout that readout takes apart; any other order would
  // change the angles on the way back.
  const Quat q = qmul(qmul(axis(0, rotation[0]), axis(1, rotation[1])), axis(2, rotation[2]));
  const auto qp = qv_case::rotate(q, {pivot[0], pivot[1], pivot[2]});
  return Pose::make({position[0] + pivot[0] - qp[0], position[1] + pivot[1] - qp[1], position[2] + pivot[2] - qp[2]},
                    q);
}

qv_json::Value pose_json(const Pose& p) {
  return {{"t", {p.t[0], p.t[1], p.t[2]}}, {"q", {p.q[0], p.q[1], p.q[2], p.q[3]}}};
}

}  // namespace qv_workspace::select

namespace qv_workspace::inspector {

using qv_case::Pose;

// Gives nothing when the tooth, its frame, the scan or the mesh can't be found, so callers have to
// handle a component without numbers.
std::optional<Source> readout_source(const qv_case::CaseState& state, const Component& c, uint32_t stage) {
  const Pose f = state.case_.world_frame.from_case;
  const auto* s = overlay::aligners(state);
  if (c.kind == Component::Kind::Tooth) {
    if (!select::tooth_move_at(state, c.fdi, stage) || !s) return std::nullopt;
    const auto fdi = qv_case::Fdi::try_from(c.fdi);
    if (!fdi) return std::nullopt;
    auto fr = s->tooth_frames.find(*fdi);
    if (fr == s->tooth_frames.end()) return std::nullopt;
    // A stage that is missing, or that doesn't place this tooth, leaves the default pose here.
    Pose st{};
    if (const auto* sg = overlay::stage(*s, stage))
      if (auto it = sg->poses.find(*fdi); it != sg->poses.end()) st = it->second;
    const Pose r = qva_algo::teeth::rest_pose(fr->second);
    // Read from right to left: world to case, case to the tooth's rest frame, the stage pose, then
    // the same way back out. The result acts directly on world points.
    const Pose p = f.compose(r).compose(st).compose(r.inverse()).compose(f.inverse());
    // The frame origin is the fallback pivot; the mean of the crown's vertices replaces it when a
    // crown mesh with vertices exists.
    qv_case::Vec3 centre = fr->second.pose.t;
    if (auto cr = s->crowns.find(*fdi); cr != s->crowns.end())
      if (auto m = state.mesh(cr->second); m && !m->vertices.empty()) {
        double x = 0, y = 0, z = 0;
        for (const auto& v : m->vertices) x += v[0], y += v[1], z += v[2];
        const double n = double(m->vertices.size());
        centre = {x / n, y / n, z / n};
      }
    const auto w = f.apply_point(centre);
    return Source{p, {w[0], w[1], w[2]}};
  }
  const qv_case::Scan* scan = c.kind == Component::Kind::Gingiva ? state.case_.scan(c.arch)
                                                                  : state.case_.scan_by_id(c.scan);
  if (!scan) return std::nullopt;
  auto mesh = state.mesh(scan->mesh);
  if (!mesh) return std::nullopt;
  auto box = mesh->aabb();
  if (!box) return std::nullopt;
  const qv_case::Vec3 centre{(double(box->min[0]) + box->max[0]) / 2, (double(box->min[1]) + box->max[1]) / 2,
                             (double(box->min[2]) + box->max[2]) / 2};
  const Pose m = s ? s->components.scan_move(scan->id.to_string()) : Pose{};
  const Pose p = f.compose(m).compose(f.inverse());
  // The box centre counts as the place after the move, so the inverse takes it back to the start.
  // Applying p to this pivot then lands on the centre of the mesh.
  const auto w = p.inverse().apply_point(f.apply_point(centre));
  return Source{p, {w[0], w[1], w[2]}};
}

std::optional<double> size_of(const qv_case::CaseState& state, const Component& c) {
  if (c.kind != Component::Kind::Tooth) return std::nullopt;
  const auto* s = overlay::aligners(state);
  const auto fdi = qv_case::Fdi::try_from(c.fdi);
  if (!s || !fdi || !s->crowns.contains(*fdi)) return std::nullopt;
  return s->tooth_scale(*fdi);
}

// Rows other than Rotation write into position, so Size edits must be turned away before this
// call, as preview and commit do.
Pose edited_pose(const Source& s, const Edit& e) {
  auto r = select::readout(s.move, s.pivot);
  (e.row == Row::Rotation ? r.rotation : r.position)[e.axis % 3] = e.value;
  return select::from_readout(s.pivot, r.position, r.rotation);
}

std::optional<qv_viewport::GizmoDelta> preview(const Source& s, const Edit& e) {
  if (e.row == Row::Size) return std::nullopt;
  const auto r = select::readout(s.move, s.pivot);
  const double shown = (e.row == Row::Rotation ? r.rotation : r.position)[e.axis % 3];
  // Written as a negated comparison so that a NaN value is refused together with an unchanged one.
  if (!(std::abs(e.value - shown) > 1e-9)) return std::nullopt;
  // Only the difference from the current move: new pose after the inverse of the old. Its
  // translation already accounts for the pivot, hence the zero pivot below.
  const Pose d = edited_pose(s, e).compose(s.move.inverse());
  qv_viewport::GizmoDelta g;
  g.rotation = {float(d.q[0]), float(d.q[1]), float(d.q[2]), float(d.q[3])};
  g.pivot = {0, 0, 0};
  g.translation = {float(d.t[0]), float(d.t[1]), float(d.t[2])};
  g.scale = 1;
  return g;
}

// The preview scale is relative to the present size: going from 2 to 3 gives 1.5. The size > 0
// test also guards the division.
std::optional<qv_viewport::GizmoDelta> size_preview(double size, double value,
                                                    std::optional<qv_viewport::Vec3> pivot) {
  if (!(std::abs(value - size) > 1e-9) || !pivot || !(size > 0)) return std::nullopt;
  return qv_viewport::GizmoDelta{qv_viewport::Quat{}, *pivot, qv_viewport::Vec3{}, float(value / size)};
}

std::optional<qv_json::Value> commit(const qv_case::CaseState& state, const std::optional<Source>& s,
                                     std::optional<double> size, const Edit& e) {
  if (e.row == Row::Size) {
    if (!size || !(std::abs(e.value - *size) > 1e-9)) return std::nullopt;
    return qv_json::Value{{"absolute", true}, {"scale", e.value}};
  }
  if (!s) return std::nullopt;
  const auto r = select::readout(s->move, s->pivot);
  const double shown = (e.row == Row::Rotation ? r.rotation : r.position)[e.axis % 3];
  if (!(std::abs(e.value - shown) > 1e-9)) return std::nullopt;
  const Pose f = state.case_.world_frame.from_case;
  // Undoes the f · move · f⁻¹ wrapping from readout_source, so the stored move is in case space
  // again.
  const Pose move = f.inverse().compose(edited_pose(*s, e)).compose(f);
  return qv_json::Value{{"absolute", true}, {"move", select::pose_json(move)}};
}

// A tooth without a source has no move to clear, so only its scale is put back to 1.
qv_json::Value reset_body(const Component& c, bool has_source) {
  if (c.kind != Component::Kind::Tooth || has_source) return {{"reset", true}};
  return {{"absolute", true}, {"scale", 1.0}};
}

std::optional<qv_json::Value> transform_params(const qv_case::CaseState& state, const Component& c, uint32_t stage,
                                               const qv_json::Value& body) {
  auto p = select::target_params(state, c, stage);
  if (!p) return std::nullopt;
  // Keys in the body replace target parameters of the same name.
  for (auto it = body.begin(); it != body.end(); ++it) (*p)[it.key()] = it.value();
  return p;
}

}  // namespace qv_workspace::inspector
