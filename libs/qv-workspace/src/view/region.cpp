/*
 * Fetches region and margin data for the selected tooth and prepares it for display. region_data
 * is meant to be called repeatedly: one call starts a query, later ones poll it, and the finished
 * answer is kept for as long as the tooth and the state stay the same. Failures are kept the same
 * way, with the error text set, so a failing query isn't started again on every call.
 * region_colors mutes everything but one label, and paint_margin draws the margin lines over the
 * view.
 */
#include "qv_workspace/view/region.hpp"

#include "qv_jobs/jobs.hpp"
#include "qv_json/member.hpp"

namespace qv_workspace {

namespace {

double number_or_zero(const qv_json::Value* v) { return v && v->is_number() ? v->get<double>() : 0.0; }

using qv_json::member;

// Entries that aren't strings are skipped, and a missing or non-array value gives an empty list.
std::vector<std::string> texts(const qv_json::Value* v) {
  std::vector<std::string> out;
  if (v && v->is_array())
    for (const auto& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

// Reads the output leniently: parts that are missing or of the wrong type keep their defaults
// instead of failing the whole result.
RegionData RegionData::from_output(const StatePtr& state, uint8_t fdi, const qv_json::Value& output) {
  RegionData r;
  r.fdi = fdi;
  r.state = StateRef(state);
  const qv_json::Value* margin = member(output, "margin");
  if (const qv_json::Value* lines = margin ? member(*margin, "polylines") : nullptr; lines && lines->is_array()) {
    for (const auto& line : *lines) {
      MarginLine m;
      if (const auto* pts = member(line, "points"); pts && pts->is_array())
        for (const auto& p : *pts) {
          // Starts at zero, so a missing or non-numeric coordinate reads as 0 and the point still
          // counts.
          std::array<float, 3> q{};
          if (p.is_array())
            for (size_t i = 0; i < 3 && i < p.size(); ++i)
              if (p[i].is_number()) q[i] = static_cast<float>(p[i].get<double>());
          m.points.push_back(q);
        }
      const auto* closed = member(line, "closed");
      m.closed = closed && closed->is_boolean() && closed->get<bool>();
      r.margins.push_back(std::move(m));
    }
  }
  if (margin) r.margin_length_mm = number_or_zero(member(*margin, "length_mm"));
  // Stats are set only when the region object exists, which keeps "no stats" apart from stats that
  // are zero.
  if (const auto* reg = member(output, "region"); reg && reg->is_object()) {
    RegionStats s;
    s.area_mm2 = number_or_zero(member(*reg, "area_mm2"));
    s.width_mm = number_or_zero(member(*reg, "width_mm"));
    s.errors = texts(member(*reg, "errors"));
    s.warnings = texts(member(*reg, "warnings"));
    r.stats = std::move(s);
  }
  // JSON integers may be held as signed or unsigned, so both are accepted; a negative count is
  // ignored.
  if (const auto* n = member(output, "vertices"); n && n->is_number_unsigned()) r.vertices = n->get<uint64_t>();
  else if (n && n->is_number_integer() && n->get<int64_t>() >= 0) r.vertices = static_cast<uint64_t>(n->get<int64_t>());
  return r;
}

namespace region {

namespace {

// Turns a failed command into a RegionData with its error set, so callers handle one result type
// whether it ran inline or as a job.
RegionData run_query(const StatePtr& state, uint8_t fdi, const qv_module_api::CommandSpec& spec,
                     const qv_jobs::JobCtx& ctx) {
  qv_json::Value params = qv_json::Value::object();
  params["fdi"] = fdi;
  params["detail"] = true;
  auto out = spec.execute(*state, params, ctx);
  if (out) return RegionData::from_output(state, fdi, out->second);
  RegionData r;
  r.fdi = fdi;
  r.state = StateRef(state);
  r.error = out.error().message();
  return r;
}

}  // namespace

// Null means there is nothing to show or the answer isn't ready yet; calling again later picks it
// up.
std::shared_ptr<const RegionData> region_data(RegionState& region, const std::optional<Component>& selected,
                                              const StatePtr& state, const qv_module_api::CommandSpec* spec,
                                              qv_jobs::JobSystem* jobs) {
  if (!region.shown || !selected || selected->kind != Component::Kind::Tooth || !state) return nullptr;
  const uint8_t fdi = selected->fdi;
  // The tooth and the state must both match, so a new state leads to a new query even for the same
  // tooth.
  if (region.cached && region.cached->fdi == fdi && region.cached->state.is(state)) return region.cached;
  if (region.pending && region.pending->fdi == fdi && region.pending->state.is(state)) {
    auto done = region.pending->job.try_take();
    if (!done) return nullptr;
    region.pending.reset();
    RegionData r;
    // The outer optional says the job has ended; the inner result says whether it delivered data
    // or an error.
    if (*done) {
      r = std::move(**done);
    } else {
      r.fdi = fdi;
      r.state = StateRef(state);
      r.error = done->error().message();
    }
    region.cached = std::make_shared<const RegionData>(std::move(r));
    return region.cached;
  }
  if (!spec || !spec->run) return nullptr;
  ++region.queries;
  // Without a job system the query runs right here and blocks the caller until it is done.
  if (!jobs) {
    region.cached = std::make_shared<const RegionData>(run_query(state, fdi, *spec, qv_jobs::JobCtx::detached()));
    return region.cached;
  }
  // Another tooth or version: the old query's answer is of no use.
  if (region.pending) region.pending->job.ctx().cancel_token().cancel();
  // The job may outlive the caller's pointer, so it works on its own copy of the spec and shares
  // ownership of the state.
  const qv_module_api::CommandSpec copy = *spec;
  region.pending = RegionState::Pending{
      fdi, StateRef(state),
      jobs->spawn("qv-region", [state, fdi, copy](const qv_jobs::JobCtx& ctx) { return run_query(state, fdi, copy, ctx); })};
  return nullptr;
}

// Labels other than the kept one are mixed as 35% colour and 65% of a 0.55 grey, so a channel at 1
// becomes 0.7075 and one at 0 becomes 0.3575. With no kept label everything is muted.
std::vector<qv_scene::Color> region_colors(std::span<const uint16_t> labels, const qv_scene::LabelPalette& palette,
                                           std::optional<uint16_t> kept) {
  std::vector<qv_scene::Color> out;
  out.reserve(labels.size());
  const size_t n = palette.colors.size();
  for (uint16_t l : labels) {
    // Label 1 takes the first colour and higher labels wrap around: with 8 colours, label 9 is the
    // first again. Testing n first avoids a modulo by zero.
    qv_scene::Color c = (l == 0 || n == 0) ? palette.unlabelled : palette.colors[(l - 1) % n];
    if (!(kept && *kept == l)) {
      c.r = 0.35f * c.r + 0.3575f;
      c.g = 0.35f * c.g + 0.3575f;
      c.b = 0.35f * c.b + 0.3575f;
    }
    out.push_back(c);
  }
  return out;
}

void paint_margin(qv_ui::Painter& painter, const qv_viewport::Viewport& viewport, const qv_viewport::Rect& rect,
                  std::span<const MarginLine> margins, const qv_viewport::Mat4& transform, qv_ui::Color color) {
  using qv_viewport::Vec3;
  painter.push_clip({{rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}});
  const Vec3 eye = viewport.camera.eye();
  const Vec3 dir = qv_viewport::normalize_or_zero(viewport.camera.target - eye);
  const struct {
    float width;
    qv_ui::Color colour;
  } passes[] = {{4.5f, qv_ui::Color::from_straight(0, 0, 0, 120)}, {2.5f, color}};
  // Passes form the outer loop so that all the wide dark strokes lie beneath all the coloured
  // ones, even where lines cross.
  for (const auto& pass : passes)
    for (const MarginLine& line : margins) {
      const size_t n = line.points.size();
      if (n < 2) continue;
      // A closed line has one more segment, from the last point back to the first: four points
      // give four segments, against three when open.
      const size_t m = line.closed ? n : n - 1;
      for (size_t i = 0; i < m; ++i) {
        const auto& a = line.points[i];
        const auto& b = line.points[(i + 1) % n];
        const Vec3 pa = qv_viewport::transform_point(transform, {a[0], a[1], a[2]});
        const Vec3 pb = qv_viewport::transform_point(transform, {b[0], b[1], b[2]});
        // Skips a segment if either end is level with or behind the eye, where projecting to the
        // screen gives no usable position.
        if (!(qv_viewport::dot(pa - eye, dir) > 0) || !(qv_viewport::dot(pb - eye, dir) > 0)) continue;
        const auto sa = viewport.screen_pos(rect, pa);
        const auto sb = viewport.screen_pos(rect, pb);
        painter.line({sa.x, sa.y}, {sb.x, sb.y}, pass.width, pass.colour);
      }
    }
  painter.pop_clip();
}

}  // namespace region
}  // namespace qv_workspace
