// The teeth step: per-tooth geometry of one labelled arch.
#include "qva_algo/teeth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "qv_geom/knn.hpp"
#include "qva_algo/archform.hpp"
#include "qva_algo/evidence.hpp"
#include "qva_algo/frame.hpp"
#include "qva_model/describe.hpp"
#include "strict.hpp"
#include "teeth_common.hpp"

namespace qva_algo::teeth {
namespace {

using detail::kDeg;
constexpr double kRad = 57.29577951308232;
// How far short of a contact the labels of a fused scan may stop: about two
// edges of the coarsest scan.
constexpr double kContactReachMm = 4.0;

double acos_deg(double c) { return std::acos(std::min(std::max(c, -1.0), 1.0)) * kRad; }

Vec3 limit_tilt(const Vec3& v, double limit_deg) {
  if (acos_deg(v[2]) <= limit_deg) return v;
  const double h = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  if (h < 1e-9) return {0, 0, 1};
  const double s = std::sin(limit_deg * kDeg);
  return normalize({s * v[0] / h, s * v[1] / h, std::cos(limit_deg * kDeg)});
}

Vec3 mean_of(std::span<const Vec3> pts) {
  Vec3 sum{0, 0, 0};
  for (const Vec3& p : pts) sum = add(sum, p);
  return scale(sum, 1.0 / static_cast<double>(pts.size()));
}

// NaN-ignoring minimum and maximum.
double nmin(double a, double b) { return std::fmin(a, b); }
double nmax(double a, double b) { return std::fmax(a, b); }

Vec3 map_point(const Mat4& m, const Vec3& p) {
  Vec3 out;
  for (int r = 0; r < 3; ++r) out[r] = ((m[r] * p[0] + m[4 + r] * p[1]) + m[8 + r] * p[2]) + m[12 + r];
  return out;
}
Vec3 map_dir(const Mat4& m, const Vec3& d) {
  Vec3 out;
  for (int r = 0; r < 3; ++r) out[r] = (m[r] * d[0] + m[4 + r] * d[1]) + m[8 + r] * d[2];
  return out;
}

// The smallest caliper width of a crown near a direction: the extent of
// the points along d, minimised over d within `max_turn_deg` of `start`
// about the long axis and `max_tilt_deg` out of the plane across it (a
// wider tilt finds the smaller height of molars instead). A
// crown's width has a local minimum along each of its own axes (its
// outline is a rounded box, and it is taller than its widest band), so
// the search lands on the tooth's mesio-distal or bucco-lingual diameter
// even where the frame's long axis or mesial direction is some degrees
// off: an extent measured along a tilted or turned direction picks up the
// crown's height and its other diameter.
struct Caliper {
  double width = 0;
  Vec3 dir{};
};
Caliper caliper_width(std::span<const Vec3> points, const Vec3& e_ax, const Vec3& start, double max_turn_deg,
                      double max_tilt_deg) {
  const Vec3 a = start, b = cross(e_ax, start);
  auto dir_of = [&](double az, double el) {
    const double ca = std::cos(az * kDeg), sa = std::sin(az * kDeg), ce = std::cos(el * kDeg), se = std::sin(el * kDeg);
    return add(scale(add(scale(a, ca), scale(b, sa)), ce), scale(e_ax, se));
  };
  auto extent = [](std::span<const Vec3> pts, const Vec3& d) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& p : pts) {
      const double u = dot(p, d);
      lo = std::min(lo, u);
      hi = std::max(hi, u);
    }
    return hi - lo;
  };
  // A coarse grid on a sample finds the basin, a pattern search on every
  // point its floor; the first of equal widths wins, so runs agree.
  const std::vector<Vec3> sample = stable_sample(points, 1500);
  double best_az = 0.0, best_el = 0.0, best = std::numeric_limits<double>::infinity();
  constexpr double kCoarse = 5.0;
  for (double az = -max_turn_deg; az <= max_turn_deg + 1e-9; az += kCoarse)
    for (double el = -max_tilt_deg; el <= max_tilt_deg + 1e-9; el += kCoarse) {
      const double w = extent(sample, dir_of(az, el));
      if (w < best) {
        best = w;
        best_az = az;
        best_el = el;
      }
    }
  best = extent(points, dir_of(best_az, best_el));
  if (const double w0 = extent(points, start); w0 <= best) {
    best = w0;
    best_az = best_el = 0.0;
  }
  for (double step = kCoarse / 2.0; step >= 0.02; step /= 2.0) {
    bool moved = true;
    while (moved) {
      moved = false;
      const double cand[4][2] = {{step, 0}, {-step, 0}, {0, step}, {0, -step}};
      for (const auto& c : cand) {
        const double az = best_az + c[0], el = best_el + c[1];
        if (std::abs(az) > max_turn_deg || std::abs(el) > max_tilt_deg) continue;
        const double w = extent(points, dir_of(az, el));
        if (w < best) {
          best = w;
          best_az = az;
          best_el = el;
          moved = true;
        }
      }
    }
  }
  return {best, dir_of(best_az, best_el)};
}

