/*
 * Copies tooth geometry field by field into ToothInput, with md_sign turned into a double
 * multiplier, then narrows that to the values a Tooth carries, which are passed by position.
 */
#include "qva_algo/setup/records.hpp"

namespace qva_algo::setup {

ToothInput ToothInput::from(const teeth::ToothGeom& g) {
  ToothInput t;
  t.points = g.margin_points;
  t.centroid = g.centroid;
  t.e_md = g.e_md;
  t.e_bl = g.e_bl;
  t.e_ax = g.e_ax;
  t.md_sign = static_cast<double>(g.md_sign);
  t.reference = g.reference;
  t.occ_z = g.occ_z;
  t.contact_m = g.contact_m;
  t.contact_d = g.contact_d;
  t.width_md = g.width_md;
  t.fdi = g.fdi;
  return t;
}

Tooth Tooth::from(const ToothInput& t) {
  return Tooth{t.width_md, t.contact_m, t.contact_d, t.e_md, t.md_sign, t.e_ax, false};
}

}  // namespace qva_algo::setup
