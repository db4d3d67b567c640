/*
 * Compares measured tooth widths with typical ones through one common scale factor, so that large
 * or small teeth as a whole do not count as errors. The scale is the median of the
 * measured-to-typical ratios, and the outlier search takes it from the same fit. Widths that are
 * not above zero, NaN among them, are dropped before each calculation.
 */
#include "qva_algo/autoseed/widths.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/autoseed/numpy.hpp"

namespace qva_algo::autoseed {

namespace {

std::vector<std::pair<Fdi, double>> usable(const Widths& widths) {
  std::vector<std::pair<Fdi, double>> out;
  for (const auto& [f, w] : widths)
    if (w > 0.0) out.emplace_back(f, w);
  return out;
}

double typical(Fdi f) { return anatomy::typical_diameters(f).first; }

}  // namespace

std::pair<double, double> width_fit(const Widths& widths) {
  const auto pairs = usable(widths);
  // With nothing to measure the error is infinite, so this result loses any comparison for the
  // smallest error.
  if (pairs.empty()) return {std::numeric_limits<double>::infinity(), 1.0};
  std::vector<double> ratios;
  ratios.reserve(pairs.size());
  for (const auto& [f, w] : pairs) ratios.push_back(w / typical(f));
  // The median keeps one odd tooth from moving the scale: ratios 0.9, 1.0 and 1.6 give 1.0.
  const double s = numpy::median(ratios);
  double sum = -0.0;
  for (const auto& [f, w] : pairs) {
    const double t = typical(f);
    // An error of 1 means 15 % off: 11.5 mm against an expected 10 mm.
    const double e = (w - s * t) / (0.15 * s * t);
    sum += e * e;
  }
  return {sum / double(pairs.size()), s};
}

std::vector<WidthOutlier> width_outliers(const Widths& widths, double tolerance, size_t limit) {
  const double s = width_fit(widths).second;
  struct Kept {
    WidthOutlier o;
    double rel;
  };
  std::vector<Kept> kept;
  for (const auto& [f, w] : usable(widths)) {
    const double c = s * typical(f);
    const double d = std::abs(w - c);
    if (d > tolerance * c) kept.push_back({{f, w, c}, d / c});
  }
  // Descending by deviation, then by number, width and expected width; the
  // total order keeps a NaN from breaking the sort.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (auto c = std::strong_order(b.rel, a.rel); c != 0) return c < 0;
    if (a.o.tooth != b.o.tooth) return b.o.tooth < a.o.tooth;
    if (auto c = std::strong_order(b.o.width, a.o.width); c != 0) return c < 0;
    return std::strong_order(b.o.expected, a.o.expected) < 0;
  });
  std::vector<WidthOutlier> out;
  for (size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(kept[i].o);
  return out;
}

std::optional<double> incisor_molar_ratio(const Widths& widths) {
  double si = 0.0, sm = 0.0;
  size_t ni = 0, nm = 0;
  for (const auto& [f, w] : usable(widths)) {
    // The last digit is the place in the quadrant, so 11 and 21 both give 1.
    const unsigned pos = f.get() % 10;
    if (pos == 1) si += w, ++ni;
    if (pos == 6) sm += w, ++nm;
  }
  if (ni == 0 || nm == 0) return std::nullopt;
  return (si / double(ni)) / (sm / double(nm));
}

}  // namespace qva_algo::autoseed
