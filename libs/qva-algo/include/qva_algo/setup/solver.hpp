#pragma once
// The setup solver: the teeth of one arch placed along a candidate arch
// line as a one-dimensional chain, with IPR, tolerated contacts and
// derotation in the widths; its target poses; and the preparation and
// evaluation that come before it.
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_case/pose.hpp"
#include "qva_algo/setup/line.hpp"
#include "qva_algo/setup/params.hpp"
#include "qva_algo/setup/records.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::setup {

using qv_case::Fdi;
using qv_case::Mat4;  // column-major
using Points = std::vector<Vec3>;
using PointMap = std::map<Fdi, Points>;

// --- preparation and evaluation ----------------------------------------------

struct PreparedSetup {
  std::optional<PointMap> rest_crowns;
  std::map<Fdi, Tooth> teeth;
  PointMap cusps;
  std::map<Fdi, Mat4> locked;
};

PreparedSetup prepare(const std::map<Fdi, Tooth>& teeth, const PointMap& cusps, const std::optional<PointMap>& rest,
                      const std::map<Fdi, Mat4>& locked);

struct Evaluated {
  double off_mm = 0.0, rot_deg = 0.0;
  bool off_exceeded = false, rot_exceeded = false;
};
std::vector<Evaluated> evaluate(std::span<const Fdi> order, std::span<const Vec3> line, std::span<const Points> cusps,
                                std::span<const Tooth> teeth, const Config& config,
                                std::span<const Vec3> turn_line = {});
std::optional<double> midline_s(std::span<const Fdi> order, std::span<const Vec3> centres, std::span<const Vec3> line,
                                std::span<const double> arc);
Points base_line(const std::map<Fdi, Tooth>& teeth, std::span<const Fdi> order, const PointMap& cusps,
                 double line_sigma_mm, const std::optional<PointMap>& rest, const std::map<Fdi, Mat4>& locked);

// The line teeth are turned to. Cusps stand at different depths per tooth
// type (premolar tips well buccal of the crown's middle, incisal edges and
// canine tips near it), so a line through them steps at the canine and
// bends at every malposed neighbour. Each tooth's point is its cusp mean
// moved buccolingually to the middle of its crown's upper half (5th to 95th
// percentile), and a fifth-degree fit through them is stiff enough that
// neighbours pushed in and out do not bend it. Empty when it cannot be fitted
// (too few teeth, an arch that folds back): teeth then turn to the placing
// line. `crowns` are the rest crowns; `interior` a point inside the arch.
Points turn_line(std::span<const Fdi> order, std::span<const Tooth> teeth, std::span<const Vec3> centres,
                 const std::optional<PointMap>& crowns, const Vec2& interior);

// The x-y mesio-distal direction of a tooth: md_sign · e_md, or the first
// to last cusp direction when the edge was not fitted and they lie 1.5 mm
// or more apart.
Vec2 md_direction(const Tooth& t, std::span<const Vec3> cusps);

// --- solver ---------------------------------------------------------------------

struct Measure {
  std::vector<double> arc, station, offset, cusp_offset, width_before, width_after;
};

struct Solved {
  std::vector<double> arc, station, offset, cusp_offset, width_before, width_after;
  std::vector<double> positions;
  std::vector<line::Crowded> crowded;
  std::vector<double> gaps, ipr, derotation;
  double residual_mm = 0.0;
  double open_space_mm = 0.0;
};

struct Solver {
  bool split_midline = false;
  size_t midline_contact = 0;
  std::vector<Fdi> order;
  std::vector<Tooth> teeth;
  std::vector<Points> cusps;
  Points centres;
  std::vector<bool> held, alignable, move_onto_line, derotate;
  std::vector<double> weights;
  std::vector<bool> gap_kept;
  Points line;
  // What teeth are turned to; empty: the placing line. `turn_arc` is its
  // arc length, kept beside it because the solve measures many times.
  Points turn_line;
  std::vector<double> turn_arc;
  std::vector<Vec2> normals;
  std::vector<double> expansion_limit, advance_factor;
  std::vector<std::optional<std::vector<Vec2>>> profiles;
  std::vector<double> clearance_offsets;
  std::vector<bool> closed;
  std::vector<double> initial_offsets;
  std::vector<double> derotation;
  const Config* config = nullptr;
  size_t count = 0;
  Vec2 centre{};

  Measure measure(std::span<const Vec3> line, const std::vector<double>* fractions, bool as_is) const;
  Solved solve(std::span<const Vec3> line, std::span<const double> ipr, std::span<const double> extra_space,
               const std::vector<double>* fractions = nullptr) const;
  line::Chain chain(std::span<const double> x0, std::span<const double> weights) const;
  std::vector<size_t> contacts(const line::Crowded& run, bool spans_midline) const;
  Points line_of(double e, double a) const;
  std::map<Fdi, Mat4> targets(const Solved& s, std::span<const Vec3> line, std::map<Fdi, double>& rotation_left) const;
};

double ipr_cap(Fdi a, Fdi b, const Config& config);
Vec3 mean(std::span<const Vec3> points);
Vec3 apply(const Mat4& m, const Vec3& p);
double plan_angle(const Vec2& a, const Vec2& b);

// --- target poses -----------------------------------------------------------------

std::array<double, 3> plane(std::span<const Vec3> points);
// `kept`, when given, names the contacts whose present overlap the solver
// keeps; at the others an overlap beyond `tol` is resolved, so it does not
// deepen the expectation. `touching`, when given, names the contacts whose
// crowns touch on the scan: there the present clearance, gap or overlap, is
// the contact itself and the expectation.
std::vector<double> overlaps_3d(std::span<const Fdi> order, const std::vector<bool>& check, const PointMap& crowns,
                                const std::map<Fdi, Mat4>& poses, std::span<const double> allowed, double tol,
                                const std::vector<bool>* gaps_too, const std::vector<bool>* kept = nullptr,
                                const std::vector<bool>* touching = nullptr);

}  // namespace qva_algo::setup
