/*
 * Moves one tooth by hand, either in the setup or in a single stage, and reports what it then
 * touches. run_adjust checks the request, works out the new pose from an exact movement or from
 * reset, delta and clinical components, measures the contacts before and after, and only then
 * stores the pose. Poses are kept in the rest frame of the tooth, while contacts are measured in
 * the frame of the arch. The work is done on copies, so an error at any point leaves the given
 * state as it was. The schemas at the end describe the parameters to callers.
 */
#include "qva_module/manual/adjust.hpp"

#include <cmath>
#include <numbers>

#include "params.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/manual/delta.hpp"
#include "qva_algo/rotation.hpp"
#include "qva_algo/staging/collision.hpp"
#include "qva_algo/staging/vectors.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::manual::adjust {

namespace {

using namespace common;
using qv_json::Value;
using qva_algo::Vec3;
constexpr double kDeg = std::numbers::pi / 180.0;

// Equal within 1e-12, so rounding noise from composing poses does not count as a movement.
bool same(const Pose& a, const Pose& b) { return a.approx_eq(b, 1e-12, 1e-12); }

std::string two(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The matrix is stored by columns: m[0..2] is the image of the x axis, and m[12..14] is the
// translation.
Vec3 to_frame(const qv_case::Mat4& m, const Vec3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12], m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

}  // namespace

// Accepts a quaternion of any usable length and scales it to unit length: {0, 0, 0, 2} becomes {0,
// 0, 0, 1}. One shorter than 1e-9 gives no direction to scale and is refused.
CommandResult<Pose> PoseDelta::pose() const {
  bool ok = true;
  for (double v : t) ok = ok && std::isfinite(v);
  for (double v : q) ok = ok && std::isfinite(v);
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Written as !(n >= 1e-9) so that a NaN length fails as well.
  if (!ok || !(n >= 1e-9)) return std::unexpected(invalid("delta is not a valid pose"));
  Pose p;
  p.t = t;
  p.q = {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
  return p;
}

// Turns the clinical values into signed coordinates. md_sign flips mesial, tip and rotation, whose
// direction depends on the side of the arch; torque is negated for every tooth. With md_sign -1,
// mesial 0.5 becomes -0.5, while buccal 0.5 stays 0.5. clinical_of is the inverse, so a sign
// changed in one must change in the other.
CommandResult<Pose> AdjustParams::exact_pose(int8_t md_sign) const {
  const double m = md_sign;
  const qva_algo::staging::Q v{m * mesial_mm, buccal_mm, extrusion_mm, -torque_deg * kDeg, m * tip_deg * kDeg,
                               m * rotation_deg * kDeg};
  bool ok = true;
  for (double x : v) ok = ok && std::isfinite(x);
  // The limit is on the three angles as one vector: 120 and 120 degrees make about 170 and pass,
  // while 170 and 170 make about 240 and are refused.
  if (!ok || !(std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]) < std::numbers::pi))
    return std::unexpected(invalid("the exact values must be finite, the rotations below 180 degrees in all"));
  return qva_algo::rotation::canonical_pose(qva_algo::staging::pose_from_q(v));
}

// Only the printed penetration is rounded, 0.12345 to 0.123. collides is asked of the contact
// itself, so near the limit it can disagree with the rounded figures.
Value Contact::json() const {
  return Value{{"with", with.get()},
               {"penetration_mm", std::round(penetration_mm * 1000.0) / 1000.0},
               {"tolerance_mm", tolerance_mm},
               {"collides", collides()}};
}

// A failed measurement becomes an object with the reason instead of an array, so a reader can tell
// it from an empty list, which means no contacts to report.
Value contacts_json(const CommandResult<std::vector<Contact>>& c) {
  if (!c) return Value{{"unavailable", c.error().message()}};
  Value a = Value::array();
  for (const auto& x : *c) a.push_back(x.json());
  return a;
}

// Undoes exact_pose: multiplying by the same sign of 1 or -1 a second time restores the clinical
// direction, and dividing by kDeg gives degrees.
std::array<double, 6> clinical_of(const Pose& p, int8_t md_sign) {
  const auto q = qva_algo::staging::q_from_pose(p);
  const double m = md_sign;
  return {q[0] * m, q[1], q[2], -q[3] / kDeg, q[4] / kDeg * m, q[5] / kDeg * m};
}

