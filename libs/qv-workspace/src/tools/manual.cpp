/*
 * Carries the manual tools from opening through picking to the toast that reports the result.
 * Picks enter through handle or sequence_click, which use target_of to bring them into the scan's
 * own coordinates and answer with a ManualAction; manual_action then runs a command, shows a hint
 * or switches the brush. A finished command leaves its output in a feedback queue guarded by a
 * lock, and feedback_toast and marks_toasts put such output into words. The chosen tooth, the open
 * sequence and the stroke live in Manual between calls.
 */
#include "qv_workspace/tools/manual.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qva_module/commands/import.hpp"
#include "qva_module/manual/adjust.hpp"
#include "qv_workspace/view/archline.hpp"
#include "qv_workspace/view/overlay.hpp"
#include "qv_workspace/view/scene.hpp"
#include "qva_algo/anatomy.hpp"
#include "qva_algo/staging/vectors.hpp"

namespace qv_workspace::manual {

namespace {

struct Row {
  std::string_view command;
  std::string_view step;
};
// Indexed by the numeric value of Tool, so the rows must stay in the enum's order. The first text
// is the command a tool runs, the second the step open_tool selects; several tools share a step.
constexpr std::array<Row, kToolCount> kTable = {{
    {"aligners.preparation.segmentation.manual-brush", "aligners.preparation.segmentation.automatic"},
    {"aligners.preparation.segmentation.clean-borders", "aligners.preparation.segmentation.automatic"},
    {"aligners.preparation.numbering.place-seeds", "aligners.teeth.find"},
    {"aligners.preparation.numbering.delete-seed", "aligners.teeth.find"},
    {"aligners.preparation.numbering.renumber", "aligners.teeth.find"},
    {"aligners.preparation.numbering.mark-missing", "aligners.teeth.find"},
    {"aligners.manual.rebuild-tooth", "aligners.teeth.build"},
    {"aligners.planning.movements", "aligners.planning.setup.automatic"},
    {"aligners.occlusion.bite-registration.three-points", "aligners.occlusion.align"},
    {"aligners.planning.setup.line", "aligners.planning.setup.automatic"},
}};

constexpr std::string_view kNotAvailable = "module-command-not-available";
constexpr std::string_view kSequenceCommand = "aligners.preparation.numbering.sequence";

Toast info(std::string_view key, std::optional<std::string> detail = std::nullopt) {
  return Toast{0, std::string(key), std::move(detail), false};
}

// A finite number, or null: JSON has no NaN.
Value number(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

const qva_model::AlignersState* aligners(const qv_case::CaseState& s) { return overlay::aligners(s); }

// Reads as false when the case has no aligners state.
bool has_seed(const qv_case::CaseState& s, uint8_t fdi) {
  const auto* a = aligners(s);
  if (!a) return false;
  return std::any_of(a->seeds.begin(), a->seeds.end(), [&](const auto& sd) { return sd.fdi.get() == fdi; });
}

// Everything but Upper reads as "lower", Bite included, so callers rule Bite out before they ask
// for a name.
std::string_view arch_name(qv_case::ScanRole r) { return r == qv_case::ScanRole::Upper ? "upper" : "lower"; }

// Member lookup where a missing member or a non-object reads as null.
const Value& at(const Value& v, std::string_view key) {
  // Static, so the reference returned for a missing member outlives the call and lookups can be
  // nested.
  static const Value null_value;
  if (!v.is_object()) return null_value;
  auto it = v.find(key);
  return it == v.end() ? null_value : *it;
}

// A dumped string keeps its quotes, while a number such as 11 comes out as plain 11.
std::string json_text(const Value& v) { return v.dump(); }

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

std::string_view command_of(Tool t) { return kTable[size_t(t)].command; }
std::string_view step_of(Tool t) { return kTable[size_t(t)].step; }

std::optional<Tool> from_command(std::string_view id) {
  for (size_t i = 0; i < kToolCount; ++i)
    if (kTable[i].command == id) return Tool(i);
  return std::nullopt;
}

// ---- lifecycle -----------------------------------------------------------

namespace {
// Leaves the tool, the chosen tooth and the stroke alone.
void reset_picks(Manual& m) {
  m.sequence.reset();
  m.sequence_case.reset();
  m.bite = {};
}
std::optional<uint8_t> tool_byte(const std::optional<Tool>& t) {
  if (!t) return std::nullopt;
  return uint8_t(*t);
}
}  // namespace

// The checks come before any change to m, so a refusal shows a toast and leaves the current tool
// and its picks as they were. A host without select_step counts as a refusal.
bool open_tool(Manual& m, Tool t, const ToolHost& host) {
  const auto fail = [&] {
    if (host.toast) host.toast(info(kNotAvailable));
    return false;
  };
  const bool offered =
      std::any_of(host.specs.begin(), host.specs.end(), [&](const auto& s) { return s.id == command_of(t); });
  if (!offered) return fail();
  if (!host.select_step || !host.select_step(step_of(t))) return fail();
  if (host.drop_region) host.drop_region();
  m.tool = t;
  reset_picks(m);
  m.picks_case = host.current;
  if (host.view) centre::brush_layers(*host.view, tool_byte(m.tool));
  // The seeds tool starts from the case's own find-teeth setting, or false when there is no
  // aligners state.
  if (t == Tool::Seeds) {
    const auto* a = host.current ? aligners(*host.current) : nullptr;
    m.third_molars = a ? a->settings.find_teeth.third_molars : false;
  }
  return true;
}

// The stroke is not cleared here; collect empties it on its next call, once it finds no tool set.
void close_tool(Manual& m, ViewState* view) {
  m.tool.reset();
  reset_picks(m);
  if (view) centre::brush_layers(*view, std::nullopt);
}

// A failed run passes its error on and reaches neither the record callback nor the feedback queue.
// On success both see the output before the next state is moved out to the caller.
qv_command::CommandResult<qv_case::CaseState> FeedbackCommand::apply(const qv_case::CaseState& state,
                                                                    const qv_jobs::JobCtx& ctx) const {
  auto r = spec_.execute(state, params_, ctx);
  if (!r) return std::unexpected(r.error());
  auto& [next, output] = *r;
  if (record_) record_(spec_.id, output, next);
  if (feedback_) {
    // Held only for the append, so the command itself runs outside the lock. Code that reads or
    // drains the items needs the same lock.
    std::lock_guard lock(feedback_->lock);
    feedback_->items.emplace_back(std::string(spec_.id), output);
  }
  return std::move(next);
}

// An id without a matching spec ends in a toast and runs nothing. The command is given m.feedback,
// which is how its output finds its way back to the tool.
void run_manual(Manual& m, std::string_view id, Value params, const RunHost& host) {
  const auto it = std::find_if(host.specs.begin(), host.specs.end(), [&](const auto& s) { return s.id == id; });
  if (it == host.specs.end()) {
    if (host.toast) host.toast(Toast{2, std::string(kNotAvailable), std::nullopt, false});
    return;
  }
  if (host.run) host.run(std::make_unique<FeedbackCommand>(*it, std::move(params), m.feedback, host.record));
}

// Nothing matches none of the branches and so has no effect.
void manual_action(Manual& m, ManualAction a, const RunHost& run, const ToolHost& tools) {
  if (auto* r = std::get_if<Run>(&a)) {
    run_manual(m, r->command, std::move(r->params), run);
  } else if (auto* h = std::get_if<Hint>(&a)) {
    if (tools.toast) tools.toast(info(h->key));
  } else if (auto* c = std::get_if<ChooseBrush>(&a)) {
    // Opening the brush would go through reset_picks and lose the steps placed so far, so an open
    // sequence blocks the switch.
    if (m.sequence) {
      if (tools.toast) tools.toast(info("ws-manual-brush-busy"));
      return;
    }
    // A brush that is already open is not reopened; only its tooth changes. If opening fails, the
    // earlier tooth stays chosen.
    if (m.tool != Tool::Brush && !open_tool(m, Tool::Brush, tools)) return;
    m.tool = Tool::Brush;
    m.tooth = c->fdi;
    loader();
    const std::string n = std::to_string(c->fdi);
    // Number 0 stands for the gingiva, not a tooth, and has its own text.
    std::string detail = c->fdi ? qv_i18n::tr_args("ws-manual-brush-tooth", {{"fdi", n}})
                                : qv_i18n::tr("ws-manual-brush-gingiva");
    if (tools.toast) tools.toast(info("ws-manual-brush-chosen", std::move(detail)));
  }
}

// ---- pick targets ----------------------------------------------------------

std::optional<uint8_t> tooth_of_mesh(uint64_t id) {
  // Tooth ids follow the base directly: base + 11 is tooth 11. The base itself and base + 256 are
  // outside the range, so the cast to a byte cannot wrap.
  if (id >= ids::kToothBase + 1 && id <= ids::kToothBase + 255) return uint8_t(id - ids::kToothBase);
  return std::nullopt;
}

// Rounds to three decimals, so 1.23456 is sent as 1.235. A component that is not finite becomes
// null, which keeps the array at three entries.
Value vec3(const std::array<double, 3>& p) {
  Value out = Value::array();
  for (double c : p) out.push_back(std::isfinite(c) ? Value(std::round(c * 1000.0) / 1000.0) : Value(nullptr));
  return out;
}

// Maps 0 to 1 onto 0 to 255 with rounding: 0.5 gives 127.5 and so 128. Values outside the range
// are clamped, and the colour is opaque.
qv_ui::Color pos_color(float r, float g, float b) {
  const auto ch = [](float c) {
    if (!(c >= 0.0f)) c = 0.0f;  // NaN reads as 0
    c = std::min(c, 1.0f);
    return uint8_t(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
  };
  return qv_ui::Color{ch(r), ch(g), ch(b), 255};
}

namespace {
// Copies element by element in storage order, so both matrix types must share one layout.
qv_viewport::Mat4 to_f32(const qv_case::Mat4& m) {
  qv_viewport::Mat4 out;
  for (size_t i = 0; i < 16; ++i) out.m[i] = float(m[i]);
  return out;
}
// A zero length makes the inverse infinite, an infinite length makes it 0, and NaN fails the
// comparison; all three end as the zero vector instead of spreading into the parameters.
std::array<double, 3> unit_or_zero(std::array<double, 3> v) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double inv = 1.0 / len;
  if (!(std::isfinite(inv) && inv > 0)) return {0, 0, 0};
  return {v[0] * inv, v[1] * inv, v[2] * inv};
}
}  // namespace

// Resolves a world-space pick to a scan vertex with its label, plus the point and view direction
// in that scan's mesh coordinates. Gives nothing when the entry is not a scan, the mesh cannot be
// had or the face index is out of range, so callers must check before using it.
std::optional<Target> target_of(const qv_case::CaseState& state, const qv_viewport::Pick& pick,
                                qv_viewport::Vec3 eye) {
  const qv_case::Scan* scan = nullptr;
  for (const auto& s : state.case_.scans)
    if (ids::scan_id(s.id) == pick.entry) {
      scan = &s;
      break;
    }
  if (!scan) return std::nullopt;
  const auto mesh = state.mesh(scan->mesh);
  if (!mesh) return std::nullopt;
  // Mesh to world: the import transform applies first, then the case-to-world frame. The inverse
  // takes the pick back the other way.
  const qv_viewport::Mat4 t =
      to_f32(state.case_.world_frame.from_case.to_mat4()) * to_f32(scan->import_xform.to_mat4());
  const qv_viewport::Mat4 inv = qv_viewport::inverse(t);
  if (pick.face >= mesh->faces.size()) return std::nullopt;
  const auto& face = mesh->faces[pick.face];
  const auto& w = pick.bary;
  // The corner with the largest weight is the nearest choice, with ties going to the earlier
  // corner. Weights 0.2, 0.5 and 0.3 select corner 1.
  const size_t corner = (w.x >= w.y && w.x >= w.z) ? 0 : (w.y >= w.z ? 1 : 2);
  Target out;
  out.vertex = face[corner];
  out.role = scan->role;
  // Labels can be absent or shorter than the vertex list; the target then keeps its default label.
  if (const auto labels = overlay::scan_labels(state, scan->role, *mesh);
      labels && labels->vertex_labels && out.vertex < labels->vertex_labels->size())
    out.label = (*labels->vertex_labels)[out.vertex];
  const auto p = qv_viewport::transform_point(inv, pick.point);
  out.point = {double(p.x), double(p.y), double(p.z)};
  // The direction is made unit length in world space and again after the inverse, which may scale
  // it. An eye exactly at the picked point gives a zero direction.
  qv_viewport::Vec3 d = pick.point - eye;
  const float inv_len = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  d = (std::isfinite(inv_len) && inv_len > 0) ? d * inv_len : qv_viewport::Vec3{0, 0, 0};
  // A direction must not pick up the translation, hence transform_vector here and transform_point
  // for the position.
  const auto r = qv_viewport::transform_vector(inv, d);
  out.view_dir = unit_or_zero({double(r.x), double(r.y), double(r.z)});
  return out;
}

// ---- viewport ------------------------------------------------------------

bool add_dab(Manual& m, const qv_viewport::Pick& pick, std::array<float, 2> screen) {
  // The first pick is always taken. Later ones count only on the same entry as the last and more
  // than a quarter of the radius away from it: at a radius of 2 mm, a move of 0.5 is dropped and
  // 0.6 is kept. This keeps a slow drag from piling up picks.
  bool take = m.stroke.empty();
  if (!take && m.stroke.back().entry == pick.entry) {
    const auto& q = m.stroke.back().point;
    const double dx = double(pick.point.x) - q.x, dy = double(pick.point.y) - q.y, dz = double(pick.point.z) - q.z;
    take = std::sqrt(dx * dx + dy * dy + dz * dz) > 0.25 * double(m.radius_mm);
  }
  if (!take) return false;
  // The pick and its screen dot are added together, so the two lists keep the same length.
  m.stroke.push_back(pick);
  m.stroke_dots.push_back(screen);
  return true;
}

// Hands over the gathered picks as one event and leaves the stroke empty for the next drag. A drag
// that hit nothing gives no event.
std::optional<Event> end_stroke(Manual& m, bool shift, bool ctrl) {
  m.stroke_dots.clear();
  std::vector<qv_viewport::Pick> picks = std::move(m.stroke);
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  m.stroke.clear();
  if (picks.empty()) return std::nullopt;
  return Event{Event::Kind::Stroke, std::move(picks), 0, shift, ctrl};
}

// Searches only seeds of the asked arch, where role 0 is upper and any other value is lower. The
// point must be in the same coordinates as the seed positions.
std::optional<uint8_t> nearest_seed(const qv_case::CaseState& state, uint8_t role, const std::array<double, 3>& p) {
  const auto* a = aligners(state);
  if (!a) return std::nullopt;
  const bool upper = role == 0;
  std::optional<uint8_t> best;
  double best_d = 0;
  for (const auto& s : a->seeds) {
    if (s.fdi.is_upper() != upper) continue;
    const double dx = s.position[0] - p[0], dy = s.position[1] - p[1], dz = s.position[2] - p[2];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Exactly 4.0 still counts. Written as a negated test so that a NaN distance is skipped too.
    if (!(d <= 4.0)) continue;
    // The strict comparison keeps the earlier seed when two are equally far.
    if (!best || d < best_d) {
      best = s.fdi.get();
      best_d = d;
    }
  }
  return best;
}

// The ways the Delete tool finds a number in handle all end here, so a number without a seed gives
// a hint and no command.
ManualAction delete_mark(const qv_case::CaseState& state, uint8_t fdi) {
  if (!has_seed(state, fdi)) return Hint{"ws-manual-no-mark"};
  return Run{command_of(Tool::Delete), Value{{"fdi", fdi}}};
}

// Tries the cheap answers first: number events, then clicks on a tooth mesh, and only then the
// scan under the pick. The result is an action for the caller to carry out; the only thing changed
// here is the chosen tooth.
ManualAction handle(Manual& m, const qv_case::CaseState& state, const Event& e, qv_viewport::Vec3 eye) {
  if (!m.tool) return Nothing{};
  const Tool tool = *m.tool;
  // Number events carry no picks, so they have to be dealt with before the empty check below.
  if (e.kind == Event::Kind::Number) return tool == Tool::Delete ? delete_mark(state, e.number) : Nothing{};
  // The three-point bite picks and the arch-line editor have their own handling.
  if (tool == Tool::Bite || tool == Tool::Line) return Nothing{};
  if (e.picks.empty()) return Nothing{};
  const bool click = e.kind == Event::Kind::Click;
  if (click) {
    // For tools that work on a chosen tooth, a click on its mesh only selects it; params_for uses
    // the choice later. Brush and Seeds go on to the scan lookup.
    if (auto n = tooth_of_mesh(e.picks.front().entry)) {
      switch (tool) {
        case Tool::Clean: case Tool::Renumber: case Tool::Missing: case Tool::Rebuild: case Tool::Adjust:
          m.tooth = *n;
          return Nothing{};
        case Tool::Delete: return delete_mark(state, *n);
        default: break;
      }
    }
  }
  const auto target = target_of(state, e.picks.front(), eye);
  if (!target) return Nothing{};
  // Label 0 means no tooth, and a label above 255 would not fit the byte, so both read as none.
  const auto tooth_label = [&]() -> std::optional<uint8_t> {
    if (target->label >= 1 && target->label <= 255) return uint8_t(target->label);
    return std::nullopt;
  };
  switch (tool) {
    case Tool::Brush: {
      if (target->role == qv_case::ScanRole::Bite) return Hint{"ws-manual-no-arch"};
      // Shift paints label 0 whatever tooth is chosen, which is the gingiva label of the brush.
      const uint8_t label = e.shift ? 0 : m.tooth;
      const std::string_view arch = arch_name(target->role);
      // A fill starts from a vertex and needs neither radius nor direction. Ctrl during a drag has
      // no such effect and paints as usual.
      if (click && e.ctrl)
        return Run{command_of(tool), Value{{"arch", arch}, {"mode", "fill"}, {"label", label}, {"vertex", target->vertex}}};
      Value p{{"arch", arch},
              {"label", label},
              {"centre", vec3(target->point)},
              {"radius_mm", number(std::round(double(m.radius_mm) * 1000.0) / 1000.0)},
              {"view_dir", vec3(target->view_dir)}};
      Value stroke = Value::array();
      // The first pick is already sent as the centre, so the stroke begins with the second. Picks
      // that miss or land on another arch are dropped, which holds one command to one arch.
      for (size_t i = 1; i < e.picks.size(); ++i) {
        const auto t = target_of(state, e.picks[i], eye);
        if (t && t->role == target->role) stroke.push_back(vec3(t->point));
      }
      if (!stroke.empty()) p["stroke"] = std::move(stroke);
      return Run{command_of(tool), std::move(p)};
    }
    case Tool::Seeds: {
      if (!click) return Nothing{};
      // Deletion goes by position alone; the chosen tooth plays no part.
      if (e.shift) {
        if (auto n = nearest_seed(state, uint8_t(target->role), target->point))
          return Run{command_of(tool), Value{{"op", "delete"}, {"fdi", *n}}};
        return Hint{"ws-manual-no-seed"};
      }
      // A tooth chosen beforehand wins over the label under the pointer; 0 means none is chosen.
      uint8_t fdi = m.tooth;
      if (fdi == 0) {
        const auto l = tooth_label();
        if (!l) return Hint{"ws-manual-no-tooth"};
        fdi = *l;
      }
      // A number that already has a seed is moved, so that placing it again does not ask for a
      // second one.
      return Run{command_of(tool), Value{{"op", has_seed(state, fdi) ? "move" : "add"},
                                         {"fdi", fdi},
                                         {"position", vec3(target->point)}}};
    }
    case Tool::Delete: {
      if (!click) return Nothing{};
      // A nearby seed takes precedence over the label, since the seed may carry a different number
      // from the surface under it.
      if (auto n = nearest_seed(state, uint8_t(target->role), target->point)) return delete_mark(state, *n);
      if (auto l = tooth_label()) return delete_mark(state, *l);
      return Hint{"ws-manual-no-seed"};
    }
    default: {
      if (!click) return Nothing{};
      // On the scan itself the label plays the part of the tooth mesh: it selects the tooth
      // without running the tool.
      if (auto l = tooth_label()) {
        m.tooth = *l;
        return Nothing{};
      }
      return Hint{"ws-manual-no-tooth"};
    }
  }
}

// ---- sequence ----------------------------------------------------------------

Sequence Sequence::start(const qv_case::CaseState& state, bool third_molars) {
  // With exactly one scan other than the bite, the arch is known at once. Otherwise it stays unset
  // until the first click in sequence_click decides it.
  std::vector<std::string_view> names;
  for (const auto& s : state.case_.scans)
    if (s.role != qv_case::ScanRole::Bite) names.push_back(arch_name(s.role));
  Sequence out;
  // Must be set before set_arch, which reads it to build the order.
  out.third_molars = third_molars;
  if (names.size() == 1) out.set_arch(state, names.front());
  return out;
}

// Rebuilds the order but leaves the steps alone. Steps match the order by index, so this has to
// run before the first step is placed.
void Sequence::set_arch(const qv_case::CaseState& state, std::string_view arch_name) {
  std::vector<qv_case::Fdi> given;
  // Numbers that already have a seed or are marked missing are passed along as given to
  // numbering_sequence.
  if (const auto* a = aligners(state)) {
    for (const auto& s : a->seeds) given.push_back(s.fdi);
    given.insert(given.end(), a->missing.begin(), a->missing.end());
  }
  arch = std::string(arch_name);
  const auto which = arch_name == "upper" ? qva_algo::anatomy::Arch::Upper : qva_algo::anatomy::Arch::Lower;
  order.clear();
  for (auto f : qva_algo::anatomy::numbering_sequence(which, third_molars, given)) order.push_back(f.get());
}

// A skip carries its number but no position. The view point of a step is left out, as it only
// serves the drawing in collect.
Value Sequence::params() const {
  Value steps_json = Value::array();
  for (const auto& s : steps) {
    if (s.kind == SeqStep::Kind::Point)
      steps_json.push_back(Value{{"kind", "point"}, {"position", vec3(s.position)}, {"fdi", s.fdi}});
    else
      steps_json.push_back(Value{{"kind", "skip"}, {"fdi", s.fdi}});
  }
  return Value{{"arch", arch ? Value(*arch) : Value(nullptr)}, {"third_molars", third_molars}, {"steps", steps_json}};
}

// Closes the sequence in either case, but runs the command only if at least one point was placed;
// skips alone give nothing.
ManualAction sequence_finish(Manual& m) {
  if (!m.sequence) return Nothing{};
  // Moved out first, because the reset destroys the sequence that the parameters are built from.
  Sequence s = std::move(*m.sequence);
  m.sequence.reset();
  const bool any_point =
      std::any_of(s.steps.begin(), s.steps.end(), [](const SeqStep& x) { return x.kind == SeqStep::Kind::Point; });
  if (!any_point) return Nothing{};
  return Run{kSequenceCommand, s.params()};
}

ManualAction sequence_click(Manual& m, const qv_case::CaseState& state, const qv_viewport::Pick& pick,
                            qv_viewport::Vec3 eye) {
  if (!m.sequence) return Nothing{};
  const auto target = target_of(state, pick, eye);
  if (!target) return Nothing{};
  if (target->role == qv_case::ScanRole::Bite) return Hint{"ws-manual-no-arch"};
  const std::string_view name = arch_name(target->role);
  Sequence& s = *m.sequence;
  // The first click fixes the arch and its order. A later click on the other arch only hints and
  // keeps the steps.
  if (!s.arch) s.set_arch(state, name);
  else if (*s.arch != name) return Hint{"ws-manual-seq-other-arch"};
  if (s.steps.size() < s.order.size()) {
    // The size before the push is the index of the next number: with two steps placed, this click
    // takes order[2]. The scan-space point goes to the command, the world-space one to the view.
    s.steps.push_back(SeqStep{SeqStep::Kind::Point, target->point, pick.point, s.order[s.steps.size()]});
    if (s.steps.size() < s.order.size()) return Nothing{};
  }
  // Reached when the last number has been used or the order is empty, so the final click finishes
  // without a further key.
  return sequence_finish(m);
}

// Key 1 takes back the last step, key 0 skips the current number and any other key finishes.
// Undoing the first step keeps the arch that was chosen.
ManualAction sequence_key(Manual& m, uint8_t key) {
  if (!m.sequence) return Nothing{};
  Sequence& s = *m.sequence;
  if (key == 1) {
    if (!s.steps.empty()) s.steps.pop_back();
    return Nothing{};
  }
  if (key == 0) {
    // Until an arch is set the order is empty and there is no number to skip, which leads to the
    // hint below. Skipping the last number finishes the sequence.
    if (s.steps.size() < s.order.size()) {
      s.steps.push_back(SeqStep{SeqStep::Kind::Skip, {}, {}, s.order[s.steps.size()]});
      if (s.steps.size() < s.order.size()) return Nothing{};
    } else if (!s.arch) {
      return Hint{"ws-manual-seq-first"};
    }
  }
  return sequence_finish(m);
}

// ---- parameters ------------------------------------------------------------

Value adjust_base(const Manual& m, uint32_t stage) {
  // Fields shared by single steps, resets and exact movements. The stage is sent only when it is
  // not 0 and at_stage is on; without it the key is absent altogether.
  Value p{{"fdi", m.tooth}};
  if (stage != 0 && m.at_stage) p["stage"] = stage;
  if (m.refuse) p["refuse_on_collision"] = true;
  return p;
}

Value step_params(const Manual& m, size_t row, double sign, double step_mm, double step_deg, uint32_t stage) {
  Value p = adjust_base(m, stage);
  // Rows 0 to 2 are distances in mm and the rest angles: row 4 with sign -1 and a step of 2
  // degrees sends -2. A row past the keys adds no movement.
  if (row < kRowKeys.size()) p[std::string(kRowKeys[row])] = number(sign * (row < 3 ? step_mm : step_deg));
  return p;
}

Value reset_params(const Manual& m, uint32_t stage) {
  Value p = adjust_base(m, stage);
  p["reset"] = true;
  return p;
}

// Returns either the parameters to run or the key of a text saying what is still lacking. In the
// checks below a tooth of 0 means none is chosen.
ParamsOrHint params_for(const Manual& m, Tool t, uint32_t stage) {
  switch (t) {
    case Tool::Brush: case Tool::Seeds: case Tool::Delete: return std::string_view("ws-manual-hint-pick");
    case Tool::Clean: {
      Value p{{"rings", m.rings}};
      // Cleaning works without a tooth, so here 0 leaves the key out instead of stopping with a
      // hint.
      if (m.tooth != 0) p["fdi"] = m.tooth;
      return p;
    }
    case Tool::Renumber:
      if (m.tooth == 0 || m.dst == 0) return std::string_view("ws-manual-no-tooth");
      return Value{{"src", m.tooth}, {"dst", m.dst}};
    case Tool::Missing:
      if (m.tooth == 0) return std::string_view("ws-manual-no-tooth");
      return Value{{"fdi", m.tooth}, {"missing", m.missing}};
    case Tool::Rebuild:
      if (m.tooth == 0) return std::string_view("ws-manual-no-tooth");
      return Value{{"fdi", m.tooth}, {"resegment", m.resegment}};
    case Tool::Adjust: {
      if (m.tooth == 0) return std::string_view("ws-manual-no-tooth");
      // Tested by flag and not by value, because six zeros can be a movement the user entered.
      if (!m.delta_set) return std::string_view("ws-manual-no-movement");
      Value p = adjust_base(m, stage);
      p["exact"] = true;
      // Sends all six rows, zeros included, where step_params sends just one.
      for (size_t i = 0; i < 6; ++i) p[std::string(kRowKeys[i])] = number(m.delta[i]);
      return p;
    }
    case Tool::Bite: return std::string_view("ws-bite-points-incomplete");
    case Tool::Line: return std::string_view("ws-archline-hint");
  }
  return std::string_view("ws-manual-hint-pick");
}

// ---- adjust readouts ---------------------------------------------------------

bool valid_adjust_tooth(const qv_case::CaseState& state, uint8_t fdi) {
  // A valid number is not enough: the case must also hold a frame for that tooth.
  if (!qv_case::Fdi::is_valid(fdi)) return false;
  const auto* a = aligners(state);
  if (!a) return false;
  auto f = qv_case::Fdi::try_from(fdi);
  return f && a->tooth_frames.contains(*f);
}

// Gives the six readout values for a tooth; without aligners state or with an invalid number they
// are all zero.
std::array<double, 6> movement(const qv_case::CaseState& state, uint8_t fdi, std::optional<uint32_t> stage) {
  const auto* a = aligners(state);
  auto f = qv_case::Fdi::try_from(fdi);
  if (!a || !f) return {};
  // The pose the movements command reads and writes: the stage's when one
  // is chosen, else the setup's; identity when there is none.
  qv_case::Pose pose = qv_case::Pose::identity();
  const std::map<qv_case::Fdi, qv_case::Pose>* poses = &a->setup.poses;
  // A chosen stage does not fall back to the setup: an index that matches no stage leaves poses
  // null, and the pose stays identity.
  if (stage) {
    poses = nullptr;
    for (const auto& st : a->stages)
      if (st.index == *stage) {
        poses = &st.poses;
        break;
      }
  }
  if (poses)
    if (auto it = poses->find(*f); it != poses->end()) pose = it->second;
  // The sign stays 1 for a tooth without stored geometry.
  int8_t md = 1;
  if (auto g = a->tooth_geometry.find(*f); g != a->tooth_geometry.end()) md = g->second.md_sign;
  // The module's readout, so the exact values it is sent back read alike.
  return qva_module::manual::adjust::clinical_of(pose, md);
}

std::string row_value(double v, bool degrees) {
  std::string s = two_decimals(v);
  // A tiny negative such as -0.001 prints as "-0.00", so the sign is dropped. After that 1.5 reads
  // "+1.50 mm", and a zero gets no sign.
  if (s == "-0.00") s = "0.00";
  if (s != "0.00" && s.front() != '-') s = "+" + s;
  return s + (degrees ? "°" : " mm");
}

// ---- feedback --------------------------------------------------------------

namespace {

std::optional<Toast> movement_feedback(const Value& o) {
  const Value& after = at(at(o, "after"), "pose");
  // Equal poses mean nothing moved, so there is no toast. The object check keeps two absent poses
  // from passing as equal.
  if (after.is_object() && at(at(o, "before"), "pose") == after) return std::nullopt;
  const Value& coll = at(o, "collisions");
  if (coll.is_array()) {
    std::string detail;
    // Lists only entries whose collides is true: tooth 12 at 0.3 reads "12: 0.30 mm". A missing
    // depth shows as 0.00.
    for (const auto& c : coll) {
      const Value& col = at(c, "collides");
      if (!(col.is_boolean() && col.get<bool>())) continue;
      const Value& pen = at(c, "penetration_mm");
      const double mm = pen.is_number() ? pen.get<double>() : 0.0;
      if (!detail.empty()) detail += ", ";
      detail += json_text(at(c, "with")) + ": " + two_decimals(mm) + " mm";
    }
    if (!detail.empty()) return Toast{2, "ws-manual-collision", detail, false};
  }
  return info("ws-manual-adjusted");
}

// An empty list gives no toast; 11 and 12 give the detail "11, 12".
std::optional<Toast> rebuild_list(const std::vector<Value>& list) {
  if (list.empty()) return std::nullopt;
  std::string detail;
  for (const auto& v : list) detail += (detail.empty() ? "" : ", ") + json_text(v);
  return info("ws-manual-to-rebuild", detail);
}

void append_array(std::vector<Value>& out, const Value& v) {
  if (v.is_array())
    for (const auto& x : v) out.push_back(x);
}

constexpr std::array<std::string_view, 17> kKnown = {
    "bite_registered", "seeds",   "missing",    "labels", "tooth_frames", "tooth_geometry",
    "crowns",          "gingiva", "diagnosis",  "bolton", "complexity",   "setup",
    "stages",          "review",  "ramps",      "visits", "study_models"};

// Walks the known names and not the input, so the result has a fixed order, no repeats and no
// unlisted names. Input "stages", "seeds", "seeds" gives "seeds", "stages".
std::vector<std::string> known_in(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (auto k : kKnown)
    if (std::find(names.begin(), names.end(), k) != names.end()) out.emplace_back(k);
  return out;
}

// Appends to what is there, so several outputs can be gathered into one list; anything but an
// array adds nothing.
void strings_of(std::vector<std::string>& out, const Value& v) {
  if (!v.is_array()) return;
  for (const auto& x : v)
    if (x.is_string()) out.push_back(x.get<std::string>());
}

}  // namespace

// Chooses the toast by command id and reads the output through at, so a missing member becomes an
// empty or default detail. Commands without a case here give no toast.
std::optional<Toast> feedback_toast(std::string_view command, const Value& output) {
  loader();
  if (command == "aligners.planning.movements") return movement_feedback(output);
  if (command == "aligners.occlusion.bite-correct" || command == bite::kThreePoints)
    return bite::feedback_toast(command, output);
  if (command == "aligners.planning.setup.line") return Toast{1, std::string(archline::feedback_key(output)), std::nullopt, false};
  if (command == "aligners.components.transform") {
    const Value& plan = at(output, "plan");
    const Value& collides = at(plan, "collides");
    // A collision in the plan comes before the outdated setup, so at most one of the two is
    // reported.
    if (collides.is_boolean() && collides.get<bool>()) return movement_feedback(plan);
    const Value& outdated = at(output, "setup_outdated");
    if (outdated.is_boolean() && outdated.get<bool>())
      return info("ws-toast-tooth-resized", qv_i18n::tr("ws-toast-tooth-resized-detail"));
    return std::nullopt;
  }
  if (command == "aligners.manual.rebuild-tooth") {
    const Value& msg = at(output, "message");
    return Toast{1, "ws-manual-rebuilt", msg.is_string() ? msg.get<std::string>() : std::string(), false};
  }
  if (command == "aligners.preparation.numbering.renumber")
    return info("ws-manual-renumbered", json_text(at(output, "src")) + " / " + json_text(at(output, "dst")));
  if (command == kSequenceCommand) {
    // Counts placed points only; skipped numbers are not part of the total.
    size_t n = 0;
    const Value& assigned = at(output, "assigned");
    if (assigned.is_array())
      for (const auto& a : assigned)
        if (at(a, "kind") == "point") ++n;
    std::string detail = qv_i18n::tr_args("ws-manual-seq-numbered-detail", {{"n", std::to_string(n)}});
    const Value& next = at(output, "next_fdi");
    // The sentence about the next number is added only for a whole number that is not negative,
    // which makes the unsigned read below valid.
    if (next.is_number_unsigned() || (next.is_number_integer() && next.get<int64_t>() >= 0))
      detail += " " + qv_i18n::tr_args("ws-manual-seq-numbered-next", {{"fdi", std::to_string(next.get<uint64_t>())}});
    return Toast{1, "ws-manual-seq-numbered", detail, false};
  }
  if (command == "aligners.preparation.numbering.clear-seeds") return info("ws-manual-cleared");
  if (command == "aligners.preparation.numbering.mark-missing") {
    const Value& miss = at(output, "missing");
    return info(miss.is_boolean() && miss.get<bool>() ? "ws-manual-marked-missing" : "ws-manual-marked-present");
  }
  if (command == "aligners.preparation.segmentation.manual-brush") {
    std::vector<Value> list;
    append_array(list, at(output, "to_rebuild"));
    return rebuild_list(list);
  }
  if (command == "aligners.preparation.segmentation.clean-borders") {
    // The lower arch is listed before the upper, in a single toast for both.
    std::vector<Value> list;
    append_array(list, at(at(output, "lower"), "to_rebuild"));
    append_array(list, at(at(output, "upper"), "to_rebuild"));
    return rebuild_list(list);
  }
  return std::nullopt;
}

// Renumber and mark-missing do not count here, although they are numbering commands too.
bool changes_marks(std::string_view c) {
  return c == "aligners.preparation.numbering.place-seeds" || c == "aligners.preparation.numbering.delete-seed" ||
         c == "aligners.preparation.numbering.clear-seeds" || c == kSequenceCommand;
}

std::vector<Toast> marks_toasts(const Value& output) {
  loader();
  // The output itself and the output of each nested step are read the same way, so a command with
  // steps reports like a single one. The pointers refer into output or to the static null in at,
  // and both outlive this call.
  std::vector<const Value*> outputs{&output};
  const Value& steps = at(output, "steps");
  if (steps.is_array())
    for (const auto& s : steps) outputs.push_back(&at(s, "output"));
  std::vector<std::string> dropped, invalidated, reasons;
  for (const Value* o : outputs) {
    strings_of(dropped, at(*o, "dropped"));
    // Dropped names can sit at the top level or under each arch; both go into one list, and
    // known_in removes repeats later.
    const Value& arches = at(*o, "arches");
    if (arches.is_array())
      for (const auto& a : arches) strings_of(dropped, at(a, "dropped"));
    strings_of(invalidated, at(*o, "invalidated"));
    const Value& failed = at(*o, "failed");
    if (failed.is_array())
      for (const auto& f : failed)
        if (at(f, "error").is_string()) reasons.push_back(at(f, "error").get<std::string>());
  }
  // Holds at most three toasts, in the order dropped, outdated, failed. Names outside the known
  // list cannot raise a toast on their own.
  std::vector<Toast> out;
  if (auto d = known_in(dropped); !d.empty())
    out.push_back(Toast{2, "ws-toast-marks-dropped", qv_i18n::tr_args("ws-marks-dropped-detail", {{"list", qva_module::commands::import::cleared_list(d)}}),
                        false});
  if (auto d = known_in(invalidated); !d.empty())
    out.push_back(info("ws-toast-marks-outdated", qv_i18n::tr_args("ws-marks-outdated-detail", {{"list", qva_module::commands::import::cleared_list(d)}})));
  if (!reasons.empty()) {
    std::string joined;
    // Reasons are joined as they come, unfiltered and with repeats kept.
    for (const auto& r : reasons) joined += (joined.empty() ? "" : "; ") + r;
    out.push_back(Toast{2, "ws-toast-find-arch-failed", qv_i18n::tr_args("ws-find-arch-failed-detail", {{"reasons", joined}}),
                        false});
  }
  return out;
}

}  // namespace qv_workspace::manual