qv_geom::knn::KnnIndex index_of(std::span<const Vec3> pts) {
  std::vector<qv_mesh::Vec3f> f;
  f.reserve(pts.size());
  for (const Vec3& p : pts) f.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
  return qv_geom::knn::KnnIndex::build(f).value_or(qv_geom::knn::KnnIndex{});
}

qv_mesh::Vec3f to_f(const Vec3& p) {
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

// The height above which a crown's occlusal half begins, along its axis.
struct Half {
  const CrownSide* c = nullptr;
  double mid = std::numeric_limits<double>::infinity();
  double height(const Vec3& p) const { return dot(sub(p, c->centroid), c->e_ax); }
};

Half occlusal_half(const CrownSide& c) {
  const double inf = std::numeric_limits<double>::infinity();
  Half h{&c, inf};
  double level = inf, top = -inf;
  if (!c.margin.empty()) {
    level = 0.0;
    for (const Vec3& p : c.margin) level += h.height(p);
    level /= static_cast<double>(c.margin.size());
  } else {
    for (const Vec3& p : c.points) level = std::min(level, h.height(p));
  }
  for (const Vec3& p : c.points) top = std::max(top, h.height(p));
  if (std::isfinite(level) && std::isfinite(top) && top > level) h.mid = level + 0.5 * (top - level);
  return h;
}

// A crown that shares edges with the gum is part of a fused scan.
bool fused_with_gum(const BoundaryMap& bmap, uint16_t label) {
  const auto it = bmap.find({label, uint16_t{0}});
  return it != bmap.end() && !it->second.empty();
}

// How far the mesio-distal caliper may tilt out of the plane across the
// long axis. A whole crown may tilt 10 degrees: the frame's long axis can
// miss the tooth's by that much, and an incisor's by 15 (its widest band is
// short and high, so a caliper held too level picks up the crown's slant:
// up to 0.25 mm wide at 10 degrees). A fused crown's cervical part is hidden
// under the gum and its neighbours, and a caliper tilted there slips past
// the contacts (0.2-0.5 mm short on the scan-like fixtures): it stays level,
// but for the incisors, whose proclination the capped long axis follows
// least (level, lower incisors come out up to 0.7 mm wide; 5 degrees leave
// both errors under 0.5 mm).
double md_tilt_deg(const BoundaryMap& bmap, uint16_t label, unsigned unit) {
  if (!fused_with_gum(bmap, label)) return unit <= 2 ? 15.0 : 10.0;
  return unit <= 2 ? 5.0 : 0.0;
}

struct Arc {
  double a = 0, b = -0.02, c = 0;
};

struct ToothInput {
  uint16_t label;
  Fdi fdi;
  Vec3 centre;
  double side;  // +x direction towards the midline
};

ToothGeom tooth_geometry(const LabelledArch& in, const Params& params, const BoundaryMap& bmap,
                         const std::vector<uint32_t>& tris, const std::vector<uint32_t>& verts,
                         const std::vector<Fdi>& seq, const Arc& arc, const ToothInput& t, Vec3& md_from) {
  ToothGeom g;
  const Vec3 o = t.centre;
  const double s = t.side;
  const unsigned unit = anatomy::position(t.fdi);
  std::vector<Vec3> P;
  P.reserve(verts.size());
  for (uint32_t v : verts) P.push_back(in.points[v]);
  g.fdi = t.fdi;
  g.vertex_count = P.size();
  g.face_count = tris.size();
  g.centroid = o;

  // Margin points: the tooth's border with the gum, else its lowest tenth.
  std::vector<Vec3> M;
  if (auto it = bmap.find({t.label, uint16_t{0}}); it != bmap.end() && !it->second.empty()) {
    for (uint32_t v : it->second) M.push_back(in.points[v]);
  } else {
    std::vector<double> z;
    for (const Vec3& p : P) z.push_back(p[2]);
    const double z10 = percentile(z, 10.0);
    for (const Vec3& p : P)
      if (p[2] < z10) M.push_back(p);
  }

  const double cap = unit <= 2 ? 28.0 : (unit == 3 ? 20.0 : 15.0);
  const double L = std::min(params.max_tilt_deg, cap);
  Vec3 n{0, 0, 1};
  if (M.size() >= 8)
    if (auto p = frame::pca(M)) {
      n = p->axes[2];
      if (n[2] < 0.0) n = neg(n);
      n = limit_tilt(normalize(n), L);
    }
  const Vec3 w = wall_axis(in.points, in.faces, tris);
  const Vec3 e_ax = limit_tilt(normalize(add(n, w)), L);
  g.axis_tilt_deg = acos_deg(e_ax[2]);

  const double m = 2.0 * arc.b * o[0] + 4.0 * arc.c * o[0] * o[0] * o[0];
  const double k = 1.0 / std::sqrt(1.0 + m * m);
  g.mesial_dir = {s * k, s * m * k, 0.0};
  g.out_dir = {-m * k, k, 0.0};
  const Vec3 e_t = normalize(project_off(g.mesial_dir, e_ax));

  std::vector<double> h(P.size());
  for (size_t i = 0; i < P.size(); ++i) h[i] = dot(sub(P[i], o), e_ax);
  double level;
  if (!M.empty()) {
    double sum = 0.0;
    for (const Vec3& q : M) sum += dot(sub(q, o), e_ax);
    level = sum / static_cast<double>(M.size());
  } else {
    level = std::numeric_limits<double>::infinity();
    for (double x : h) level = nmin(level, x);
  }

  auto contact = [&](std::optional<Fdi> nb) -> std::optional<Vec3> {
    if (!nb) return std::nullopt;
    auto it = bmap.find({t.label, uint16_t{nb->get()}});
    if (it == bmap.end() || it->second.size() < 3) return std::nullopt;
    std::vector<Vec3> pts;
    for (uint32_t v : it->second) pts.push_back(in.points[v]);
    return mean_of(pts);
  };
  const auto Cm = contact(anatomy::mesial_neighbor(seq, t.fdi));
  const auto Cd = contact(anatomy::distal_neighbor(seq, t.fdi));
  const double md_typ = anatomy::typical_diameters(t.fdi).first;

  std::optional<Vec3> E;
  if (unit <= 2 && P.size() > 30) {
    const double p80 = percentile(h, 80.0);
    std::vector<Vec3> T;
    for (size_t i = 0; i < P.size(); ++i)
      if (h[i] >= p80) T.push_back(project_off(P[i], e_ax));
    if (auto p = frame::pca(T); p && p->variances[0] > 2.0 * std::max(p->variances[1], 1e-9)) E = p->axes[0];
  }

  Vec3 D;
  if (Cm && Cd && norm(sub(*Cm, *Cd)) > 0.45 * md_typ) {
    const Vec3 d = sub(*Cm, *Cd);
    D = d;
    if (E) {
      const Vec3 dh = normalize(project_off(d, e_ax));
      Vec3 eh = normalize(project_off(*E, e_ax));
      const double sg = dot(dh, eh);
      if (sg < 0.0) eh = neg(eh);
      if (acos_deg(dot(dh, eh)) < 15.0) D = add(dh, eh);
    }
  } else if (E) {
    D = *E;
  } else {
    Vec3 st = e_t;
    std::optional<Vec3> v;
    if (Cm)
      v = normalize(project_off(sub(*Cm, o), e_ax));
    else if (Cd)
      v = normalize(project_off(sub(o, *Cd), e_ax));
    if (v && dot(*v, e_t) > 0.0) st = *v;
    std::vector<Vec3> U;
    for (size_t i = 0; i < P.size(); ++i)
      if (h[i] > level + 1.0) U.push_back(P[i]);
    D = U.size() >= 60 ? symmetry_md_axis(U, e_ax, st, 30.0, 250, 0.001, 0.05).axis : e_t;
  }
  Vec3 e_c = normalize(project_off(D, e_ax));
  if (dot(e_c, e_t) < 0.0) e_c = neg(e_c);
  if (acos_deg(dot(e_c, e_t)) > 60.0) e_c = e_t;
  // A fused crown's borders with its neighbours lie labial or lingual of
  // the contacts wherever the tooth is turned: the frame follows the
  // crown's occlusal mirror plane, searched from the arch's tangent (on the
  // scan-like fixtures 8 degrees off on average against 17 along the
  // borders, second molars 12 against 25; 2 against 2.6 on ideal arches).
  // The borders still mark where the crown meets its neighbours: the
  // mesio-distal caliper of canines to molars starts along them (near the
  // mirror plane's normal the segmentation's borders, which reach past the
  // crown, made them wider; incisors start from the plane), and so do
  // the contact points of the anterior teeth, which Little's index reads,
  // and of the first molars, the anchors of the space analysis. Premolars'
  // and second molars' contacts follow the frame, along which the setup
  // places them (with the borders' contacts it left them up to 0.24 mm
  // overlapped).
  Vec3 e_m = e_c;
  std::vector<Vec3> U;
  for (size_t i = 0; i < P.size(); ++i)
    if (h[i] > level + 1.0) U.push_back(P[i]);
  const bool fused = fused_with_gum(bmap, t.label);
  if (fused && U.size() >= 60) {
    e_m = normalize(project_off(symmetry_md_axis(U, e_ax, e_t, 20.0, 250, 0.001, 0.05).axis, e_ax));
    if (dot(e_m, e_t) < 0.0) e_m = neg(e_m);
  }

  const Vec3 e_b = normalize(cross(e_ax, e_m));
  if (k * e_b[1] - m * k * e_b[0] >= 0.0) {
    g.md_sign = 1;
    g.e_md = e_m;
    g.e_bl = e_b;
  } else {
    g.md_sign = -1;
    g.e_md = neg(e_m);
    g.e_bl = neg(e_b);
  }
  g.e_ax = e_ax;
  if (dot(e_c, g.e_md) < 0.0) e_c = neg(e_c);
  const Vec3 e_k = unit <= 3 || unit == 6 ? e_c : g.e_md;

  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> u(P.size()), v(P.size());
  double umin = inf, umax = -inf, vmin = inf, vmax = -inf;
  for (size_t i = 0; i < P.size(); ++i) {
    const Vec3 d = sub(P[i], o);
    u[i] = dot(d, e_k);
    v[i] = dot(d, g.e_bl);
    umin = nmin(umin, u[i]);
    umax = nmax(umax, u[i]);
    vmin = nmin(vmin, v[i]);
    vmax = nmax(vmax, v[i]);
  }
  g.width_md = umax - umin;
  g.width_bl = vmax - vmin;
  md_from = e_c;
  if (P.size() >= 8) {
    if (unit <= 2 && fused) md_from = g.e_md;
    g.width_md = caliper_width(P, e_ax, md_from, 30.0, md_tilt_deg(bmap, t.label, unit)).width;
    g.width_bl = caliper_width(P, e_ax, g.e_bl, 30.0, 10.0).width;
  }
  g.reference = add(o, scale(e_k, (umax + umin) / 2.0));

  size_t top_i = 0;
  for (size_t i = 1; i < P.size(); ++i)
    if (h[i] > h[top_i]) top_i = i;
  g.tip = P[top_i];
  const double top = h[top_i];
  g.height = top - level;

  double occ = -inf, occ_all = -inf;
  bool buccal = false;
  for (size_t i = 0; i < P.size(); ++i) {
    occ_all = nmax(occ_all, P[i][2]);
    if (v[i] > 0.0) {
      occ = nmax(occ, P[i][2]);
      buccal = true;
    }
  }
  g.occ_z = (unit >= 4 && buccal) ? occ : occ_all;

  g.margin_mean = M.empty() ? sub(o, scale(e_ax, g.height / 2.0)) : mean_of(M);

  std::vector<size_t> crown;
  for (size_t i = 0; i < P.size(); ++i)
    if (h[i] >= level + 0.3 * g.height) crown.push_back(i);
  if (crown.size() < 11) {
    crown.resize(P.size());
    for (size_t i = 0; i < P.size(); ++i) crown[i] = i;
  }
  double upmax = -inf, upmin = inf;
  for (size_t i : crown) {
    upmax = nmax(upmax, g.md_sign * u[i]);
    upmin = nmin(upmin, g.md_sign * u[i]);
  }
  std::vector<Vec3> cm, cd;
  for (size_t i : crown) {
    const double up = g.md_sign * u[i];
    if (up >= upmax - 0.3) cm.push_back(P[i]);
    if (up <= upmin + 0.3) cd.push_back(P[i]);
  }
  g.contact_m = mean_of(cm);
  g.contact_d = mean_of(cd);

  const auto [crown_len, root_len] = anatomy::crown_root_length(t.fdi);
  const double cej = top - crown_len;
  const double crest = std::min(cej - 0.5, level - params.margin_to_crest_mm);
  const double apex = cej - root_len;
  const double alveolar = std::max(crest - apex, 0.3 * root_len);
  const double cres = crest - params.cres_ratio * alveolar;
  auto at = [&](double lv) { return add(g.margin_mean, scale(e_ax, lv - level)); };
  g.cej = at(cej);
  g.crest = at(crest);
  g.apex = at(apex);
  g.cres = at(cres);

  {
    double rx = g.md_sign * g.e_md[0], ry = g.md_sign * g.e_md[1];
    const double rl = 1.0 / std::sqrt(rx * rx + ry * ry);
    if (std::isfinite(rl) && rl > 0.0) {
      rx *= rl;
      ry *= rl;
    } else {
      rx = ry = 0.0;
    }
    const double tx = g.mesial_dir[0], ty = g.mesial_dir[1];
    g.rot_dev_deg = s * std::atan2(tx * ry - ty * rx, tx * rx + ty * ry) * kRad;
  }

  if (P.size() > 30) {
    auto top_set = [&](double pct) {
      const double cut = percentile(h, pct);
      std::vector<Vec3> q;
      for (size_t i = 0; i < P.size(); ++i)
        if (h[i] >= cut) q.push_back(project_off(P[i], e_ax));
      return q;
    };
    const auto t80 = top_set(80.0);
    if (auto p = frame::pca(t80)) g.top_elong = std::sqrt(p->variances[0] / std::max(p->variances[1], 1e-9));
    const auto t90 = top_set(90.0);
    const Vec3 qm = mean_of(t90);
    double ss = 0.0;
    for (const Vec3& q : t90) {
      const Vec3 d = sub(q, qm);
      ss += dot(d, d);
    }
    g.top_spread = std::sqrt(ss / static_cast<double>(t90.size()));
  }

  if (!M.empty()) {
    double zb = inf, zl = inf, zall = inf;
    bool has_b = false, has_l = false;
    for (const Vec3& q : M) {
      zall = nmin(zall, q[2]);
      if (dot(sub(q, o), g.e_bl) > 0.0) {
        zb = nmin(zb, q[2]);
        has_b = true;
      } else {
        zl = nmin(zl, q[2]);
        has_l = true;
      }
    }
    g.zen_b = has_b ? zb : zall;
    g.zen_l = has_l ? zl : zall;
  } else {
    double zall = inf;
    for (const Vec3& p : P) zall = nmin(zall, p[2]);
    g.zen_b = g.zen_l = zall;
  }
  g.margin_points = std::move(M);
  return g;
}

// On a fused scan the labels stop short of where neighbouring crowns touch
// (the surface there is the bridge between them), so a crown's labelled
// extent misses a little at each contact. A fused tooth whose neighbour
// touches it is measured up to the contact.
void contact_widths(const LabelledArch& in, const BoundaryMap& bmap, std::map<uint16_t, std::vector<uint32_t>>& verts,
                    const std::map<Fdi, Vec3>& md_from, Output& out) {
  if (out.order.size() < 2) return;
  std::vector<Vec3> unlabelled;
  for (size_t i = 0; i < in.points.size(); ++i)
    if (in.labels[i] == 0) unlabelled.push_back(in.points[i]);
  std::map<Fdi, std::vector<Vec3>> pts, extra;
  for (Fdi f : out.order)
    for (uint32_t v : verts[f.get()]) pts[f].push_back(in.points[v]);
  for (size_t j = 0; j + 1 < out.order.size(); ++j) {
    const Fdi a = out.order[j], b = out.order[j + 1];
    const ToothGeom &ga = out.teeth.at(a), &gb = out.teeth.at(b);
    const auto c = touching_contact({ga.centroid, ga.e_ax, ga.margin_points, pts[a]},
                                    {gb.centroid, gb.e_ax, gb.margin_points, pts[b]}, unlabelled, kContactReachMm);
    if (!c) continue;
    extra[a].push_back(*c);
    extra[b].push_back(*c);
  }
  for (auto& [f, e] : extra) {
    std::vector<Vec3>& p = pts[f];
    if (p.size() < 8 || !fused_with_gum(bmap, f.get())) continue;
    ToothGeom& g = out.teeth.at(f);
    const int pos = anatomy::position(f);
    // A canine's or premolar's labels run down into the papillae beside it
    // (gum reaching high between the crowns), which widens the caliper; the
    // width is the crown's at contact height, so the lowest tenth of the
    // crown is left out and the result stands on its own.
    const bool cut = pos >= 3 && pos <= 5;
    if (cut) {
      const double floor = 0.1 * g.height;
      std::erase_if(p, [&](const Vec3& q) { return dot(sub(q, g.margin_mean), g.e_ax) < floor; });
      if (p.size() < 8) continue;
    }
    p.insert(p.end(), e.begin(), e.end());
    const double w = caliper_width(p, g.e_ax, md_from.at(f), 30.0, md_tilt_deg(bmap, f.get(), pos)).width;
    g.width_md = cut && std::isfinite(w) ? w : std::max(g.width_md, w);
  }
}

}  // namespace

