/*
 * Computes how two arches wearing aligners close on each other and which occlusal thickness to
 * use. bite() validates the settings, builds a height base per arch once, and closes the bare
 * surfaces as a reference. Its trial step then rebuilds both surfaces for one thickness and closes
 * or equilibrates them, with the lower arch fixed and the upper moving. Depending on the mode the
 * thickness is set directly or searched with repeated trials, and openings are measured against
 * the bare reference. make_report() turns the final result into rounded figures and an Italian
 * summary, while contact_points() and shapes() read the finished Bite.
 */
#include "qva_algo/aligner_bite/occlusal/bite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include "qv_base/numtext.hpp"
#include "qva_algo/evidence.hpp"
#include "common.hpp"

namespace qva_algo::aligner_bite::occlusal {

namespace {

using detail::round2;
// The inner call matches the double overload exactly, so this does not call itself.
std::optional<double> round2(std::optional<double> v) {
  if (!v) return v;
  return round2(*v);
}
using detail::nan_min;
Label position(Label l) { return ((l % 10) + 10) % 10; }
// Positions 1 to 3 in either arch, whereas is_front() can also accept position 4.
bool anterior_position(Label l) {
  const Label p = position(l);
  return p >= 1 && p <= 3;
}
double contact_tolerance() { return evidence::param_f64("contact_map_contact").value_or(0.1); }

// Covers the finite extent of the points plus a margin, with the origin snapped down to a multiple
// of the 0.25 cell. A lowest x of 10.0 and a margin of 3.6 give 6.4, which snaps to 6.25.
Grid arch_grid(const ArchSamples& s, const ShapingParams& p) {
  Vec2 lo{kInf, kInf}, hi{-kInf, -kInf};
  for (const Vec3& q : s.occlusal_points)
    for (int k = 0; k < 2; ++k) {
      if (std::isnan(q[size_t(k)])) continue;
      lo[size_t(k)] = std::min(lo[size_t(k)], q[size_t(k)]);
      hi[size_t(k)] = std::max(hi[size_t(k)], q[size_t(k)]);
    }
  // Without a finite point the grid is one cell at the origin.
  for (int k = 0; k < 2; ++k)
    if (!std::isfinite(lo[size_t(k)]) || !std::isfinite(hi[size_t(k)])) lo[size_t(k)] = hi[size_t(k)] = 0.0;
  const double m = 3.0 + p.clearance_mm + p.shell_thickness_mm;
  Vec2 origin{std::floor((lo[0] - m) * 4.0) * 0.25, std::floor((lo[1] - m) * 4.0) * 0.25};
  Grid g;
  g.origin = origin;
  g.cell = 0.25;
  auto n = [](double d) {
    const size_t k = ceil_count(d * 4.0);
    // Adding one to a saturated count would wrap it to zero and slip past the size limit in
    // bite().
    return k == std::numeric_limits<size_t>::max() ? k : k + 1;
  };
  g.nx = n(hi[0] + m - origin[0]);
  g.ny = n(hi[1] + m - origin[1]);
  return g;
}

// Written as a positive range test so that NaN, which fails both comparisons, is reported as an
// error. Both bounds are allowed.
std::optional<ShapingError> check(const char* name, double v, double lo, double hi) {
  if (v >= lo && v <= hi) return std::nullopt;
  return ShapingError{fmt::format("{} must be between {} and {} mm, got {}", name, qv_base::num_plain(lo),
                                  qv_base::num_plain(hi), qv_base::num_plain(v))};
}

std::optional<ShapingError> finite(const char* name, double v) {
  if (std::isfinite(v)) return std::nullopt;
  return ShapingError{fmt::format("{} must be finite, got {}", name, qv_base::num_plain(v))};
}

// Outcome for one thickness. equilibration is filled only when the settings ask for it; closing is
// the pose to read in both cases.
struct Trial {
  double t = 0.0;
  Surface lower, upper;
  std::optional<Equilibration> equilibration;
  std::optional<Closing> closing;
};

}  // namespace

// The error returned is the first one in list order, even if several settings are out of range.
std::optional<ShapingError> check_params(const ShapingParams& P) {
  const qva_model::OcclusalSettings& O = P.occlusal;
  // Stencils, margins and dilation discs grow with these three lengths.
  for (auto e : {check("clearance_mm", P.clearance_mm, 0.0, 5.0),
                 check("shell_thickness_mm", P.shell_thickness_mm, 0.0, 5.0),
                 check("closing_radius_mm", P.closing_radius_mm, 0.0, 5.0), finite("thickness_mm", O.thickness_mm),
                 finite("min_thickness_mm", O.min_thickness_mm), finite("opening_target_mm", O.opening_target_mm),
                 finite("hinge_posterior_mm", O.hinge_posterior_mm), finite("hinge_height_mm", O.hinge_height_mm),
                 finite("equilibrate_max_mm", O.equilibrate_max_mm)})
    if (e) return e;
  return std::nullopt;
}

// Works without a closing or an equilibration: the matching fields then keep their defaults and
// bilateral is false.
Report make_report(std::array<uint32_t, 2> stages, double thickness, qva_model::OcclusalMode mode,
                   qva_model::BiteClosing closing_kind, const std::optional<Closing>& closing,
                   const std::optional<Equilibration>& equilibration, std::optional<double> molar_opening,
                   std::optional<double> incisor_opening) {
  Report r;
  r.stages = stages;
  r.occlusal_thickness_mm = round2(thickness);
  r.thickness_mode = mode == qva_model::OcclusalMode::Auto     ? "AUTO"
                     : mode == qva_model::OcclusalMode::Manual ? "MANUAL"
                                                               : "SAME";
  r.closing = closing_kind == qva_model::BiteClosing::Hinge ? "HINGE" : "VERTICAL";
  if (closing) {
    r.side_gap_mm = {round2(closing->right_gap), round2(closing->left_gap)};
    r.contacts_right = closing->sides.right;
    r.contacts_left = closing->sides.left;
  }
  r.bilateral = !r.contacts_right.empty() && !r.contacts_left.empty();
  // Upper labels, 10 to 29, count as anterior up to position 3, all others up to position 4. So 14
  // is left out and 34 is listed.
  for (const auto* list : {&r.contacts_right, &r.contacts_left})
    for (Label a : *list)
      if (is_front(a, a >= 10 && a <= 29)) r.anterior_contacts.push_back(a);
  std::sort(r.anterior_contacts.begin(), r.anterior_contacts.end());
  r.molar_opening_mm = round2(molar_opening);
  r.incisor_opening_mm = round2(incisor_opening);
  if (equilibration) {
    EquilibrationReport e;
    e.done = equilibration->done;
    e.stop = equilibration->stop;
    auto largest = [](const Raster<double>& g) {
      double m = 0.0;
      for (double v : g.values)
        if (v > m) m = v;
      return round2(m);
    };
    e.max_grind_mm = {largest(equilibration->fixed_grind), largest(equilibration->moving_grind)};
    if (equilibration->initial) {
      e.before_right = equilibration->initial->sides.right;
      e.before_left = equilibration->initial->sides.left;
    }
    r.equilibration = std::move(e);
  }
  std::vector<std::string> parts;
  parts.push_back(fmt::format("Spessore occlusale {:.2f} mm", r.occlusal_thickness_mm));
  // The text formats the unrounded openings itself, and needs both to be known.
  if (molar_opening && incisor_opening)
    parts.push_back(fmt::format("morso aperto dagli allineatori di {:.1f} mm ai molari e {:.1f} mm agli incisivi",
                                *molar_opening, *incisor_opening));
  // With contacts only on the right, the left side is named with its gap. With none at all, the
  // right side is the one named.
  if (!r.bilateral) {
    const bool right = !r.contacts_right.empty();
    const std::optional<double> gap =
        closing ? (right ? closing->left_gap : closing->right_gap) : std::optional<double>{};
    parts.push_back(fmt::format("nessun contatto sul lato {}{}", right ? "sinistro" : "destro",
                                gap ? fmt::format(" (a {:.2f} mm)", *gap) : std::string()));
  }
  if (!r.anterior_contacts.empty())
    parts.push_back(fmt::format("contatto tra gli allineatori anteriori ({})", fmt::join(r.anterior_contacts, ", ")));
  if (r.equilibration) {
    if (r.equilibration->done) {
      parts.push_back("equilibratura riuscita");
    } else {
      // These codes must stay equal to the stop strings set in equilibrate(); an unknown one
      // prints an empty reason.
      const std::string& s = r.equilibration->stop;
      const char* why = s == "passi"       ? "chiusura massima raggiunta"
                        : s == "anteriori" ? "toccano gli anteriori"
                        : s == "spessore"  ? "spessore minimo o molatura massima raggiunti"
                                           : "";
      parts.push_back(fmt::format("equilibratura non completa ({})", why));
    }
  }
  r.text = fmt::format("{}", fmt::join(parts, "; "));
  return r;
}

// The lower arch's frame is the common one, and relation carries the upper arch into it. An arch
// without cells is a success with no bite, decided before the settings are even checked; only
// invalid settings, a non-finite relation or an oversized grid are errors.
std::expected<std::optional<Bite>, ShapingError> bite(const ArchSamples& L, const ArchSamples& U,
                                                      const Mat4& relation, const ShapingParams& P,
                                                      std::array<uint32_t, 2> stages) {
  if (L.cells.empty() || U.cells.empty()) return std::optional<Bite>{};
  const qva_model::OcclusalSettings& O = P.occlusal;
  if (auto e = check_params(P)) return std::unexpected(*e);
  for (const Mat4::value_type v : relation)
    if (!std::isfinite(v)) return std::unexpected(ShapingError{"the relation between the arches is not finite"});
  const double t_max = P.shell_thickness_mm;
  // Keeps t_min at or below t_max, and equal to it when no minimum is set, so the search below
  // never runs upside down.
  const double t_min = nan_min(O.min_thickness_mm, t_max);
  const Grid lower_grid = arch_grid(L, P), upper_grid = arch_grid(U, P);
  // Must come before the height maps, which are built on these grids.
  for (const auto& [g, name] : {std::pair{&lower_grid, "lower"}, std::pair{&upper_grid, "upper"}})
    if (g->cells() > kMaxCells)
      return std::unexpected(ShapingError{fmt::format("the occlusal grid of the {} arch would have {} cells, more than {}",
                                                      name, g->nx * g->ny, kMaxCells)});

  // The bases do not depend on the trial thickness, so they are built once and reused by each
  // trial.
  const HeightMap lh = heights(L.occlusal_points, L.occlusal_labels, lower_grid, P.closing_radius_mm);
  const Base lower_base =
      base_from_heights(lh.heights, lh.labels, L.covered, P.clearance_mm, t_max, t_min, lower_grid);
  const HeightMap uh = heights(U.occlusal_points, U.occlusal_labels, upper_grid, P.closing_radius_mm);
  const Base upper_base =
      base_from_heights(uh.heights, uh.labels, U.covered, P.clearance_mm, t_max, t_min, upper_grid);

  // Fallback when no tooth group has enough points: the lower cell farthest along y for the
  // incisors, the nearest for the molars. Safe to index because empty arches returned earlier.
  auto extreme = [&](bool largest) {
    size_t best = 0;
    for (size_t i = 1; i < L.cells.size(); ++i)
      if (largest ? L.cells[i][1] > L.cells[best][1] : L.cells[i][1] < L.cells[best][1]) best = i;
    return L.cells[best];
  };
  const Vec3 incisal = point_of(L.cells, L.cell_labels, {{{31, 41}, {32, 42}, {33, 43}}}).value_or(extreme(true));
  const Vec3 molar = point_of(L.cells, L.cell_labels, {{{36, 46}, {37, 47}, {35, 45}}}).value_or(extreme(false));
  const bool vertical = O.closing == qva_model::BiteClosing::Vertical;
  std::optional<Vec3> hinge;
  // x stays 0 because pose() reads only y and z. An incisal point at y = 30, z = 5 with settings
  // of 80 and 40 puts the axis at y = -50, z = 45.
  if (!vertical) hinge = Vec3{0.0, incisal[1] - O.hinge_posterior_mm, incisal[2] + O.hinge_height_mm};

  const Surface lower_bare = bare_surface(lower_base), upper_bare = bare_surface(upper_base);
  Raster<bool> mask = overlap_mask(lower_bare, upper_bare, relation, 0.25, P.clearance_mm + t_max + 0.5);
  {
    const size_t n =
        std::min({mask.values.size(), upper_base.outer_labels.values.size(), upper_base.labels.values.size()});
    // Anterior cells leave the raster contact search if either label map marks them so; front
    // teeth are handled through Front instead.
    for (size_t k = 0; k < n; ++k) {
      if (anterior_position(upper_base.labels.values[k]))
        mask.values[k] = false;
      else if (mask.values[k])
        mask.values[k] = !anterior_position(upper_base.outer_labels.values[k]);
    }
  }
  // Bare front teeth: with no covered labels every allowance is zero, and the scale of 1 leaves
  // heights as they are.
  const Front ref_front = front_of(L.cells, L.cell_labels, U.cells, U.cell_labels, relation, {}, {}, 0.0, 1.0,
                                   L.cells.size(), U.cells.size());
  // Baseline for opening(). The tolerance given here affects its contact lists, not its amount.
  const std::optional<Closing> reference =
      closing(lower_bare, upper_bare, relation, vertical, hinge, 0.1, &mask, &ref_front);
  const double tolerance = contact_tolerance();

  // Cells first, ramp points after them: front_of() tells the two apart by comparing the index
  // with the cell count.
  std::vector<Vec3> lower_front_pts = L.cells, upper_front_pts = U.cells;
  lower_front_pts.insert(lower_front_pts.end(), L.ramp_points.begin(), L.ramp_points.end());
  upper_front_pts.insert(upper_front_pts.end(), U.ramp_points.begin(), U.ramp_points.end());
  std::vector<Label> lower_front_labels = L.cell_labels, upper_front_labels = U.cell_labels;
  // Forces one label per cell, so the ramp labels appended next line up with the ramp points. A
  // padded label 0 is never a front tooth.
  lower_front_labels.resize(L.cells.size(), 0);
  upper_front_labels.resize(U.cells.size(), 0);
  lower_front_labels.insert(lower_front_labels.end(), L.ramp_labels.begin(), L.ramp_labels.end());
  upper_front_labels.insert(upper_front_labels.end(), U.ramp_labels.begin(), U.ramp_labels.end());

  // Runs the whole closing for one thickness, so the searches below pay for every call.
  auto trial = [&](double t) {
    Trial tr;
    tr.t = t;
    tr.lower = with_ramps(with_occlusal(lower_base, t), L.ramp_points, L.ramp_labels);
    tr.upper = with_ramps(with_occlusal(upper_base, t), U.ramp_points, U.ramp_labels);
    const double offset = P.clearance_mm + t_max;
    // Thinner trials get a larger scale: with clearance 0.05, t_max 0.75 and t = 0.35 it is 0.8 /
    // 0.4 = 2. The floor of 0.001 prevents division by zero.
    const double scale = offset / std::max(P.clearance_mm + nan_min(t, t_max), 0.001);
    const Front front = front_of(lower_front_pts, lower_front_labels, upper_front_pts, upper_front_labels, relation,
                                 L.covered, U.covered, offset, scale, L.cells.size(), U.cells.size());
    if (O.equilibrate) {
      tr.equilibration = equilibrate(tr.lower, tr.upper, relation, vertical, hinge, tolerance,
                                     O.equilibrate_teeth_per_side, O.equilibrate_max_mm, &mask, &front);
      tr.closing = tr.equilibration->closing;
    } else {
      tr.closing = closing(tr.lower, tr.upper, relation, vertical, hinge, tolerance, &mask, &front);
    }
    return tr;
  };
  // Opening caused by the aligners alone: the rise at q in this closing minus the rise in the bare
  // reference. Empty if either one found no contact.
  auto opening = [&](const std::optional<Closing>& c, const Vec3& q) -> std::optional<double> {
    if (!c || !reference) return std::nullopt;
    return opening_at(q, vertical, c->amount, hinge) - opening_at(q, vertical, reference->amount, hinge);
  };

  double t = t_max;
  const double target = O.opening_target_mm;
  switch (O.mode) {
    case qva_model::OcclusalMode::Same:
      t = t_max;
      break;
    case qva_model::OcclusalMode::Manual:
      t = nan_min(O.thickness_mm, t_max);
      break;
    case qva_model::OcclusalMode::Auto:
      // Measures both extremes and interpolates. If a closing is missing or the range is empty, t
      // stays at t_max.
      if (!O.equilibrate) {
        const std::optional<double> o_max = opening(trial(t_max).closing, molar);
        const std::optional<double> o_min = opening(trial(t_min).closing, molar);
        if (o_max && o_min && t_min < t_max) {
          const double t1 = solve_thickness(*o_max, *o_min, t_max, t_min, target);
          t = t1;
          // At either end the opening has been measured already, so only an inner value is tried
          // and corrected.
          if (t_min < t1 && t1 < t_max) {
            const std::optional<double> o1 = opening(trial(t1).closing, molar);
            // One correction, assuming opening grows with thickness. With 1.0 at 0.4 and 3.0 at
            // 0.8, a target of 2.0 first gives 0.6; if that measures 1.6, interpolating between
            // 0.6 and 0.8 gives about 0.657.
            if (o1 && std::fabs(*o1 - target) > 0.05)
              t = *o1 < target ? solve_thickness(*o_max, *o1, t_max, t1, target)
                               : solve_thickness(*o1, *o_min, t1, t_min, target);
          }
        }
      } else {
        std::vector<double> cands;
        // Steps of 0.1 from t_max, with t_min added: 0.75 and 0.5 give 0.75, 0.65, 0.55, 0.5.
        // Rounding to four decimals makes near-equal values identical, so that unique can merge
        // them.
        for (double v = t_max; v >= t_min - 1e-9; v += -0.1) cands.push_back(std::nearbyint(v * 10000.0) / 10000.0);
        cands.push_back(std::nearbyint(t_min * 10000.0) / 10000.0);
        std::sort(cands.begin(), cands.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
        cands.erase(std::unique(cands.begin(), cands.end()), cands.end());
        std::reverse(cands.begin(), cands.end());
        struct Outcome {
          double t;
          bool done;
          double opening;
        };
        std::vector<Outcome> outcomes;
        for (double c : cands) {
          const Trial tr = trial(c);
          // An unknown opening counts as infinite, so it can never meet the target.
          outcomes.push_back({c, tr.equilibration && tr.equilibration->done, opening(tr.closing, molar).value_or(kInf)});
        }
        std::optional<double> chosen;
        for (const Outcome& o : outcomes)
          if (o.done && o.opening <= target) {
            chosen = o.t;
            break;  // candidates run thickest first
          }
        // Nothing equilibrated within the target, so take the smallest opening, from the
        // equilibrated candidates if there are some. Openings are compared in thousandths, and a
        // tie keeps the earlier, thicker one: 1.2341 and 1.2339 both become 1234.
        if (!chosen) {
          const bool any_done = std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.done; });
          const Outcome* best = nullptr;
          for (const Outcome& o : outcomes) {
            if (any_done && !o.done) continue;
            const double key = std::nearbyint(o.opening * 1000.0);
            if (!best || std::strong_order(key, std::nearbyint(best->opening * 1000.0)) < 0) best = &o;
          }
          chosen = best ? best->t : t_max;
        }
        t = *chosen;
      }
      break;
  }