// Gives the same pose in several forms. The t and q under "pose" have the layout of PoseDelta and
// can be sent back as an absolute delta; "clinical" holds the values that exact takes.
Value pose_json(const Pose& p, int8_t md_sign) {
  const auto c = clinical_of(p, md_sign);
  return Value{{"translation_mm", Value::array({p.t[0], p.t[1], p.t[2]})},
               {"rotation_deg", qva_algo::rotation::degrees(p.q)},
               {"pose", Value{{"t", Value::array({p.t[0], p.t[1], p.t[2]})},
                              {"q", Value::array({p.q[0], p.q[1], p.q[2], p.q[3]})}}},
               {"clinical", Value{{"mesial_mm", c[0]},
                                  {"buccal_mm", c[1]},
                                  {"extrusion_mm", c[2]},
                                  {"torque_deg", c[3]},
                                  {"tip_deg", c[4]},
                                  {"rotation_deg", c[5]}}}};
}

// Without a stage this is the total of the setup; with one, it is what the stages up to and
// including it have done. With 0.1 in stage 2 and 0.2 in stage 5, stage 4 gives 0.1 and stage 5
// gives the sum, 0.3. The pair matches in either order.
double ipr_between(const AlignersState& s, std::optional<uint32_t> stage, Fdi a, Fdi b) {
  const auto pair = [&](const qva_model::IprStep& st) {
    return (st.between.first == a && st.between.second == b) || (st.between.first == b && st.between.second == a);
  };
  double sum = 0.0;
  if (!stage) {
    for (const auto& st : s.setup.ipr)
      if (pair(st)) sum += st.amount_mm;
    return sum;
  }
  for (const auto& sg : s.stages)
    if (sg.index <= *stage)
      for (const auto& st : sg.ipr)
        if (pair(st)) sum += st.amount_mm;
  return sum;
}

// Measures the tooth at the given pose against its neighbours at their stored poses. The pose is
// an argument and is not read from s, so run_adjust can test a move before storing it.
CommandResult<std::vector<Contact>> contacts(const qv_case::CaseState& state, const AlignersState& s,
                                             std::optional<uint32_t> stage, Fdi tooth, const Pose& pose) {
  const Arch arch = arch_of_tooth(tooth.get());
  // Only teeth with a frame enter the sequence. This also makes the tooth_frames.at in placed
  // valid, since both the tooth and its neighbours come from this list.
  std::vector<Fdi> present;
  for (const auto& [t, _] : s.tooth_frames)
    if (arch_of_tooth(t.get()) == arch) present.push_back(t);
  const std::vector<Fdi> order = qva_algo::anatomy::arch_sequence(present, arch);
  std::vector<Fdi> neighbours;
  for (const auto& [a, b] : qva_algo::staging::adjacent_pairs(order)) {
    if (a == tooth) neighbours.push_back(b);
    else if (b == tooth) neighbours.push_back(a);
  }
  std::vector<Contact> out;
  // A tooth without neighbours is a valid case, answered before the labels and meshes are needed,
  // so their absence is no error here.
  if (neighbours.empty()) return out;
  auto al = arch_labels(state, s, arch);
  if (!al) return std::unexpected(al.error());
  const std::vector<Vec3> points = al->vertices();
  auto m = arch_to_case(s, arch, points);
  if (!m) return std::unexpected(m.error());
  // The points are in case coordinates, so the inverse of arch_to_case brings them into the arch
  // frame where the penetration is measured.
  const qv_case::Mat4 to_arch = qva_algo::frame::rigid_inverse(*m);
  const auto samples = [&](Fdi t) -> CommandResult<std::vector<Vec3>> {
    std::vector<Vec3> pts;
    // The crown mesh of the tooth is preferred. Without one, the scan vertices carrying its label
    // stand for it, which relies on labels and points sharing their indices.
    if (auto c = s.crowns.find(t); c != s.crowns.end()) {
      auto mesh = state.blobs.require(c->second);
      if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
      for (const auto& v : (*mesh)->vertices) pts.push_back({v[0], v[1], v[2]});
    } else {
      for (size_t i = 0; i < al->labels.size(); ++i)
        if (al->labels[i] == t.get()) pts.push_back(points[i]);
    }
    return qva_algo::teeth::subsample(pts, 1500);
  };
  const auto placed = [&](Fdi t, const std::vector<Vec3>& pts, const Pose& p) {
    const Pose r = qva_algo::teeth::rest_pose(s.tooth_frames.at(t));
    // The pose is expressed in the rest frame, but the points are not: r.inverse() takes them into
    // it, p moves them there and r brings them back. With p the identity, the points stay where
    // they are.
    const Pose move = r.compose(p).compose(r.inverse());
    std::vector<Vec3> o;
    o.reserve(pts.size());
    for (const auto& q : pts) o.push_back(to_frame(to_arch, move.apply_point(q)));
    return o;
  };
  auto mine = samples(tooth);
  if (!mine) return std::unexpected(mine.error());
  const std::vector<Vec3> a = placed(tooth, *mine, pose);
  const double tol = s.settings.staging.collision_tol_mm;
  for (Fdi n : neighbours) {
    auto theirs = samples(n);
    if (!theirs) return std::unexpected(theirs.error());
    const std::vector<Vec3> b = placed(n, *theirs, pose_in(s, stage, n));
    // Enamel reduction between the two teeth makes room, so it is added to the tolerance: 0.05
    // with 0.2 removed allows 0.25 mm.
    out.push_back({n, qva_algo::manual::penetration(a, b), tol + ipr_between(s, stage, tooth, n)});
  }
  return out;
}