double sampling(std::span<const Vec3> pts) {
  const double inf = std::numeric_limits<double>::infinity();
  if (pts.size() < 2) return inf;
  const qv_geom::knn::KnnIndex tree = index_of(pts);
  if (tree.len() != pts.size()) return inf;
  // The median of an even sample of the points is the median enough.
  const size_t stride = std::max<size_t>(pts.size() / 512, 1);
  std::vector<double> d;
  d.reserve(pts.size() / stride + 1);
  for (size_t i = 0; i < pts.size(); i += stride) {
    const auto n = tree.nearest_k(to_f(pts[i]), 2);
    if (n.size() == 2) d.push_back(n[1].dist);
  }
  if (d.empty()) return inf;
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
  return d[d.size() / 2];
}

std::optional<Vec3> touching_contact(const CrownSide& a, const CrownSide& b, std::span<const Vec3> unlabelled,
                                     double reach_mm) {
  const Half ha = occlusal_half(a), hb = occlusal_half(b);
  if (!std::isfinite(ha.mid) || !std::isfinite(hb.mid)) return std::nullopt;
  // The closest pair of the crowns' occlusal halves.
  std::vector<Vec3> ua, ub;
  for (const Vec3& p : a.points)
    if (ha.height(p) >= ha.mid) ua.push_back(p);
  for (const Vec3& p : b.points)
    if (hb.height(p) >= hb.mid) ub.push_back(p);
  if (ua.empty() || ub.empty()) return std::nullopt;
  const qv_geom::knn::KnnIndex tree = index_of(ub);
  if (tree.len() != ub.size()) return std::nullopt;
  double gap = std::numeric_limits<double>::infinity();
  Vec3 pa{}, pb{};
  for (const Vec3& p : ua) {
    auto n = tree.nearest(to_f(p));
    if (!n) continue;
    const double d = norm(sub(p, ub[n->index]));
    if (d < gap) {
      gap = d;
      pa = p;
      pb = ub[n->index];
    }
  }
  if (!(gap <= reach_mm)) return std::nullopt;
  // The surface that bridges the gap lies about the closest pair, within
  // the gap plus 0.5 mm of both crowns; the gum below a true space lies
  // further down, below the crowns' occlusal halves.
  const Vec3 m = scale(add(pa, pb), 0.5);
  const double r = gap + 0.5;
  std::optional<qv_geom::knn::KnnIndex> ta_all, tb_all;  // built for the first point near the pair
  auto within = [&](std::optional<qv_geom::knn::KnnIndex>& t, std::span<const Vec3> set, const Vec3& u) {
    if (!t) t = index_of(set);
    const auto nb = t->nearest(to_f(u));
    return nb && nb->dist <= r;
  };
  bool between = false;
  for (const Vec3& u : unlabelled) {
    if (norm(sub(u, m)) > r) continue;
    if (!within(ta_all, a.points, u) || !within(tb_all, b.points, u)) continue;
    if (ha.height(u) >= ha.mid && hb.height(u) >= hb.mid) return m;
    between = true;
  }
  // Nothing between them: they touch when the gap is no wider than a couple
  // of the scan's edges, as where one face spans from crown to crown.
  if (!between && gap <= 2.0 * std::max(sampling(a.points), sampling(b.points))) return m;
  return std::nullopt;
}

