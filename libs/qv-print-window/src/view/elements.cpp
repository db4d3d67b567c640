/*
 * Draws the building blocks of the print view: text rows, resin and time estimates, the plate seen
 * from above, and wrappers for disabled and scrolling content. Numbers are first turned into text
 * by the small format functions, then go through value_row() or caption(). plate_view() maps
 * millimetres on the build plate to screen points with one scale for both axes. disabled() swaps
 * the Ui's painter and enabled flag while its body runs and puts both back afterwards.
 */
#include <imgui.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "qv_base/numtext.hpp"
#include "qv_base/text.hpp"
#include "qv_print_window/messages.hpp"
#include "qv_print_window/view/view.hpp"
#include "qv_ui/toolkit/fonts.hpp"
#include "qv_ui/toolkit/scroll_area.hpp"
#include "qv_ui/toolkit/theme.hpp"
#include "qv_ui/toolkit/widgets.hpp"

namespace qv_print_window::view {

using qv_ui::Color;
using qv_ui::Rect;
using qv_ui::Ui;
using qv_ui::Vec2;
namespace fonts = qv_ui::fonts;
namespace widgets = qv_ui::widgets;

namespace {

Color scaled(Color c, float k) {
  // Rounded and clamped before the cast, since converting an out-of-range float to uint8_t is
  // undefined. At half strength 255 gives 127.5, which rounds to 128; alpha is scaled as well.
  auto s = [k](uint8_t v) { return static_cast<uint8_t>(std::clamp(std::round(float(v) * k), 0.0f, 255.0f)); };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// Forwards everything with every colour at half strength.
class DimPainter final : public qv_ui::Painter {
 public:
  // Keeps only a reference, so the wrapped painter must outlive this one.
  explicit DimPainter(qv_ui::Painter& p) : p_(p) {}
  void rect_filled(Rect r, float a, Color c) override { p_.rect_filled(r, a, d(c)); }
  void rect_stroke(Rect r, float a, float w, Color c) override { p_.rect_stroke(r, a, w, d(c)); }
  void line(Vec2 a, Vec2 b, float w, Color c) override { p_.line(a, b, w, d(c)); }
  void circle_filled(Vec2 m, float r, Color c) override { p_.circle_filled(m, r, d(c)); }
  void circle_stroke(Vec2 m, float r, float w, Color c) override { p_.circle_stroke(m, r, w, d(c)); }
  void text(Vec2 pos, float s, Color c, std::string_view t) override { p_.text(pos, s, d(c), t); }
  void text_wrapped(Vec2 pos, float s, float w, Color c, std::string_view t) override {
    p_.text_wrapped(pos, s, w, d(c), t);
  }
  void text_in(Vec2 pos, std::string_view f, float s, float w, Color c, std::string_view t) override {
    p_.text_in(pos, f, s, w, d(c), t);
  }
  void convex_filled(std::span<const Vec2> pts, Color c) override { p_.convex_filled(pts, d(c)); }
  void polyline(std::span<const Vec2> pts, bool closed, float w, Color c) override { p_.polyline(pts, closed, w, d(c)); }
  void image(qv_ui::TextureId t, Rect r, Rect uv, Color c) override { p_.image(t, r, uv, d(c)); }
  void push_clip(Rect r) override { p_.push_clip(r); }
  void pop_clip() override { p_.pop_clip(); }

 private:
  static Color d(Color c) { return scaled(c, 0.5f); }
  qv_ui::Painter& p_;
};

// Rounds up, so 12.1 becomes 13 and the resin needed is not understated.
std::string ceil_int(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", std::ceil(v));
  return buf;
}

}  // namespace

// Rounds up to whole minutes before splitting off the hours. 61 s gives 2 minutes; 3541 s gives 60
// minutes and so 1 hour 0 minutes, never a bare 60 minutes. Zero stays 0.
std::string duration(uint64_t s) {
  const uint64_t minutes = s / 60 + (s % 60 ? 1 : 0);
  if (minutes < 60) return tr("print-time-m", {{"m", std::to_string(minutes)}});
  return tr("print-time-hm", {{"h", std::to_string(minutes / 60)}, {"m", std::to_string(minutes % 60)}});
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string no_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

std::string shortest(double v) { return qv_base::num_plain(v); }
std::string shortest(float v) { return qv_base::num_plain(v); }

// The first file's folder stands for the whole list. An empty list, or a bare file name, gives an
// empty text.
std::string folder_of(const std::vector<std::filesystem::path>& files) {
  if (files.empty() || !files.front().has_parent_path()) return "";
  return qv_base::utf8_lossy(files.front().parent_path().string());
}

// Takes a message key, not the text to show.
void section(Ui& ui, std::string_view key) {
  ui.allocate_space({0, 14});
  widgets::label(ui, t(key), fonts::semibold(14), qv_ui::theme::colors(ui).text_primary);
  ui.allocate_space({0, 6});
}

void value_row(Ui& ui, std::string_view label, std::string_view value) {
  const auto& p = qv_ui::theme::colors(ui);
  const qv_ui::fonts::FontId lf{13, fonts::Family::proportional()};
  const qv_ui::fonts::FontId vf = fonts::semibold(13);
  // The row is at least 24 high and grows with the label's height; the value is not measured for
  // this.
  const float h = std::max(24.0f, ui.text_size_in(fonts::key(lf.family), label, 13).y);
  qv_ui::Response r =
      ui.allocate_exact_size({ui.available().x, h}, qv_ui::Sense::Hover, std::string("qv-print-row:").append(label));
  ui.describe(r, qv_ui::Role::Label, std::string(label) + ": " + std::string(value), ui.enabled());
  const Vec2 ls = ui.text_size_in(fonts::key(lf.family), label, 13);
  const Vec2 vs = ui.text_size_in(fonts::key(vf.family), value, 13);
  const float cy = r.rect.center().y;
  ui.painter().text_in({r.rect.min.x, cy - ls.y / 2}, fonts::key(lf.family), 13, 0, p.text_secondary, label);
  // The value ends at the right edge: its left side is the row's right side less the text width.
  // Both texts are centred on cy, each by its own height.
  ui.painter().text_in({r.rect.max.x - vs.x, cy - vs.y / 2}, fonts::key(vf.family), 13, 0, p.text_primary, value);
}

void estimates(Ui& ui, const work::Plate& plate) {
  const auto& s = plate.summary;
  value_row(ui, t("print-est-parts"), std::to_string(s.parts.size()));
  value_row(ui, t("print-est-layers"), std::to_string(s.layers));
  value_row(ui, t("print-est-time"), duration(s.est_time_s));
  value_row(ui, t("print-est-resin"), tr("print-ml-g", {{"ml", one_decimal(s.volume_ml)}, {"g", one_decimal(s.weight_g)}}));
  value_row(ui, t("print-est-resin-needed"), tr("print-ml", {{"ml", ceil_int(s.resin_needed_ml)}}));
}

void totals(Ui& ui, const std::vector<work::Plate>& plates) {
  // Raw seconds are added up and rounded once at the end. Two plates of 61 s each show 2 minutes,
  // but their total of 122 s shows 3 minutes, not 4.
  uint64_t secs = 0;
  double ml = 0, g = 0;
  for (const auto& p : plates) {
    secs += p.summary.est_time_s;
    ml += p.summary.volume_ml;
    g += p.summary.weight_g;
  }
  ui.allocate_space({0, 6});
  widgets::hairline(ui);
  ui.allocate_space({0, 6});
  value_row(ui, tr("print-total", {{"n", std::to_string(plates.size())}}),
            tr("print-total-value", {{"time", duration(secs)}, {"ml", one_decimal(ml)}, {"g", one_decimal(g)}}));
}

void preheat(Ui& ui, const work::Plate& plate) {
  const auto& s = plate.summary;
  // The target temperature is optional; without one, only the preheating time is shown.
  if (s.tank_target_c)
    caption(ui, tr("print-preheat", {{"c", no_decimals(*s.tank_target_c)}, {"time", duration(s.preheat_s)}}));
  else
    caption(ui, tr("print-preheat-no-target", {{"time", duration(s.preheat_s)}}));
}

// A null plate draws the empty grid with a hint. NaN as max_height means no height limit. The
// profile's width and depth must not be zero, since both are divided by.
void plate_view(Ui& ui, const qv_print::profile::PrinterProfile& profile, const work::Plate* plate, float max_height) {
  const auto& pal = qv_ui::theme::colors(ui);
  const float W = ui.available().x;
  const float bw = profile.build_mm[0], bd = profile.build_mm[1];
  // The height at which the plate fills the full width. For a 200 by 100 mm plate in a width of
  // 400 this is 200.
  const float natural = bd * W / bw;
  const float h = std::isnan(max_height) ? natural : std::min(natural, max_height);
  qv_ui::Response r = ui.allocate_exact_size({W, h}, qv_ui::Sense::Hover, "qv-print-plate-view");
  ui.describe(r, qv_ui::Role::Image, t("print-plate-view"), true);
  // When the height is capped, the width shrinks to keep the proportions. With a cap of 150 the
  // 200 by 100 mm plate becomes 300 wide, is centred, and gets a scale of 1.5 per mm.
  const float w = std::isnan(W) ? bw * h / bd : std::min(bw * h / bd, W);
  const Vec2 c = r.rect.center();
  const Rect pr{{c.x - w / 2, c.y - h / 2}, {c.x + w / 2, c.y + h / 2}};
  auto& paint = ui.painter();
  // Outlines that reach past the allocated area are cut off. The matching pop_clip() at the end
  // must run on each path, so an early return in between would leave the clip in force.
  paint.push_clip(r.rect);
  paint.rect_filled(pr, 8, pal.bg_sunken);
  paint.rect_stroke(pr, 8, 1, pal.border_subtle);
  const float s = w / bw;
  // Plate y grows upwards and screen y downwards, so y is taken from the bottom edge: the point
  // (0, 0) lands in the lower left corner.
  auto at = [&](const work::Pt& q) { return Vec2{pr.min.x + q[0] * s, pr.max.y - q[1] * s}; };
  const Color grid = scaled(pal.border_subtle, 0.5f);
  // A line each 10 mm, starting at 10 and stopping short of the far edge, where the border is
  // already drawn. The rows below count from the bottom, to agree with at().
  for (float x = 10; x < bw; x += 10)
    paint.line({pr.min.x + x * s, pr.min.y + 1}, {pr.min.x + x * s, pr.max.y - 1}, 1, grid);
  for (float y = 10; y < bd; y += 10)
    paint.line({pr.min.x + 1, pr.max.y - y * s}, {pr.max.x - 1, pr.max.y - y * s}, 1, grid);
  if (plate) {
    const Color sup = scaled(pal.text_disabled, 0.45f);
    // Supports of all parts are drawn in a loop of their own, so that none of them covers a
    // neighbouring part.
    for (const auto& o : plate->outlines) {
      // Fewer than three points enclose no area to fill.
      if (o.supports.size() < 3) continue;
      std::vector<Vec2> pts;
      for (const auto& q : o.supports) pts.push_back(at(q));
      paint.convex_filled(pts, sup);
    }
    for (const auto& o : plate->outlines) {
      if (o.part.size() >= 3) {
        std::vector<Vec2> pts;
        for (const auto& q : o.part) pts.push_back(at(q));
        paint.convex_filled(pts, pal.select_soft);
        paint.polyline(pts, true, 1.5f, pal.select_blue);
      }
      if (!o.part.empty()) {
        double mx = 0, my = 0;
        // The label sits at the mean of the corner points, which is not the centre of area.
        // Corners (0, 0), (30, 0) and (0, 30) put it at (10, 10). An outline of one or two points
        // still gets its label.
        for (const auto& q : o.part) mx += q[0], my += q[1];
        const Vec2 m = at({float(mx / double(o.part.size())), float(my / double(o.part.size()))});
        const auto f = fonts::semibold(11);
        const Vec2 ts = ui.text_size_in(fonts::key(f.family), o.id, 11);
        paint.text_in({m.x - ts.x / 2, m.y - ts.y / 2}, fonts::key(f.family), 11, 0, pal.text_primary, o.id);
      }
    }
  } else {
    const std::string e = t("print-plate-empty");
    const Vec2 ts = ui.text_size_in("", e, 12);
    paint.text_in({pr.center().x - ts.x / 2, pr.center().y - ts.y / 2}, "", 12, 0, pal.text_secondary, e);
  }
  paint.pop_clip();
}

// Runs the body once in either case; only the painter and the enabled state differ.
void disabled(Ui& ui, bool off, const std::function<void(Ui&)>& body) {
  if (!off) {
    body(ui);
    return;
  }
  // BeginDisabled() acts on ImGui's current context, so this Ui's context has to be made current
  // first.
  ImGui::SetCurrentContext(ui.ctx().imgui());
  ImGui::BeginDisabled(true);
  qv_ui::Painter& real = ui.painter();
  DimPainter dim(real);
  // The old value is put back instead of true, so a block nested in a disabled one does not enable
  // the rest of it. Nested blocks dim twice, to a quarter.
  const bool was = ui.enabled();
  ui.set_painter(dim);
  ui.set_enabled(false);
  body(ui);
  ui.set_enabled(was);
  // dim lives on this stack frame, so the real painter must be back before the function returns.
  ui.set_painter(real);
  ImGui::EndDisabled();
}

Rect scroll_area(Ui& ui, std::string_view salt, float max_height, const std::function<void(Ui&)>& body) {
  return qv_ui::ScrollArea{.id = std::string(salt), .max_height = max_height}.show(ui, body).rect;
}

}  // namespace qv_print_window::view
