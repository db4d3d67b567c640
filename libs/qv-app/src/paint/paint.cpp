/*
 * Draws the app's own shapes: rounded tiles, dashed outlines, avatars, a shade guide and a dental
 * arch. The geometry is worked out apart from the painting, in functions that return plain points
 * and rectangles; the drawing functions pick colours and hand the results to the painter.
 * rounded_path serves both the filled and the dashed shapes. No state is kept between calls.
 */
#include "qv_app/paint/paint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qv_base/text.hpp"
#include "qv_ui/toolkit/fonts.hpp"

namespace qv_app::paint {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The text is measured with the same family and size it is drawn with; otherwise it would sit off
// centre.
void centred_text(qv_ui::Ui& ui, Vec2 c, const qv_ui::fonts::FontId& f, Color col, std::string_view s) {
  const std::string fam = qv_ui::fonts::key(f.family);
  const Vec2 sz = ui.text_size_in(fam, s, f.size);
  ui.painter().text_in({c.x - sz.x * 0.5f, c.y - sz.y * 0.5f}, fam, f.size, 0, col, s);
}

// Takes 0xRRGGBB and gives an opaque colour; each cast keeps the low eight bits, so 0xF2EBDD
// becomes 242, 235, 221.
Color hex(uint32_t rgb) {
  return {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 255};
}

// Per-corner rounding as one filled shape: the rounded outline as a
// polygon (every piece is convex, so one convex fill does).
void rounded_fill(qv_ui::Painter& painter, Rect r, std::array<float, 4> radii, Color c) {
  auto pts = rounded_path(r, radii);
  // The path ends with a copy of its first point, which a filled polygon does not need.
  pts.pop_back();
  painter.convex_filled(pts, c);
}

// UTF-8 decoding and full upper-case mapping of the letters a name starts
// with; beyond the table a character is kept as it is.
std::pair<size_t, char32_t> decode(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A stray continuation byte or a sequence cut off by the end gives U+FFFD and a step of one
  // byte, so the caller's loop always moves forward.
  if (n == 0 || i + n > s.size()) return {1, 0xFFFD};
  // The shifted mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {n, cp};
}

// Returns a string because some letters have an upper case of two, such as 0xDF, which becomes
// "SS".
std::u32string upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return {c - 32};
  if (c == 0xDF) return U"SS";                                  // ß
  if (c == 0xFB00) return U"FF";                                // ﬀ
  if (c == 0xFB01) return U"FI";
  if (c == 0xFB02) return U"FL";
  if (c == 0x149) return U"\u02BCN";                            // ŉ
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return {c - 32};     // Latin-1
  if (c == 0xFF) return {0x178};
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {  // Latin Extended-A
    // Upper and lower case alternate in this block. Normally the even code is upper case (0x101
    // becomes 0x100), but in these two ranges it is the odd one (0x13A becomes 0x139).
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper) return {(c % 2 == 0) ? c - 1 : c};
    if (c == 0x17F) return {'S'};
    return {(c % 2 == 1) ? c - 1 : c};
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return {c - 32};  // Greek
  if (c == 0x3C2) return {0x3A3};
  if (c >= 0x430 && c <= 0x44F) return {c - 32};                // Cyrillic
  // These lie 80 above their capitals, not 32: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return {c - 80};
  return {c};
}