  // Search trials are discarded, so the chosen thickness is run again. Openings and report must be
  // read before its members are moved into the Bite.
  Trial final_trial = trial(t);
  Bite b;
  b.incisor_opening = opening(final_trial.closing, incisal);
  b.molar_opening = opening(final_trial.closing, molar);
  {
    // Also counts the anterior cells cleared from the mask above.
    const size_t n = std::min(mask.values.size(), upper_base.heights.values.size());
    for (size_t k = 0; k < n; ++k)
      if (std::isfinite(upper_base.heights.values[k]) && !mask.values[k]) ++b.outside_cells;
  }
  b.report = make_report(stages, t, O.mode, O.closing, final_trial.closing, final_trial.equilibration,
                         b.molar_opening, b.incisor_opening);
  b.hinge_axis = hinge;
  b.final_closing = std::move(final_trial.closing);
  b.equilibration = std::move(final_trial.equilibration);
  b.reference_closing = reference;
  b.surfaces = {std::move(final_trial.lower), std::move(final_trial.upper)};
  b.thickness = t;
  b.incisal_point = incisal;
  b.molar_point = molar;
  b.relation = relation;
  b.closing_kind = O.closing;
  return std::optional<Bite>(std::move(b));
}

// Uses the posed raster points only, not the front ones. Overlapping points have negative gaps and
// are included, as are ground points, whose gap is zero.
ContactPoints contact_points(const Bite& b) {
  ContactPoints out;
  if (!b.final_closing) return out;
  const double tol = contact_tolerance();
  const Closing& c = *b.final_closing;
  for (size_t k = 0; k < c.posed.size() && k < c.gaps.size(); ++k)
    if (std::isfinite(c.gaps[k]) && c.gaps[k] <= tol) {
      out.points.push_back(c.posed[k]);
      out.gaps.push_back(c.gaps[k]);
    }
  return out;
}

// True when the occlusal surface differs from a plain shell, either by being thinner or by
// grinding deeper than 1e-4. The lower arch reads fixed_grind because bite() passes it as the
// fixed surface.
bool shapes(const Bite& b, bool lower, const ShapingParams& p) {
  if (b.thickness < p.shell_thickness_mm - 1e-6) return true;
  if (!b.equilibration) return false;
  const Raster<double>& g = lower ? b.equilibration->fixed_grind : b.equilibration->moving_grind;
  return std::any_of(g.values.begin(), g.values.end(), [](double v) { return v > 1e-4; });
}

}  // namespace qva_algo::aligner_bite::occlusal