qv_json::Value which_schema() {
  return qva_model::enum_schema_of("Which arches the command works on.",
                                   {{"all", "Every arch that has a scan and labels."},
                                    {"upper", "The upper arch only."},
                                    {"lower", "The lower arch only."}},
                                   false);
}

std::vector<Arch> arches(Which w) {
  switch (w) {
    case Which::All: return {Arch::Lower, Arch::Upper};
    case Which::Upper: return {Arch::Upper};
    case Which::Lower: return {Arch::Lower};
  }
  return {};
}

ToothGeom ToothGeom::transformed(const Mat4& m) const {
  ToothGeom g = *this;
  for (Vec3& p : g.margin_points) p = map_point(m, p);
  for (Vec3* p : {&g.centroid, &g.reference, &g.tip, &g.margin_mean, &g.cej, &g.crest, &g.apex, &g.cres,
                  &g.contact_m, &g.contact_d})
    *p = map_point(m, *p);
  for (Vec3* d : {&g.e_md, &g.e_bl, &g.e_ax, &g.mesial_dir, &g.out_dir}) *d = map_dir(m, *d);
  return g;
}

qva_model::ToothMeasures measures_of(const ToothGeom& g) {
  qva_model::ToothMeasures m;
  m.centroid = g.centroid;
  m.reference = g.reference;
  m.width_md = g.width_md;
  m.width_bl = g.width_bl;
  m.height = g.height;
  m.tip = g.tip;
  m.cej = g.cej;
  m.crest = g.crest;
  m.apex = g.apex;
  m.contact_m = g.contact_m;
  m.contact_d = g.contact_d;
  m.rot_dev_deg = g.rot_dev_deg;
  m.axis_tilt_deg = g.axis_tilt_deg;
  m.md_sign = g.md_sign;
  return m;
}

