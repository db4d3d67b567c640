/*
 * Holds the editable arch line: a stored polyline is reduced to kHandles evenly spaced handles,
 * which the user drags and which are turned back into a smooth curve when applied. An edit keeps
 * the stored line it started from as its base and counts only while that line is unchanged.
 * Dragging goes through controls() to get the current handles and writes the full set back into
 * edits; apply_params() samples the curve from the same handles, so what is sent follows what was
 * dragged.
 */
#include "qv_workspace/view/archline.hpp"

#include <algorithm>
#include <cmath>

#include "qv_workspace/view/overlay.hpp"

namespace qv_workspace::archline {
namespace {

P3 add(const P3& a, const P3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 mul(const P3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double len(const P3& a) { return std::sqrt(dot(a, a)); }

const char* role_text(ScanRole r) { return r == ScanRole::Upper ? "upper" : "lower"; }

Points to_points(const qva_model::ArchLine& l) {
  Points out;
  out.reserve(l.size());
  for (const auto& p : l) out.push_back({p[0], p[1], p[2]});
  return out;
}

// The stored line copied as an edit's base: empty without one.
Points base_of(const qv_case::CaseState& state, ScanRole a) {
  auto l = line_of(state, a);
  return l ? l->first : Points{};
}

}  // namespace

// Keeps four decimals: 12.345678 becomes 12.3457.
double round4(double x) { return std::round(x * 10000.0) / 10000.0; }

std::optional<std::pair<Points, bool>> line_of(const qv_case::CaseState& state, ScanRole arch) {
  const auto* s = overlay::aligners(state);
  if (!s) return std::nullopt;
  // A drawn line wins over the one in setup.lines, and the returned flag says which it was. A line
  // with fewer than two points counts as absent, so the search moves on to the next source.
  if (auto it = s->setup.drawn.find(arch); it != s->setup.drawn.end() && it->second.size() >= 2)
    return std::pair{to_points(it->second), true};
  if (auto it = s->setup.lines.find(arch); it != s->setup.lines.end() && it->second.size() >= 2)
    return std::pair{to_points(it->second), false};
  return std::nullopt;
}

std::vector<ScanRole> arches_with_line(const qv_case::CaseState& state) {
  std::vector<ScanRole> out;
  for (ScanRole r : {ScanRole::Upper, ScanRole::Lower})
    if (line_of(state, r)) out.push_back(r);
  return out;
}

// Spaces the handles evenly by arc length, not by point index, so densely sampled stretches do not
// attract more of them. s[i] is the distance along the line up to point i. Lines of zero or one
// point come back unchanged.
Points resample(const Points& p) {
  const size_t n = p.size();
  if (n <= 1) return p;
  std::vector<double> s(n, 0.0);
  for (size_t i = 1; i < n; ++i) s[i] = s[i - 1] + len(sub(p[i], p[i - 1]));
  const double total = s[n - 1];
  Points out;
  out.reserve(kHandles);
  // The target distance t only grows, so k never has to go back and one walk along the line serves
  // all handles. The k + 2 < n bound keeps p[k + 1] inside the line.
  size_t k = 0;
  for (size_t i = 0; i < kHandles; ++i) {
    const double t = double(i) * total / double(kHandles - 1);
    while (k + 2 < n && t > s[k + 1]) ++k;
    const double seg = s[k + 1] - s[k];
    // Repeated points make a segment of length zero, which would divide by zero. The clamp absorbs
    // rounding at the last handle.
    const double u = seg > 0 ? std::clamp((t - s[k]) / seg, 0.0, 1.0) : 0.0;
    out.push_back(add(mul(p[k], 1 - u), mul(p[k + 1], u)));
  }
  return out;
}

// Gives each point its incoming and outgoing Bezier control points. The tangent is the sum of the
// unit directions from the previous point and to the next, so it halves the corner whatever the
// two distances are.
std::vector<std::pair<P3, P3>> auto_handles(const Points& p) {
  std::vector<std::pair<P3, P3>> out;
  const size_t n = p.size();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    P3 prev = p[i], next = p[i];
    if (n > 1) {
      if (i == 0) {
        next = p[1];
        // An end point has one neighbour, so the other is mirrored through it; the tangent then
        // runs along the end segment.
        prev = sub(mul(p[0], 2), next);
      } else if (i + 1 == n) {
        prev = p[i - 1];
        next = sub(mul(p[i], 2), prev);
      } else {
        prev = p[i - 1];
        next = p[i + 1];
      }
    }
    double d_in = len(sub(p[i], prev)), d_out = len(sub(next, p[i]));
    // A neighbour at the same place would divide by zero; with 1 it adds a zero vector instead.
    const double din = d_in == 0 ? 1 : d_in, dout = d_out == 0 ? 1 : d_out;
    const P3 t = add(mul(sub(p[i], prev), 1 / din), mul(sub(next, p[i]), 1 / dout));
    // Dividing by the length of t leaves each control point at its own segment's length over
    // kTangentDivisor. On a straight run t has length 2, which cancels out. If the line turns
    // straight back, t is zero and both control points collapse onto the point.
    const double b = len(t) * kTangentDivisor;
    if (b != 0)
      out.push_back({sub(p[i], mul(t, d_in / b)), add(p[i], mul(t, d_out / b))});
    else
      out.push_back({p[i], p[i]});
  }
  return out;
}

// Takes m samples per segment, counting both ends, and writes a shared end only once: 10 points
// with m = 5 give 9 * 4 + 1 = 37. The curve passes through each handle, because the samples at u =
// 0 are the handles themselves.
Points curve_with(const Points& p, size_t m) {
  if (p.size() < 2 || m < 2) return p;
  const auto h = auto_handles(p);
  Points out;
  out.reserve((p.size() - 1) * (m - 1) + 1);
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    const P3& a = p[i];
    const P3& b = h[i].second;
    const P3& c = h[i + 1].first;
    const P3& d = p[i + 1];
    for (size_t k = 0; k + 1 < m; ++k) {
      const double u = double(k) / double(m - 1), v = 1 - u;
      out.push_back(add(add(mul(a, v * v * v), mul(b, 3 * v * v * u)), add(mul(c, 3 * v * u * u), mul(d, u * u * u))));
    }
  }
  out.push_back(p.back());
  return out;
}

std::optional<Points> ArchLine::controls(const qv_case::CaseState& state, ScanRole a) const {
  auto line = line_of(state, a);
  if (!line) return std::nullopt;
  // An edit made on another stored line is ignored here even before follow() has removed it.
  if (auto it = edits.find(a); it != edits.end() && it->second.base == line->first) return it->second.points;
  return resample(line->first);
}

bool ArchLine::pending(const qv_case::CaseState& state, ScanRole a) const {
  auto line = line_of(state, a);
  if (!line) return false;
  auto it = edits.find(a);
  if (it == edits.end() || it->second.base != line->first) return false;
  // Compared by value: an edit that equals the untouched handles is not pending.
  return it->second.points != resample(line->first);
}

// Call when the state may have changed. It drops edits whose base is no longer the stored line,
// and lets go of a held handle whose arch has lost its line.
void ArchLine::follow(const qv_case::CaseState& state) {
  std::erase_if(edits, [&](const auto& e) {
    auto line = line_of(state, e.first);
    return !line || e.second.base != line->first;
  });
  if (held && !line_of(state, held->first)) held.reset();
}

std::optional<qv_json::Value> ArchLine::apply_params(const qv_case::CaseState& state, ScanRole a) const {
  auto handles = controls(state, a);
  if (!handles) return std::nullopt;
  qv_json::Value pts = qv_json::Value::array();
  for (const auto& p : curve_with(*handles, kApplySamples)) pts.push_back(qv_json::Value::array({round4(p[0]), round4(p[1]), round4(p[2])}));
  qv_json::Value out = qv_json::Value::object();
  out["arch"] = role_text(a);
  out["points"] = std::move(pts);
  out["recompute"] = recompute;
  return out;
}

// Moves the held handle to where the pointer ray, from o along d, meets a plane through the
// handle's present place. Ray and plane are in world coordinates, handles in case coordinates,
// hence the two transforms. A false return leaves the edits as they were.
bool ArchLine::drag(const qv_case::CaseState& state, const P3& o, const P3& d, const P3& forward) {
  if (!held) return false;
  const auto [a, i] = *held;
  auto handles = controls(state, a);
  if (!handles || handles->size() <= i) return false;
  const qv_case::Pose& f = state.case_.world_frame.from_case;
  const auto wc = f.apply_point({(*handles)[i][0], (*handles)[i][1], (*handles)[i][2]});
  const P3 w{wc[0], wc[1], wc[2]};
  // When the ray has enough vertical direction the handle slides at constant world height. For a
  // nearly level view that plane is almost edge-on, so one facing the camera is used and the
  // height can change.
  const P3 n = std::abs(d[2]) > 0.1 ? P3{0, 0, 1} : forward;
  const double dn = dot(d, n);
  if (std::abs(dn) < 1e-6) return false;
  const double t = dot(sub(w, o), n) / dn;
  // Refuses a hit behind the ray's origin, and NaN as well, which a plain t <= 0 test would let
  // through.
  if (!(t > 0)) return false;
  const P3 hit = add(o, mul(d, t));
  const auto back = f.inverse().apply_point({hit[0], hit[1], hit[2]});
  (*handles)[i] = {back[0], back[1], back[2]};
  // The whole handle set is stored with the current line as its base, so the next drag step
  // continues from here.
  edits[a] = Edit{base_of(state, a), std::move(*handles)};
  arch = a;
  return true;
}

qv_json::Value reset_params(ScanRole a) {
  qv_json::Value out = qv_json::Value::object();
  out["arch"] = role_text(a);
  out["recompute"] = true;
  return out;
}

std::string_view feedback_key(const qv_json::Value& output) {
  if (output.is_object()) {
    // An automatic line is reported as such even if "recomputed" is false too.
    if (auto l = output.find("line"); l != output.end() && l->is_string() && l->get<std::string>() == "automatic")
      return "ws-archline-done-auto";
    if (auto r = output.find("recomputed"); r != output.end() && r->is_boolean() && !r->get<bool>())
      return "ws-archline-done-stored";
  }
  return "ws-archline-done";
}

std::optional<std::pair<ScanRole, size_t>> nearest(const std::vector<ScreenHandles>& lines, std::array<float, 2> q) {
  std::optional<std::pair<ScanRole, size_t>> best;
  float best_d = 0;
  for (const auto& l : lines)
    for (size_t i = 0; i < l.at.size(); ++i) {
      if (!l.at[i]) continue;
      const float d = std::hypot((*l.at[i])[0] - q[0], (*l.at[i])[1] - q[1]);
      // Written so that a NaN distance is also refused. On equal distances the earlier handle
      // stays.
      if (!(d <= kHitRadius)) continue;
      if (!best || d < best_d) best = std::pair{l.arch, i}, best_d = d;
    }
  return best;
}

}  // namespace qv_workspace::archline
