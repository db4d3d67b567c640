#pragma once
// The facing clearance of two point sets: the smallest gap between the side
// of A that faces B and the side of B that faces A, measured along the
// horizontal direction between their centroids in square cells of 0.35 mm
// across it (z is the vertical). Negative where the sets overlap.
//
// The one measure of proximal gaps and overlaps: the crown penetration of
// the manual tools, the setup, staging and diagnosis all call this function
// (or a thin wrapper giving their own return form), so they agree.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "qva_algo/vec.hpp"

namespace qva_algo::clearance {

inline constexpr double kFacingCellMm = 0.35;

// How two cells (i, j) are told apart. `exact` compares the pair; `packed`
// compares the 64-bit key i * 1000003 + j (wrapping), the staging checker's
// cell key, which also merges cells about 350 km apart across the line.
enum class CellIdentity : uint8_t { exact, packed };

// Cell tables kept between measures so that a hot caller allocates nothing
// per call. One measure at a time; the contents never affect a result.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(Scratch&&) noexcept;
  Scratch& operator=(Scratch&&) noexcept;

 private:
  struct Tables;
  std::unique_ptr<Tables> t_;
  friend std::optional<double> facing_clearance(std::span<const Vec3>, std::span<const Vec3>, Scratch&,
                                                CellIdentity);
};

// None when a set is empty, the centroids coincide in plan or the facing
// halves share no cell. NaN reaches and NaN differences are skipped.
std::optional<double> facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b);
std::optional<double> facing_clearance(std::span<const Vec3> a, std::span<const Vec3> b, Scratch& scratch,
                                       CellIdentity identity = CellIdentity::exact);

}  // namespace qva_algo::clearance