std::string TeethError::message() const {
  return kind == Kind::NoTeeth ? "the scan has no tooth separated from the gum" : text;
}

Params Params::defaults() {
  Params p;
  p.margin_to_crest_mm = evidence::param_f64("margin_to_crest").value_or(2.73);
  p.cres_ratio = evidence::param_f64("cres_ratio").value_or(0.42);
  return p;
}

inline auto json_record(qv_json::Tag<Params>) {
  using namespace qv_json;
  const Params d = Params::defaults();
  return record<Params>("Params", field_or("arch", &Params::arch, Which::All),
                        field_or("margin_to_crest_mm", &Params::margin_to_crest_mm, d.margin_to_crest_mm),
                        field_or("cres_ratio", &Params::cres_ratio, d.cres_ratio),
                        field_or("max_tilt_deg", &Params::max_tilt_deg, 35.0));
}

qv_json::Result<Params> read_params(const qv_json::Value& v) {
  if (auto e = qva_algo::detail::check_fields(v, {"arch", "margin_to_crest_mm", "cres_ratio", "max_tilt_deg"}))
    return std::unexpected(*e);
  return qv_json::read<Params>(v);
}

qv_json::Value params_schema() {
  const Params d = Params::defaults();
  qv_json::Value props = {
      {"arch", {{"$ref", "#/$defs/Which"}, {"description", "Arches to work on."}, {"default", "all"}}},
      {"margin_to_crest_mm",
       {{"type", "number"},
        {"format", "double"},
        {"description", "Distance from the gingival margin to the alveolar crest (mm)."},
        {"default", d.margin_to_crest_mm}}},
      {"cres_ratio",
       {{"type", "number"},
        {"format", "double"},
        {"description",
         "Centre of resistance as a fraction of the alveolar height, measured from the crest towards the apex."},
        {"default", d.cres_ratio}}},
      {"max_tilt_deg",
       {{"type", "number"},
        {"format", "double"},
        {"description",
         "Largest tilt of the long axis from the vertical (degrees); the\neffective limit is smaller for canines and "
         "posterior teeth."},
        {"default", 35.0}}},
  };
  return {{"$schema", qva_algo::detail::kSchemaDraft},
          {"title", "Params"},
          {"description", "Parameters of the teeth stage."},
          {"type", "object"},
          {"additionalProperties", false},
          {"properties", props},
          {"$defs", {{"Which", which_schema()}}}};
}