// All refusals come before the first write to s, so what is stored is either the whole adjustment
// or nothing. The stage, when given, is looked up by its index value and not by its position in
// the list.
CommandResult<RunOutput> run_adjust(const qv_case::CaseState& state, const AdjustParams& p, const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto tooth = fdi_of(p.fdi);
  if (!tooth) return std::unexpected(tooth.error());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  const std::string n = std::to_string(p.fdi);
  if (s.missing.contains(*tooth)) return std::unexpected(invalid("tooth " + n + " is marked missing"));
  if (!s.tooth_frames.contains(*tooth))
    return std::unexpected(commands::messages::invalid("aligners-err-tooth-not-measured", {{"fdi", n}}));
  // Locks belong to the setup and a stage has none, so even lock = false is refused together with
  // a stage.
  if (p.lock && p.stage) return std::unexpected(invalid("lock only applies to the setup"));
  if (p.exact && (p.delta || p.reset))
    return std::unexpected(invalid("exact gives the whole movement: it does not go with delta or reset"));
  // Points into the stages of the local copy s, so that list must not grow or be moved before the
  // pose is written.
  qva_model::Stage* stage = nullptr;
  if (p.stage) {
    for (auto& st : s.stages)
      if (st.index == *p.stage) {
        stage = &st;
        break;
      }
    if (!stage) return std::unexpected(invalid("the case has no stage " + std::to_string(*p.stage)));
  }
  std::optional<Pose> delta;
  if (p.delta) {
    auto d = p.delta->pose();
    if (!d) return std::unexpected(d.error());
    delta = *d;
  }
  const qva_algo::manual::ClinicalDelta clinical{p.mesial_mm, p.buccal_mm, p.extrusion_mm,
                                                 p.torque_deg, p.tip_deg,  p.rotation_deg};
  const bool zero = clinical.is_zero();
  // A lock alone is enough, whether true or false. So is exact with six zeros, which asks for the
  // rest position and not for no movement.
  if (!delta && zero && !p.lock && !p.exact && !p.reset)
    return std::unexpected(invalid("no movement given: set a clinical component, a delta, exact values, reset or lock"));
  // A tooth without measured geometry is treated as having sign 1, so its mesial direction is not
  // mirrored.
  int8_t md = 1;
  if (auto g = s.tooth_geometry.find(*tooth); g != s.tooth_geometry.end()) md = g->second.md_sign;
  const Pose before = pose_in(s, p.stage, *tooth);
  Pose after = before;
  if (p.exact) {
    // Values equal to the pose's own readout keep the pose as it is: the
    // round trip through degrees is not exact to the last bit.
    if (p.values() != clinical_of(before, md)) {
      auto e = p.exact_pose(md);
      if (!e) return std::unexpected(e.error());
      after = *e;
    }
  } else if (delta || p.reset || !zero) {
    // The order matters, since poses do not commute: reset picks the start, delta follows or
    // replaces it, and the clinical part comes last. From a purely mesial 0.3, adding 0.5 gives
    // 0.8, but with reset it gives 0.5. An absolute delta replaces the start, so reset then makes
    // no difference.
    Pose base = p.reset ? Pose::identity() : before;
    if (delta) base = p.absolute ? *delta : base.compose(*delta);
    after = qva_algo::rotation::canonical_pose(base.compose(clinical.pose(md)));
  }
  const auto c_before = contacts(state, s, p.stage, *tooth, before);
  const auto c_after = contacts(state, s, p.stage, *tooth, after);
  // Only the end position counts, so a tooth that collided before is refused too if it still does.
  // When the contacts could not be measured there is nothing to refuse on, and the move goes
  // ahead.
  if (p.refuse_on_collision && c_after)
    for (const auto& c : *c_after)
      if (c.collides())
        return std::unexpected(invalid("tooth " + n + " would collide with tooth " + std::to_string(c.with.get()) +
                                       " (penetration " + two(c.penetration_mm) + " mm, tolerance " +
                                       two(c.tolerance_mm) + " mm)"));
  if (stage) {
    // A stage keeps an explicit entry even for the identity, whereas the setup drops the entry of
    // a tooth that is back at rest.
    stage->poses.insert_or_assign(*tooth, after);
  } else {
    if (same(after, Pose::identity())) s.setup.poses.erase(*tooth);
    else s.setup.poses.insert_or_assign(*tooth, after);
    // lock has three states: true inserts, false erases, and absent leaves the set as it is.
    if (p.lock && *p.lock) s.setup.locked.insert(*tooth);
    if (p.lock && !*p.lock) s.setup.locked.erase(*tooth);
  }
  bool collides = false;
  if (c_after)
    for (const auto& c : *c_after) collides = collides || c.collides();
  // The report reads s, so it has to be complete before finish takes s by move.
  Value out = Value::object();
  out["fdi"] = p.fdi;
  out["stage"] = p.stage ? Value(*p.stage) : Value();
  out["before"] = pose_json(before, md);
  out["after"] = pose_json(after, md);
  out["locked"] = !p.stage && s.setup.locked.contains(*tooth);
  out["collisions_before"] = contacts_json(c_before);
  out["collisions"] = contacts_json(c_after);
  out["collides"] = collides;
  // True only for a setup change beyond the 1e-12 tolerance while stages exist, since those were
  // made from the earlier setup. Locking alone does not set it.
  out["staging_outdated"] = !p.stage && !same(after, before) && !s.stages.empty();
  qv_case::CaseState next = state;
  finish(next, std::move(s), {});
  return RunOutput{std::move(next), std::move(out)};
}