bool space(char32_t c) {
  return c == ' ' || (c >= 0x9 && c <= 0xD) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Takes the first character of the first two words: "left upper jaw" gives "LU". A name that is
// empty or only spaces gives "?".
std::string initials(std::string_view name) {
  std::string out;
  int words = 0;
  bool in_word = false;
  for (size_t i = 0; i < name.size() && words < 2;) {
    auto [n, c] = decode(name, i);
    if (space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
      for (char32_t u : upper(c)) qv_base::append_utf8(out, u);
    }
    i += n;
  }
  return words ? out : "?";
}

std::vector<Vec2> rounded_path(Rect r, std::array<float, 4> radii) {
  // Corners top-left, top-right, bottom-right, bottom-left with their start
  // angles (y grows downwards, so this runs clockwise on screen).
  const std::array<Vec2, 4> corner{r.min, Vec2{r.max.x, r.min.y}, r.max, Vec2{r.min.x, r.max.y}};
  const std::array<Vec2, 4> inward{Vec2{1, 1}, Vec2{-1, 1}, Vec2{-1, -1}, Vec2{1, -1}};
  const std::array<float, 4> start{kPi, 1.5f * kPi, 0, 0.5f * kPi};
  std::vector<Vec2> pts;
  // Four corners of nine points each and the repeated first point make 37.
  pts.reserve(37);
  for (size_t c = 0; c < 4; ++c) {
    const float rad = radii[c];
    // The arc's centre lies one radius inside the corner in both directions. A radius of 0 puts
    // all nine points on the corner itself.
    const Vec2 cc{corner[c].x + inward[c].x * rad, corner[c].y + inward[c].y * rad};
    for (int k = 0; k <= 8; ++k) {
      // Eight steps of pi/16 make a quarter turn; the top-left arc runs from pi, on the left edge,
      // to 1.5 pi, on the top edge.
      const float th = start[c] + static_cast<float>(k) * kPi / 16;
      pts.push_back({cc.x + rad * std::cos(th), cc.y + rad * std::sin(th)});
    }
  }
  // Closes the outline, so that dashes also covers the last edge back to the start.
  pts.push_back(pts.front());
  return pts;
}

// Cuts a path into separate dash lines. What is left of a dash or gap carries over from one
// segment to the next, so dashes bend round corners. A straight path of 10 with dash 4 and gap 2
// gives 0 to 4 and 6 to 10. Fewer than two points or a dash of 0 gives none.
std::vector<std::vector<Vec2>> dashes(const std::vector<Vec2>& path, float dash, float gap) {
  std::vector<std::vector<Vec2>> out;
  if (path.size() < 2 || dash <= 0) return out;
  bool on = true;
  float left = dash;  // of the current dash or gap
  std::vector<Vec2> cur{path.front()};
  for (size_t i = 1; i < path.size(); ++i) {
    Vec2 a = path[i - 1];
    const Vec2 b = path[i];
    float seg = std::hypot(b.x - a.x, b.y - a.y);
    while (seg > 0) {
      const float step = std::min(seg, left);
      // a moves along with each step and seg is the length still ahead of it, so t is a share of
      // the rest, not of the whole segment.
      const float t = step / seg;
      a = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      seg -= step;
      left -= step;
      if (on) cur.push_back(a);
      // The tolerance absorbs rounding, which could otherwise leave a tiny remainder and add a
      // needless point.
      if (left <= 1e-6f) {
        if (on && cur.size() >= 2) out.push_back(std::move(cur));
        // cur may have been moved from; clear gives it a known empty state.
        cur.clear();
        on = !on;
        left = on ? dash : gap;
        if (on) cur.push_back(a);
      }
    }
  }
  // The path may end inside a dash, which is then kept in its shorter form.
  if (on && cur.size() >= 2) out.push_back(std::move(cur));
  return out;
}

void dashed_rect(qv_ui::Painter& painter, Rect r, std::array<float, 4> radii, float width, Color color) {
  for (const auto& d : dashes(rounded_path(r, radii))) painter.polyline(d, false, width, color);
}

qv_ui::Response logo_tile(qv_ui::Ui& ui, const Palette& p, Vec2 size) {
  qv_ui::Response resp = ui.allocate_exact_size(size, qv_ui::Sense::Hover, "qv-logo-tile");
  const Rect r = resp.rect;
  rounded_fill(ui.painter(), r, {10, 10, 3, 3}, p.accent_amber);
  // The icon takes 56 percent of the tile's height, rounded to a whole size: 40 gives 22.4 and so
  // 22.
  const float glyph = std::round(size.y * 0.56f);
  centred_text(ui, {r.center().x, r.center().y + 1}, qv_ui::fonts::icon(glyph), p.accent_amber_on, "\uE9CC");
  return resp;
}

qv_ui::Response code_tile(qv_ui::Ui& ui, const Palette& p, std::string_view text, Vec2 size, bool highlighted) {
  qv_ui::Response resp = ui.allocate_exact_size(size, qv_ui::Sense::Hover, "qv-code-tile");
  rounded_fill(ui.painter(), resp.rect, {8, 8, 3, 3}, p.bg_sunken);
  centred_text(ui, resp.rect.center(), qv_ui::fonts::mono_bold(16), highlighted ? p.accent_amber_text : p.text_secondary,
               text);
  return resp;
}

qv_ui::Response step_number(qv_ui::Ui& ui, const Palette& p, uint32_t number) {
  qv_ui::Response resp = ui.allocate_exact_size({24, 24}, qv_ui::Sense::Hover, "qv-step-number");
  ui.painter().circle_filled(resp.rect.center(), 12, p.select_blue);
  centred_text(ui, resp.rect.center(), qv_ui::fonts::bold(12), p.bg_canvas, std::to_string(number));
  return resp;
}

// Paints round a centre chosen by the caller and reserves no layout space, unlike the tiles above.
void avatar(qv_ui::Ui& ui, const Palette& p, Vec2 centre, std::string_view name) {
  ui.painter().circle_filled(centre, 15, p.select_soft);
  ui.painter().circle_stroke(centre, 15, 2, p.select_blue);
  centred_text(ui, centre, qv_ui::fonts::bold(11), p.select_blue, initials(name));
}

std::vector<ShadeTab> shade_tabs(Rect r) {
  struct Row {
    std::string_view label;
    float height;
  };
  static constexpr Row rows[] = {{"A1", 300}, {"A2", 360}, {"A3", 420}, {"B2", 360}, {"C1", 300}};
  // The design size is 532 by 420: five tabs 92 wide at a pitch of 110 make 4 * 110 + 92 = 532,
  // and the tallest is 420. The scale shrinks to fit but does not exceed 1; at half the width a
  // tab is 46 wide.
  const float s = std::min({r.width() / 532.0f, r.height() / 420.0f, 1.0f});
  const float radius = std::trunc(std::clamp(16.0f * s, 0.0f, 255.0f));
  std::vector<ShadeTab> out;
  for (size_t i = 0; i < 5; ++i) {
    const float x0 = r.min.x + static_cast<float>(i) * 110 * s;
    // Tabs stand on the bottom edge, so different heights show at the top.
    const float top = r.max.y - rows[i].height * s;
    ShadeTab t;
    t.label = rows[i].label;
    t.tab = Rect{{x0, top}, {x0 + 92 * s, r.max.y}};
    t.head = Rect{{x0, top}, {x0 + 92 * s, top + 40 * s}};
    t.radius = radius;
    // Labels shrink with the tabs, but not below 9.
    t.label_size = std::max(14 * s, 9.0f);
    out.push_back(t);
  }
  return out;
}

void shade_guide(qv_ui::Ui& ui, const Palette& p, Rect r) {
  // Top and bottom colour of each tab's body, matched by index to the rows in shade_tabs; a row
  // added there needs a pair here.
  static constexpr std::pair<uint32_t, uint32_t> colours[] = {
      {0xF2EBDD, 0xE6DCC8}, {0xEFE3CC, 0xE0D0B2}, {0xE8D3AD, 0xD6B98C}, {0xEDE3CB, 0xDED0B0}, {0xDDD5C3, 0xC9BEA8}};
  qv_ui::Painter& painter = ui.painter();
  const auto tabs = shade_tabs(r);
  for (size_t i = 0; i < tabs.size(); ++i) {
    const ShadeTab& t = tabs[i];
    const bool a3 = t.label == "A3";
    // The body's vertical gradient in bands (the painter has no per-vertex
    // colour).
    const float y0 = t.head.max.y, y1 = t.tab.max.y;
    constexpr int kBands = 12;
    const Color top = hex(colours[i].first), bottom = hex(colours[i].second);
    for (int b = 0; b < kBands && y1 > y0; ++b) {
      const float f0 = static_cast<float>(b) / kBands, f1 = static_cast<float>(b + 1) / kBands;
      // Each band takes the colour at its middle, so the first of the twelve is 1/24 of the way
      // from top to bottom.
      const Color c = qv_ui::theme::mix(top, bottom, (f0 + f1) * 0.5f);
      painter.rect_filled(Rect{{t.tab.min.x, y0 + (y1 - y0) * f0}, {t.tab.max.x, y0 + (y1 - y0) * f1}}, 0, c);
    }
    rounded_fill(painter, t.head, {t.radius, t.radius, 0, 0}, a3 ? p.accent_amber : hex(0x2A3136));
    centred_text(ui, t.head.center(), qv_ui::fonts::mono_bold(t.label_size), a3 ? p.accent_amber_on : hex(0xECE6DA),
                 t.label);
    if (a3) {
      // Moved out by half the 1.5 stroke width, so that the line runs round the tab rather than
      // over it.
      const Rect out{{t.tab.min.x - 0.75f, t.tab.min.y - 0.75f}, {t.tab.max.x + 0.75f, t.tab.max.y + 0.75f}};
      auto path = rounded_path(out, {t.radius, t.radius, 4, 4});
      painter.polyline(path, true, 1.5f, p.accent_amber);
    }
  }
}

ArchGeometry arch_geometry(Rect r) {
  ArchGeometry g;
  // One size scales the whole arch, and the floor of 0 collapses it to a point for a rectangle
  // without extent. A rectangle of 200 by 100 gives t = 100, so rx = 50, ry = 86 and band = 13.
  const float t = std::max(0.0f, std::min(r.height(), 0.8f * r.width()));
  const float rx = 0.5f * t, ry = 0.86f * t, band = 0.13f * t;
  const float cx = r.center().x, by = r.center().y + 0.43f * t;
  // Widens the arch by 12 percent at its open ends, where the sine is 0, and not at all at the
  // top, where it is 1.
  const auto w = [](float th) { return 1 + 0.12f * (1 - std::sin(th)); };
  for (int k = 0; k <= 48; ++k) {
    // The angle runs from the left end over the top to the right end, in 48 steps and so 49
    // points.
    const float th = static_cast<float>(k) * kPi / 48;
    g.outer.push_back({cx - (rx + band) * std::cos(th) * w(th), by - (ry + band) * std::sin(th)});
    g.inner.push_back({cx - (rx - band) * std::cos(th) * w(th), by - (ry - band) * std::sin(th)});
  }
  for (int k = 0; k <= 48; ++k) {
    // Outer and inner points alternate: outer point k is vertex 2k and inner point k is 2k + 1.
    // The triangle indices below depend on this order.
    g.vertices.push_back(g.outer[static_cast<size_t>(k)]);
    g.vertices.push_back(g.inner[static_cast<size_t>(k)]);
  }
  for (uint32_t k = 0; k < 48; ++k) {
    // Two triangles fill each section of the band: for k = 0 they are 0, 1, 2 and 1, 3, 2. The
    // highest index is 2 * 47 + 3 = 97, the last of the 98 vertices.
    g.triangles.push_back({2 * k, 2 * k + 1, 2 * k + 2});
    g.triangles.push_back({2 * k + 1, 2 * k + 3, 2 * k + 2});
  }
  for (int i = 0; i < 14; ++i) {
    // The half step puts each tooth in the middle of its section, so the first lies at pi/28 and
    // not on the arch's end. The radius grows from the top towards the ends.
    const float th = (static_cast<float>(i) + 0.5f) * kPi / 14;
    g.teeth.push_back({{cx - rx * std::cos(th) * w(th), by - ry * std::sin(th)}, (0.62f + 0.45f * (1 - std::sin(th))) * band});
  }
  return g;
}

void arch(qv_ui::Painter& painter, const Palette& p, Rect r) {
  const ArchGeometry g = arch_geometry(r);
  // Painted from back to front: the inner area, the band over it, then the teeth.
  painter.convex_filled(g.inner, qv_ui::theme::mix(p.model_gingiva, p.bg_viewport, 0.55f));
  // The band as a whole is not convex, so it is filled triangle by triangle.
  for (const auto& tri : g.triangles) {
    const Vec2 pts[3] = {g.vertices[tri[0]], g.vertices[tri[1]], g.vertices[tri[2]]};
    painter.convex_filled(pts, p.model_gingiva);
  }
  for (const auto& [c, rad] : g.teeth) {
    painter.circle_filled(c, rad, p.model_enamel);
    painter.circle_stroke(c, rad, 1.5f, p.model_enamel_shade);
  }
}

}  // namespace qv_app::paint