BoundaryMap boundary_vertices(std::span<const qv_mesh::Face> faces, std::span<const uint16_t> labels) {
  std::map<std::pair<uint16_t, uint16_t>, std::set<uint32_t>> sets;
  for (const auto& f : faces) {
    const uint32_t e[3][2] = {{f[0], f[1]}, {f[1], f[2]}, {f[2], f[0]}};
    for (const auto& ab : e) {
      const uint16_t la = labels[ab[0]], lb = labels[ab[1]];
      if (la == lb) continue;
      sets[{la, lb}].insert(ab[0]);
      sets[{lb, la}].insert(ab[1]);
    }
  }
  BoundaryMap out;
  for (auto& [k, s] : sets) out.emplace(k, std::vector<uint32_t>(s.begin(), s.end()));
  return out;
}

std::expected<Output, TeethError> run(const LabelledArch& in, const Params& params) {
  const size_t nv = in.points.size();
  if (in.labels.size() != nv)
    return std::unexpected(TeethError{TeethError::Kind::Invalid,
                                      std::to_string(in.labels.size()) + " labels for " + std::to_string(nv) +
                                          " vertices"});
  for (const auto& f : in.faces)
    if (f[0] >= nv || f[1] >= nv || f[2] >= nv)
      return std::unexpected(TeethError{TeethError::Kind::Invalid, "a triangle refers to a missing vertex"});

  const BoundaryMap bmap = boundary_vertices(in.faces, in.labels);
  std::set<uint16_t> distinct;
  for (uint16_t l : in.labels)
    if (l != 0) distinct.insert(l);
  std::vector<Fdi> present;
  for (uint16_t l : distinct)
    if (l <= 255)
      if (auto f = Fdi::try_from(static_cast<uint8_t>(l))) present.push_back(*f);
  const std::vector<Fdi> seq = anatomy::arch_sequence(present, in.arch);
  if (seq.empty()) return std::unexpected(TeethError{});

  std::map<uint16_t, std::vector<uint32_t>> tris, verts;
  for (uint32_t i = 0; i < in.faces.size(); ++i) {
    const auto& f = in.faces[i];
    const uint16_t l = in.labels[f[0]];
    if (l != 0 && in.labels[f[1]] == l && in.labels[f[2]] == l) tris[l].push_back(i);
  }
  for (uint32_t i = 0; i < nv; ++i)
    if (in.labels[i] != 0) verts[in.labels[i]].push_back(i);

  std::vector<Vec3> centres;
  for (Fdi f : seq) {
    const uint16_t l = f.get();
    const auto& tl = tris[l];
    if (!tl.empty()) {
      Vec3 sum{0, 0, 0};
      double area = 0.0;
      for (uint32_t ti : tl) {
        const auto& fc = in.faces[ti];
        const Vec3 &a = in.points[fc[0]], &b = in.points[fc[1]], &c = in.points[fc[2]];
        const double A = 0.5 * norm(cross(sub(b, a), sub(c, a)));
        sum = add(sum, scale(add(add(a, b), c), A / 3.0));
        area += A;
      }
      centres.push_back(scale(sum, 1.0 / std::max(area, 1e-12)));
    } else {
      std::vector<Vec3> pts;
      for (uint32_t v : verts[l]) pts.push_back(in.points[v]);
      centres.push_back(mean_of(pts));
    }
  }

  Arc arc;
  if (seq.size() >= 3) {
    std::vector<Vec2> xy;
    for (const Vec3& c : centres) xy.push_back({c[0], c[1]});
    std::tie(arc.a, arc.b, arc.c) = archform::fit_quartic(xy);
  }
  double right_sum = 0.0;
  size_t right_n = 0;
  for (size_t i = 0; i < seq.size(); ++i)
    if (anatomy::is_right(seq[i])) {
      right_sum += centres[i][0];
      ++right_n;
    }
  const double right_mean = right_n ? right_sum / static_cast<double>(right_n) : 0.0;
  const double right_sign = (right_n == 0 || right_mean == 0.0) ? 1.0 : (right_mean > 0.0 ? 1.0 : -1.0);

  Output out;
  out.order = seq;
  std::map<Fdi, Vec3> md_from;
  for (size_t i = 0; i < seq.size(); ++i) {
    const uint16_t l = seq[i].get();
    const ToothInput t{l, seq[i], centres[i], anatomy::is_right(seq[i]) ? -right_sign : right_sign};
    out.teeth.emplace(seq[i], tooth_geometry(in, params, bmap, tris[l], verts[l], seq, arc, t, md_from[seq[i]]));
  }
  contact_widths(in, bmap, verts, md_from, out);
  return out;
}

}  // namespace qva_algo::teeth

