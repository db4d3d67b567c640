/*
 * Flattens the tooth numbers held by a check into one list, taking end_teeth unconditionally and
 * each other group only when its doubt was raised; repeats are kept.
 */
#include "qva_testkit/doubts.hpp"

#include <algorithm>

namespace qva_testkit {

std::vector<uint8_t> named_teeth(const qva_algo::autoseed::Check& c) {
  using qva_algo::autoseed::Doubt;
  std::vector<uint8_t> out;
  const auto has = [&](Doubt d) { return std::find(c.doubts.begin(), c.doubts.end(), d) != c.doubts.end(); };
  if (has(Doubt::NumbersMisfit))
    for (auto f : c.misfit) out.push_back(f.get());
  if (has(Doubt::EndNotTooth))
    for (auto f : c.not_crowns) out.push_back(f.get());
  for (auto f : c.end_teeth) out.push_back(f.get());
  // Runs from the named tooth back to position 7 of its quadrant: 15 gives 15, 16 and 17, while a
  // position of 8 adds nothing.
  if (has(Doubt::ToothBehind))
    for (auto f : c.behind)
      for (unsigned p = f.get() % 10; p <= 7; ++p) out.push_back(static_cast<uint8_t>(f.get() / 10 * 10 + p));
  for (Doubt d : {Doubt::EmptyRidge, Doubt::LowCrown})
    if (has(d))
      for (auto [a, b] : d == Doubt::EmptyRidge ? c.spaces : c.low) out.insert(out.end(), {a, b});
  return out;
}

}  // namespace qva_testkit
