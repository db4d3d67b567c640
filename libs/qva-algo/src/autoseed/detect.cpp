/*
 * Decides whether a scan shows an upper or a lower arch by trying cues in a fixed order and
 * stopping at the first that settles it. A telling file name ends the search before the mesh is
 * looked at. Otherwise detect_arch measures the occlusal direction, the palate coverage and the
 * side of the molar cusps, and hands them to decide_arch. The two proposal costs go in as a
 * callback, because they need two searches and are wanted only when the measured cues stay weak.
 * The remaining functions carry the result to and from JSON and describe its schema.
 */
#include "qva_algo/autoseed/detect.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "../strict.hpp"
#include "qv_case/names.hpp"
#include "qva_algo/autoseed/arch_data.hpp"
#include "qva_algo/autoseed/arch_frame.hpp"
#include "qva_algo/autoseed/numpy.hpp"
#include "qva_algo/autoseed/search.hpp"
#include "../limits.hpp"

namespace qva_algo::autoseed {

namespace {

using qva_algo::detail::kInf;
// Cells of the palate window; the window is a few hundred cells on a real
// arch, so this only stops a hostile scan from sizing the grid.
constexpr double kMaxPalateCells = double(size_t{1} << 22);

// Number of values numpy.arange gives, without building them.
double arange_count(double start, double stop) {
  // With a step of 1, arange gives ceil(stop - start) values: 0.2 to 3.1 gives ceil(2.9) = 3. The
  // count stays a double so that a huge range can be compared with the limit before it is turned
  // into a size.
  const double n = std::ceil(stop - start);
  return n > 0.0 ? n : 0.0;
}

// A failed proposal is turned into an infinite cost, so the arch that could be fitted wins the
// comparison in decide_arch.
double cost_as(Arch arch, const ArchData& data) {
  auto r = propose_in(arch, SearchOptions{}, data.arch_to_case, data.profiles, false);
  return r ? r->first.diagnostics.cost : kInf;
}

}  // namespace

// Any other hint gives no value, which sends detect_arch on to the geometric cues.
std::optional<Arch> arch_from_name(std::string_view file_name) {
  const auto hint = qv_case::names::arch_hint(file_name);
  if (hint == qv_case::ScanRole::Upper) return Arch::Upper;
  if (hint == qv_case::ScanRole::Lower) return Arch::Lower;
  return std::nullopt;
}

// Returns the share of 1 x 1 cells holding at least one vertex, in a window inside the arch. The
// window spans the middle 30 % of the crown width and runs from 20 % to 50 % of the crown depth.
// For crowns 50 wide and 40 deep that is 15 by 12, or 180 cells. Without a frame one is fitted
// here.
Result<double> palate_coverage(std::span<const Vec3> vertices, std::span<const Tri> faces,
                               const std::optional<Mat4>& frame) {
  if (auto e = validate_mesh(vertices, faces)) return std::unexpected(*e);
  Mat4 A;
  if (frame) {
    A = *frame;
  } else {
    auto f = arch_frame(vertices, faces, 6.0);
    if (!f) return std::unexpected(f.error());
    A = *f;
  }
  // The dot products below undo the frame only if its three axes are unit length and
  // perpendicular; a scaled matrix would distort the window.
  const Vec3 X = column(A, 0), Y = column(A, 1), Z = column(A, 2), O = column(A, 3);
  std::vector<Vec3> p(vertices.size());
  std::vector<double> z(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    const Vec3 d = sub(vertices[i], O);
    p[i] = {dot(d, X), dot(d, Y), dot(d, Z)};
    z[i] = p[i][2];
  }
  if (z.empty()) return 0.0;
  // A percentile instead of the maximum keeps a few stray high vertices from lifting the 6.0 deep
  // crown band off the teeth.
  const double top = numpy::percentile(z, 99.5);
  std::vector<double> cx, cy;
  for (const Vec3& q : p)
    if (q[2] >= top - 6.0) cx.push_back(q[0]), cy.push_back(q[1]);
  // No crown points: nothing to measure the window by.
  if (cx.empty()) return 0.0;
  const double x1 = numpy::percentile(cx, 1.0), x99 = numpy::percentile(cx, 99.0);
  const double y1 = numpy::percentile(cy, 1.0), y99 = numpy::percentile(cy, 99.0);
  const double W = x99 - x1, m = (x1 + x99) / 2.0, H = y99 - y1;
  const double xs = m - 0.15 * W, xe = m + 0.15 * W;
  const double ys = y1 + 0.2 * H, ye = (y1 + y99) / 2.0;
  const double nxd = arange_count(xs, xe), nyd = arange_count(ys, ye);
  // This has to come before arange and the grid allocate anything. Written as a negated
  // comparison, it also turns away a NaN product.
  if (!(nxd * nyd <= kMaxPalateCells)) return std::unexpected(AutoseedError::degenerate());
  const auto xc = numpy::arange(xs, xe, 1.0);
  const auto yc = numpy::arange(ys, ye, 1.0);
  const size_t nx = xc.size(), ny = yc.size();
  // A window this small says nothing about a palate, and 0.0 makes decide_arch go on to the next
  // cue.
  if (nx <= 2 || ny <= 2) return 0.0;
  const double x0 = xc[0], y0 = yc[0];
  std::vector<char> marked(nx * ny, 0);
  for (const Vec3& q : p) {
    // The range test runs on doubles because converting a negative, NaN or too large double to
    // size_t is undefined.
    const double fx = std::floor(q[0] - x0), fy = std::floor(q[1] - y0);
    if (!(fx >= 0.0 && fy >= 0.0 && fx < double(nx) && fy < double(ny))) continue;
    // Several vertices in one cell count once, and their height plays no part. Only vertices mark
    // cells, so a large triangle spanning a cell leaves it empty.
    marked[size_t(fx) * ny + size_t(fy)] = 1;
  }
  const auto count = std::count(marked.begin(), marked.end(), char{1});
  return double(count) / double(nx * ny);
}

// Adds the median top_offset and the median side_step of the crown bins near both ends of the
// arch. decide_arch reads a positive sum as a lower arch and a negative one as an upper arch.
// Fewer than 40 crown bins, or fewer than 10 usable values of either kind, gives no value.
std::optional<double> posterior_cusp_side(const Profiles& P, double bin_width, double reach) {
  const size_t n = std::min(P.bins, P.score.size());
  std::vector<size_t> crown;
  for (size_t k = 0; k < n; ++k)
    if (P.score[k] >= 0.5) crown.push_back(k);
  if (crown.size() < 40) return std::nullopt;
  const auto f = int64_t(crown.front()), l = int64_t(crown.back());
  // With the 0.25 bins and the reach of 12.0 that detect_arch passes, this is 48 bins at each end.
  const size_t qs = numpy::to_index(reach / bin_width);
  // More bins than any profile holds reach past both ends anyway.
  const int64_t q = int64_t(std::min<size_t>(qs, kMaxBins));
  std::vector<double> A, B;
  // The two values are filtered separately, so a bin may add to one median and not to the other.
  const auto take = [&](int64_t k) {
    if (k < 0 || k >= int64_t(n)) return;
    const auto u = size_t(k);
    if (!(P.score[u] >= 0.5)) return;
    if (u < P.top_offset.size() && std::isfinite(P.top_offset[u])) A.push_back(P.top_offset[u]);
    if (u < P.side_step.size() && std::isfinite(P.side_step[u])) B.push_back(P.side_step[u]);
  };
  // On a crown range shorter than twice the reach the two loops overlap, and the shared bins then
  // count twice in the medians.
  for (int64_t k = f; k < f + q; ++k) take(k);
  for (int64_t k = l - q + 1; k <= l; ++k) take(k);
  if (A.size() < 10 || B.size() < 10) return std::nullopt;
  return numpy::median(A) + numpy::median(B);
}

// A name that decides returns at once with full confidence and leaves the measurements unset,
// without checking the mesh. After that, a failure of any measuring step is returned as the error,
// except that a missing cusp value is passed on as missing.
Result<ArchDetection> detect_arch(std::span<const Vec3> vertices, std::span<const Tri> faces,
                                  std::optional<std::string_view> file_name) {
  ArchDetection d;
  if (file_name)
    if (auto a = arch_from_name(*file_name)) {
      d.arch = *a;
      d.confidence = 1.0;
      d.source = ArchSource::FileName;
      return d;
    }
  auto axis = occlusal_axis(vertices, faces);
  if (!axis) return std::unexpected(axis.error());
  // Taken from the input coordinates, where a clearly negative value means that the teeth point
  // down.
  const double z = axis->first[2];
  auto data = arch_data_oriented(vertices, faces, false);
  if (!data) return std::unexpected(data.error());
  auto cov = palate_coverage(vertices, faces, data->arch_to_case);
  if (!cov) return std::unexpected(cov.error());
  const double c = *cov;
  const auto w = posterior_cusp_side(data->profiles, 0.25, 12.0);
  d.palate_coverage = c;
  d.occlusal_z = z;
  d.molar_cusps_mm = w;
  // The callback refers to the local data, which is fine because decide_arch calls it, if at all,
  // before returning.
  return decide_arch(d, [&] { return std::pair(cost_as(Arch::Upper, *data), cost_as(Arch::Lower, *data)); });
}

// The order of the tests is the ranking of the cues. A missing direction or coverage is read as
// 0.0, which passes neither of the first two tests, while a missing cusp value fails every test
// that needs it.
ArchDetection decide_arch(ArchDetection d, const std::function<std::pair<double, double>()>& costs) {
  const double z = d.occlusal_z.value_or(0.0);
  const double c = d.palate_coverage.value_or(0.0);
  const auto w = d.molar_cusps_mm;
  const auto decide = [&](Arch a, ArchSource s, double conf) {
    d.arch = a;
    d.source = s;
    d.confidence = conf;
    return d;
  };
  if (z < -0.8) return decide(Arch::Upper, ArchSource::ScannerOrientation, 0.8);
  if (c >= 0.5) {
    // Clear lower molar cusps override a filled palate window. A value of 0.8 gives confidence 0.2
    // * 0.8 + 0.4 = 0.56, and the cap of 0.65 is reached at 1.25.
    if (w && *w >= 0.6) return decide(Arch::Lower, ArchSource::WilsonOverPalate, std::min(0.2 * *w + 0.4, 0.65));
    if (w && *w >= 0.3) return decide(Arch::Upper, ArchSource::PalateDisagreesWithMolars, 0.6);
    // Reached with no cusp value or one under 0.3. Coverage 0.5 gives confidence 0.8, full
    // coverage gives 1.0.
    return decide(Arch::Upper, ArchSource::Palate, std::min(0.4 * c + 0.6, 1.0));
  }
  // Here the sign picks the arch and the size sets the confidence: -0.5 gives an upper arch at
  // 0.7, and the cap of 0.9 holds from 1.0 on.
  if (w && std::abs(*w) >= 0.3)
    return decide(*w >= 0.3 ? Arch::Lower : Arch::Upper, ArchSource::CurveOfWilson,
                  std::min(0.4 * std::abs(*w) + 0.5, 0.9));
  const auto [u, l] = costs();
  d.cost_upper = u;
  d.cost_lower = l;
  // Equal costs give an upper arch, and so do two failed searches, since their NaN difference
  // fails the comparison.
  const Arch a = l - u < 0.0 ? Arch::Lower : Arch::Upper;
  const bool agree = w && *w != 0.0 && ((*w < 0.0 && a == Arch::Upper) || (*w > 0.0 && a == Arch::Lower));
  if (agree) return decide(a, ArchSource::WilsonAndWidths, 0.6);
  // One failed search (an infinite cost) makes the quotient NaN: 0.6.
  const double quot = std::abs(l - u) / (0.2 * std::max({std::abs(u), std::abs(l), 1.0}));
  // The gap is measured against a fifth of the larger cost, so costs of 10 and 11 give 1 / 2.2,
  // about 0.45. The floor of 1.0 keeps the divisor from reaching zero.
  return decide(a, ArchSource::ShapeAndWidths, std::isnan(quot) ? 0.6 : std::min(quot, 0.6));
}

// Assigns the fields one by one into the caller's object, so a member with the same key takes the
// new value.
void write_members(qv_json::Value& object, const ArchDetection& d) {
  const qv_json::Value v = qv_json::to_value(d).value();
  for (const auto& [k, e] : v.items()) object[k] = e;
}

qv_json::Value to_json(const ArchDetection& d) { return qv_json::to_value(d).value(); }

qv_json::Value to_json(const std::optional<ArchDetection>& d) {
  return d ? to_json(*d) : qv_json::Value(nullptr);
}

qv_json::Result<ArchDetection> arch_detection_from_json(const qv_json::Value& v) {
  return qv_json::read<ArchDetection>(v);
}

qv_json::Value arch_detection_schema(bool written) {
  using qv_json::Value;
  const auto opt = [](const char* d) { return Value{{"type", {"number", "null"}}, {"description", d}}; };
  Value arch = {{"$ref", "#/$defs/Arch"}, {"description", "The arch."}};
  Value props = {
      {"arch", arch},
      {"confidence", {{"type", "number"}, {"description", "Confidence 0-1."}}},
      {"source", {{"$ref", "#/$defs/ArchSource"}, {"description", "The deciding cue."}}},
      {"palate_coverage", opt("[`palate_coverage`] (`None` when the name decided).")},
      {"occlusal_z", opt("World Z component of the occlusal direction.")},
      {"molar_cusps_mm", opt("[`posterior_cusp_side`] in mm.")},
      {"cost_upper", opt("Proposal cost as an upper arch (only when the widths decided).")},
      {"cost_lower", opt("Proposal cost as a lower arch (only when the widths decided).")}};
  Value required = {"arch", "confidence", "source"};
  // In written output the measurements must be present, though each may be null; without this flag
  // they may be left out.
  if (written)
    for (const char* k : {"palate_coverage", "occlusal_z", "molar_cusps_mm", "cost_upper", "cost_lower"})
      required.push_back(k);
  // The schema accepts only these strings as a source, so a new ArchSource value needs a row here.
  const std::pair<const char*, const char*> sources[] = {
      {"file_name", "The file name written by the scanner software."},
      {"scanner_orientation", "Scanner frame: the teeth point down (upper arch)."},
      {"wilson_over_palate",
       "The region inside the arch is closed, but the buccal molar cusps are\nclearly highest: a lower arch with a "
       "closed model base, to be checked."},
      {"palate", "The palate is present (upper arch)."},
      {"palate_disagrees_with_molars",
       "The palate is present, but the molar cusps point to a lower arch: to\nbe checked."},
      {"curve_of_wilson", "Curve of Wilson: side of the highest cusps of the last molars."},
      {"wilson_and_widths", "Two weak cues that agree: molar cusps and tooth widths."},
      {"shape_and_widths", "Shape and widths of the teeth only: to be checked after segmentation."}};
  Value one_of = Value::array();
  for (const auto& [c, t] : sources) one_of.push_back({{"type", "string"}, {"const", c}, {"description", t}});
  return {{"$schema", detail::kSchemaDraft},
          {"title", "ArchDetection"},
          {"description", "Result of [`detect_arch`]."},
          {"type", "object"},
          {"properties", props},
          {"required", required},
          {"$defs",
           {{"Arch", anatomy::arch_schema()},
            {"ArchSource",
             {{"description", "Which cue decided the arch in [`detect_arch`]."}, {"oneOf", one_of}}}}}};
}

}  // namespace qva_algo::autoseed
