/*
 * Computes the screen geometry, text and hit tests for an orientation cube, a scale bar and label
 * chips; the drawing itself happens elsewhere. Order carries meaning: cube_faces sorts its faces
 * back to front and chips keep their placement order, and both hit tests let the later item win.
 * cube_hover also depends on the winding that cube_faces gives to each quad.
 */
#include "qv_workspace/view/instruments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qv_workspace::view {

using qv_viewport::Quat;
using qv_viewport::Vec3;

std::vector<CubeFace> cube_faces(Quat camera, qv_ui::Vec2 centre) {
  // The conjugate turns the cube against the camera, so it shows how the world lies as seen from
  // there.
  const Quat r = kCubeTilt * qv_viewport::conjugate(camera);
  auto project = [&](Vec3 p) {
    const Vec3 q = qv_viewport::rotate(r, p);
    return qv_ui::Vec2{centre.x + 24 * q.x, centre.y - 24 * q.y};
  };
  std::vector<CubeFace> out;
  for (const auto& f : kCubeFaces) {
    const Vec3 n = qv_viewport::rotate(r, f.normal);
    // Drops faces that point away or are almost edge-on, which would be slivers on screen.
    if (!(n.z > 0.05f)) continue;
    Vec3 e1{1, 0, 0}, e2{0, 1, 0};
    if (std::abs(f.normal.x) > 0.5f) e1 = {0, 1, 0}, e2 = {0, 0, 1};
    else if (std::abs(f.normal.y) > 0.5f) e1 = {1, 0, 0}, e2 = {0, 0, 1};
    // The normal doubles as the face centre, with corners one unit either way along e1 and e2.
    const Vec3 c = f.normal;
    CubeFace face{f.label,
                  {project(c + e1 + e2), project(c - e1 + e2), project(c - e1 - e2), project(c + e1 - e2)},
                  n.z, n.z, f.std_view, false};
    // Screen y grows downwards: make every quad wind the same way.
    float area = 0;
    for (size_t i = 0; i < 4; ++i) {
      const auto& a = face.corners[i];
      const auto& b = face.corners[(i + 1) % 4];
      area += a.x * b.y - b.x * a.y;
    }
    if (area < 0) std::reverse(face.corners.begin(), face.corners.end());
    out.push_back(face);
  }
  std::stable_sort(out.begin(), out.end(), [](const CubeFace& a, const CubeFace& b) { return a.depth < b.depth; });
  float best = -1;
  for (const auto& f : out) best = std::max(best, f.facing);
  // The tolerance lets several faces be front at once when the cube is seen evenly along an edge
  // or corner.
  for (auto& f : out) f.front = f.facing >= best - 0.001f;
  return out;
}

std::optional<size_t> cube_hover(const std::vector<CubeFace>& faces, qv_ui::Vec2 p) {
  std::optional<size_t> hit;
  for (size_t k = 0; k < faces.size(); ++k) {
    bool inside = true;
    for (size_t i = 0; i < 4 && inside; ++i) {
      const auto& a = faces[k].corners[i];
      const auto& b = faces[k].corners[(i + 1) % 4];
      // The point must lie on the same side of all four edges; the tiny negative limit lets the
      // border count as inside.
      inside = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) >= -1.19e-7f;
    }
    if (inside) hit = k;
  }
  return hit;
}

// Takes the first step that covers at least 60 pixels. At 10 pixels per mm that means a step of 6
// mm or more; 200 is used when none is long enough.
float scale_step(float ppm) {
  for (float s : kScaleSteps)
    if (s * ppm >= 60) return s;
  return 200;
}

// Caps the bar at half the view: 10 mm at 12 pixels per mm is 120, but a view 200 wide limits it
// to 100. A NaN width sets no cap.
float scale_length(float step, float ppm, float view_width) {
  const float full = step * ppm, half = view_width / 2;
  return std::isnan(half) ? full : std::min(full, half);
}

std::string scale_label(float step) {
  char buf[32];
  std::snprintf(buf, sizeof buf, step < 1 ? "%.1f mm" : "%.0f mm", double(step));
  return buf;
}

}  // namespace qv_workspace::view

namespace qv_workspace::labels {

// Earlier entries keep their place and later ones move up out of their way. After four moves a
// chip is placed even if it still overlaps, which bounds the work.
std::vector<Chip> place_chips(const std::vector<ChipEntry>& entries, float w, qv_ui::Rect clip) {
  std::vector<Chip> placed;
  for (const auto& e : entries) {
    const float x = e.at.x, y = e.at.y;
    if (!(x >= clip.min.x && x <= clip.max.x && y >= clip.min.y && y <= clip.max.y)) continue;
    qv_ui::Rect r{{x - w / 2, y - 23}, {x - w / 2 + w, y - 23 + 17}};
    for (int moves = 0; moves < 4;) {
      const Chip* hit = nullptr;
      for (const auto& c : placed)
        if (r.max.y >= c.rect.min.y - 1 && r.max.x >= c.rect.min.x - 1 && r.min.x <= c.rect.max.x + 1 &&
            r.min.y <= c.rect.max.y + 1) {
          hit = &c;
          break;
        }
      if (!hit) break;
      const float h = r.height();
      // The gap of 2 exceeds the margin of 1 in the overlap test, so the same chip can't be hit
      // again.
      r.max.y = hit->rect.min.y - 2;
      r.min.y = r.max.y - h;
      ++moves;
    }
    placed.push_back({e.key, r});
  }
  return placed;
}

// Chips win over gems. Gems get 4 pixels of slack, and the nearest centre is chosen.
std::optional<uint8_t> hit_test(const Drawn& d, qv_ui::Vec2 q) {
  if (std::isnan(q.x) || std::isnan(q.y)) return std::nullopt;
  for (auto it = d.chips.rbegin(); it != d.chips.rend(); ++it)
    if (q.x >= it->rect.min.x && q.x <= it->rect.max.x && q.y >= it->rect.min.y && q.y <= it->rect.max.y)
      return it->key;
  std::optional<uint8_t> best;
  float best_d = 0;
  for (const auto& g : d.gems) {
    const float dist = std::hypot(g.at.x - q.x, g.at.y - q.y);
    if (!(dist <= g.radius + 4)) continue;
    if (!best || dist < best_d) best = g.fdi, best_d = dist;
  }
  return best;
}

bool black_text_on(uint8_t r, uint8_t g, uint8_t b) {
  auto lin = [](uint8_t c) {
    const double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  const double l = 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  const double with_black = (l + 0.05) / 0.05, with_white = 1.05 / (l + 0.05);
  return with_black >= with_white;
}

}  // namespace qv_workspace::labels