namespace qv_json {

void Codec<qva_algo::teeth::ToothGeom>::write(Sink& s, const qva_algo::teeth::ToothGeom& g) {
  auto vec = [&](std::string_view k, const qva_algo::Vec3& v) {
    s.key(k, KeyKind::Field);
    qv_json::write(s, v);
  };
  auto num = [&](std::string_view k, double v) {
    s.key(k, KeyKind::Field);
    s.number(v);
  };
  s.begin_object();
  s.key("fdi", KeyKind::Field);
  qv_json::write(s, g.fdi);
  s.key("vertex_count", KeyKind::Field);
  s.uinteger(g.vertex_count);
  s.key("face_count", KeyKind::Field);
  s.uinteger(g.face_count);
  vec("centroid", g.centroid);
  vec("e_md", g.e_md);
  vec("e_bl", g.e_bl);
  vec("e_ax", g.e_ax);
  s.key("md_sign", KeyKind::Field);
  s.integer(g.md_sign);
  vec("reference", g.reference);
  num("width_md", g.width_md);
  num("width_bl", g.width_bl);
  num("height", g.height);
  num("occ_z", g.occ_z);
  vec("tip", g.tip);
  vec("margin_mean", g.margin_mean);
  vec("cej", g.cej);
  vec("crest", g.crest);
  vec("apex", g.apex);
  vec("cres", g.cres);
  vec("contact_m", g.contact_m);
  vec("contact_d", g.contact_d);
  num("rot_dev_deg", g.rot_dev_deg);
  num("zen_b", g.zen_b);
  num("zen_l", g.zen_l);
  vec("mesial_dir", g.mesial_dir);
  vec("out_dir", g.out_dir);
  num("axis_tilt_deg", g.axis_tilt_deg);
  num("top_elong", g.top_elong);
  num("top_spread", g.top_spread);
  s.end_object();
}

}  // namespace qv_json
