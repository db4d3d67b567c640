#pragma once
// The setup's per-tooth records: ToothInput, its own copy of a tooth's
// measured geometry, and Tooth, the smaller record it moves and refits.
#include <vector>

#include "qv_case/fdi.hpp"
#include "qva_algo/teeth.hpp"
#include "qva_algo/vec.hpp"

namespace qva_algo::setup {

struct ToothInput {
  std::vector<Vec3> points;
  Vec3 centroid{}, e_md{}, e_bl{}, e_ax{};
  double md_sign = 1.0;
  Vec3 reference{};
  double occ_z = 0.0;
  Vec3 contact_m{}, contact_d{};
  double width_md = 0.0;
  qv_case::Fdi fdi = *qv_case::Fdi::try_from(11);

  // The tooth geometry's point list is its margin points.
  static ToothInput from(const teeth::ToothGeom& g);
  bool operator==(const ToothInput&) const = default;
};

struct Tooth {
  double width_md = 0.0;
  Vec3 contact_m{}, contact_d{}, e_md{};
  double md_sign = 1.0;
  Vec3 e_ax{};
  bool edge_fitted = false;

  static Tooth from(const ToothInput& t);
  bool operator==(const Tooth&) const = default;
};

}  // namespace qva_algo::setup