// The defaults together are the identity pose, so a caller can give only t or only q. The scalar
// part of the quaternion is last.
Value pose_delta_schema() {
  using params::Schema;
  return Schema::object()
      .description("A pose in the rest frame of the tooth: translation in mm and rotation as\na quaternion `[x, y, z, w]`.")
      .property("t", params::point3().description("Translation (mm).").default_value(Value::array({0.0, 0.0, 0.0})))
      .property("q", Schema::tuple({Schema::number(), Schema::number(), Schema::number(), Schema::number()})
                         .description("Rotation, unit quaternion `[x, y, z, w]`.")
                         .default_value(Value::array({0.0, 0.0, 0.0, 1.0})))
      .additional_properties(false)
      .value();
}

// Defaults of 0 and false mean that an omitted value adds nothing. stage and lock default to null
// instead, because for them absent differs from every real value.
Value adjust_schema() {
  using params::Schema;
  const auto num = [](std::string_view d) { return Schema::number().description(d).default_value(0.0); };
  const auto flag = [](std::string_view d) { return Schema::boolean().description(d).default_value(false); };
  Value v = Schema::object()
                .title("AdjustParams")
                .description("Parameters of the manual adjustment of a tooth.")
                .property("fdi", params::tooth().description("Tooth number (FDI) (required).").default_value(0))
                .property("stage", Schema::integer<uint32_t>()
                                       .nullable()
                                       .description("Index of the stage to adjust; absent: the final position (setup).")
                                       .default_value(Value()))
                .property("mesial_mm", num("Mesial (+) or distal (-) translation (mm)."))
                .property("buccal_mm", num("Buccal (+) or lingual (-) translation (mm)."))
                .property("extrusion_mm", num("Extrusion (+) or intrusion (-) (mm)."))
                .property("torque_deg", num("Crown torque, buccal (+) (degrees)."))
                .property("tip_deg", num("Crown tip, mesial (+) (degrees)."))
                .property("rotation_deg", num("Rotation about the long axis, mesio-buccal (+) (degrees)."))
                .property("delta", Schema::ref("PoseDelta")
                                       .nullable()
                                       .description("A pose in the rest frame of the tooth, composed after its current\n"
                                                    "pose (or replacing it with `absolute`), before the clinical\n"
                                                    "components."))
                .property("absolute", flag("`delta` is the new pose of the tooth, not an increment."))
                .property("exact", flag("The six clinical components are the whole movement of the tooth from its\n"
                                        "rest position (as the inspector shows them), not an increment; not with\n"
                                        "`delta` or `reset`."))
                .property("reset", flag("Bring the tooth back to its rest position first."))
                .property("lock", Schema::boolean()
                                      .nullable()
                                      .description("Lock (`true`) or unlock (`false`) the tooth in the setup: computing\n"
                                                   "the setup again keeps a locked tooth where it is put (setup only).\n"
                                                   "Absent: the lock stays as it is.")
                                      .default_value(Value()))
                .property("refuse_on_collision", flag("Refuse the move when the tooth ends up colliding with a neighbour."))
                .additional_properties(false)
                .root();
  // The delta property refers to this definition by name, so the key here has to match the one
  // given to Schema::ref.
  v["$defs"]["PoseDelta"] = pose_delta_schema();
  return v;
}

}  // namespace qva_module::manual::adjust
