// The numbering survey on the scan-like arches as real scans show them:
// built at several sizes, decimated coarse by edge collapses, cut finer, a
// central incisor missing that nobody named, a last molar scanned only in
// half. Each fixture is numbered once and sorted into right (no doubt
// shown), right but doubted (the automatic run stops for nothing), wrong
// with a doubt naming every wrong tooth, or SILENT WRONG (a wrong tooth no
// shown doubt names). Prints the table and the totals: a measurement, run
// once (--benchmark_filter=Survey/...).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qva_algo/autoseed/autoseed.hpp"
#include "qva_algo/reconstruct/geom.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/doubts.hpp"
#include "qva_testkit/resample.hpp"

namespace {

using namespace qva_algo;
using autoseed::Doubt;
using qv_case::Fdi;
using qva_testkit::ArchFixture;
using anatomy::Arch;

// n must be a valid FDI number, since the result is dereferenced unchecked; callers pass fixed
// tooth numbers such as 11 or 47.
Fdi fdi(uint8_t n) { return *Fdi::try_from(n); }

// The scan numbered, and the fixture it was made from, whose finer
// surface holds the truth a seed is scored on.
struct Made {
  // number() runs the seeding on scan and looks up labels in truth. The two differ only for a
  // resampled surface.
  ArchFixture scan, truth;
};
using Maker = std::function<std::expected<Made, qva_testkit::FixtureError>()>;

// make is called only when the survey reaches the case, so listing the cases builds no mesh.
struct Case {
  std::string name;
  Maker make;
};

// A fixture numbered as it is.
Maker as_is(std::function<std::expected<ArchFixture, qva_testkit::FixtureError>()> f) {
  // f is captured by value because the maker outlives the call that created it.
  return [f]() -> std::expected<Made, qva_testkit::FixtureError> {
    auto a = f();
    if (!a) return std::unexpected(a.error());
    return Made{*a, *a};
  };
}

// A fixture's surface changed (decimated, cut finer), scored on the fixture.
Maker changed(std::function<std::expected<ArchFixture, qva_testkit::FixtureError>()> f,
              std::function<std::expected<ArchFixture, qva_testkit::FixtureError>(const ArchFixture&)> g) {
  // The first fixture is kept beside the changed one: g's result is numbered, f's result scores
  // it. An error from either step is passed on and the case has no row.
  return [f, g]() -> std::expected<Made, qva_testkit::FixtureError> {
    auto a = f();
    if (!a) return std::unexpected(a.error());
    auto b = g(*a);
    if (!b) return std::unexpected(b.error());
    return Made{*b, *a};
  };
}


// True if at least one doubt is of a kind counted as shown. Other kinds still appear in the
// table's doubts column but do not make a row doubted, so a row can list a doubt and still be
// "right".
bool shown(const autoseed::Check& c) {
  for (Doubt d : c.doubts)
    if (d == Doubt::EndLeftOut || d == Doubt::EndNotTooth || d == Doubt::EmptyRidge || d == Doubt::LowCrown ||
        d == Doubt::NumbersMisfit || d == Doubt::ToothBehind)
      return true;
  return false;
}

// Score of one fixture. wrong is sorted; unnamed is the part of wrong that named does not cover;
// named may hold duplicates and is tidied only for printing. kinds lists every doubt, shown or
// not.
struct Row {
  size_t truth = 0, right = 0;
  std::vector<uint8_t> wrong, unnamed, named;
  bool doubted = false, refused = false;
  std::string kinds;
};

// Runs the seeding on fx and scores each seed by the label of the truth vertex nearest to it.
// Teeth that got no seed count as wrong too, and the wrong teeth are then compared with those the
// doubts name.
Row number(const ArchFixture& fx, const ArchFixture& truth) {
  std::vector<Vec3> v;
  std::vector<autoseed::Tri> f;
  for (const auto& p : fx.mesh.vertices) v.push_back({p[0], p[1], p[2]});
  for (const auto& t : fx.mesh.faces) f.push_back({t[0], t[1], t[2]});
  Row row;
  // Counted from the scan's own seeds and set before the run, so a refused fixture still adds its
  // teeth to the total, with none right.
  row.truth = fx.seeds.size();
  auto r = autoseed::run({v, f, fx.arch, false}, autoseed::Params{});
  if (!r) {
    row.refused = true;
    return row;
  }
  std::vector<Vec3> tv;
  for (const auto& p : truth.mesh.vertices) tv.push_back({p[0], p[1], p[2]});
  // The tree is over the truth's vertices, because a seed's position comes from the scan's
  // surface, whose vertices may not exist in the truth.
  const auto tree = reconstruct::geom::KdTree::create(tv);
  const auto& labels = *truth.mesh.vertex_labels;
  std::vector<uint8_t> seeded;
  for (const auto& sd : r->seeds) {
    const auto nv = tree.nearest(sd.position);
    // 0 when the tree returns no vertex. No tooth has number 0, so such a seed counts as wrong.
    const uint8_t on = nv ? static_cast<uint8_t>(labels[nv->first]) : 0;
    seeded.push_back(on);
    if (on == sd.fdi.get()) row.right += 1;
    else row.wrong.push_back(sd.fdi.get());
  }
  // Adds the teeth on which no seed landed. If a seed on tooth 12 was called 11, the loop above
  // put 11 in wrong and 12 in seeded, so 12 is not added here; a tooth in neither list is. The
  // second search keeps a tooth from being listed twice.
  for (const auto& t : fx.seeds)
    if (std::find(seeded.begin(), seeded.end(), t.fdi.get()) == seeded.end() &&
        std::find(row.wrong.begin(), row.wrong.end(), t.fdi.get()) == row.wrong.end())
      row.wrong.push_back(t.fdi.get());
  std::sort(row.wrong.begin(), row.wrong.end());
  const auto& c = r->diagnostics.checked;
  row.doubted = c && shown(*c);
  // Left empty when no doubt is shown, so every wrong tooth then falls into unnamed and the row
  // becomes silent wrong.
  const std::vector<uint8_t> named = row.doubted ? qva_testkit::named_teeth(*c) : std::vector<uint8_t>{};
  for (uint8_t w : row.wrong)
    if (std::find(named.begin(), named.end(), w) == named.end()) row.unnamed.push_back(w);
  row.named = named;
  if (c)
    for (Doubt d : c->doubts)
      if (auto t = qv_json::to_value(d)) row.kinds += (row.kinds.empty() ? "" : " ") + t->get<std::string>();
  return row;
}

// Lists 19 cases per arch, 38 in all: four built sizes, two decimated, one subdivided, then three
// for each of two missing incisors and three for each of two half-scanned molars.
std::vector<Case> cases() {
  std::vector<Case> out;
  using qva_testkit::ArchParams;
  using Fx = std::expected<ArchFixture, qva_testkit::FixtureError>;
  // k is captured by value in the inner lambda, which runs long after this call has returned.
  const auto decimate_to = [](uint64_t k) { return [k](const ArchFixture& a) { return qva_testkit::decimated(a, k); }; };
  for (Arch a : {Arch::Upper, Arch::Lower}) {
    const std::string n = a == Arch::Upper ? "upper" : "lower";
    const bool up = a == Arch::Upper;
    // The inner lambda copies a, k and missing, so the maker stays valid after the loop has moved
    // on to the other arch.
    const auto built = [a](uint64_t k, std::vector<Fdi> missing = {}) {
      return [=]() -> Fx {
        ArchParams p{.arch = a, .target_faces = k};
        p.missing = missing;
        return qva_testkit::make_arch(p);
      };
    };
    const auto half = [a](uint64_t k, Fdi t) {
      return [=]() -> Fx {
        auto b = qva_testkit::make_arch({.arch = a, .target_faces = k});
        if (!b) return b;
        return qva_testkit::cut_behind(*b, t, 0.5);
      };
    };
    for (uint64_t k : {10'000u, 20'000u, 50'000u, 100'000u})
      out.push_back({n + " " + std::to_string(k / 1000) + "k", as_is(built(k))});
    for (uint64_t k : {10'000u, 20'000u})
      out.push_back({n + " 50k decimated to " + std::to_string(k / 1000) + "k", changed(built(50'000), decimate_to(k))});
    out.push_back({n + " 20k cut in four", changed(built(20'000), [](const ArchFixture& b) -> Fx {
                     return qva_testkit::subdivided(b);
                   })});
    // The two central incisors of the arch in FDI numbering: 11 and 21 above, 31 and 41 below.
    for (uint8_t t : {up ? uint8_t(11) : uint8_t(31), up ? uint8_t(21) : uint8_t(41)}) {
      const std::string g = n + " no " + std::to_string(t);
      for (uint64_t k : {20'000u, 50'000u})
        out.push_back({g + " " + std::to_string(k / 1000) + "k", as_is(built(k, {fdi(t)}))});
      out.push_back({g + " 50k decimated to 10k", changed(built(50'000, {fdi(t)}), decimate_to(10'000))});
    }
    // The second molars, 17 and 27 above, 37 and 47 below, each cut on one side at a time.
    for (uint8_t t : {up ? uint8_t(17) : uint8_t(37), up ? uint8_t(27) : uint8_t(47)}) {
      const std::string g = n + " half " + std::to_string(t);
      for (uint64_t k : {20'000u, 50'000u})
        out.push_back({g + " " + std::to_string(k / 1000) + "k", as_is(half(k, fdi(t)))});
      out.push_back({g + " 50k decimated to 10k", changed(half(50'000, fdi(t)), decimate_to(10'000))});
    }
  }
  return out;
}

// The counts are declared outside the loop and add up over all fixtures.
void BM_Survey(benchmark::State& state) {
  size_t right = 0, doubted_right = 0, doubted_wrong = 0, silent = 0, refused = 0, teeth = 0, teeth_right = 0;
  const auto list = [](const std::vector<uint8_t>& v) {
    std::string t;
    for (uint8_t f : v) t += (t.empty() ? "" : " ") + std::to_string(f);
    return t;
  };
  for (auto _ : state) {
    std::printf("| fixture | teeth right | outcome | doubts | teeth the doubts name | wrong | named by no shown doubt |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const Case& c : cases()) {
      auto fx = c.make();
      if (!fx) {
        // One fixture that cannot be built ends the whole survey: the rows so far stay printed,
        // but the totals and counters are not reached.
        state.SkipWithError(("fixture " + c.name + ": " + fx.error().message()).c_str());
        return;
      }
      const Row r = number(fx->scan, fx->truth);
      teeth += r.truth;
      teeth_right += r.right;
      // The order of the tests matters. A partly named error is silent: wrong {11, 12} with only
      // 11 named leaves 12 unnamed and gives "SILENT WRONG". The last branch is doubted for
      // certain, since wrong teeth can all be named only when a doubt was shown.
      const char* outcome = r.refused                          ? "refused"
                            : !r.unnamed.empty()               ? "SILENT WRONG"
                            : r.wrong.empty() && !r.doubted    ? "right"
                            : r.wrong.empty()                  ? "right, doubted"
                                                               : "wrong, doubted";
      // These five conditions repeat the choice of outcome above and exclude each other, so each
      // fixture adds to exactly one count. Change both together.
      refused += r.refused;
      silent += !r.refused && !r.unnamed.empty();
      right += !r.refused && r.wrong.empty() && !r.doubted;
      doubted_right += !r.refused && r.wrong.empty() && r.doubted;
      doubted_wrong += !r.refused && !r.wrong.empty() && r.unnamed.empty();
      // Sorted first because std::unique removes only neighbouring duplicates.
      std::vector<uint8_t> named = r.named;
      std::sort(named.begin(), named.end());
      named.erase(std::unique(named.begin(), named.end()), named.end());
      std::printf("| %s | %zu/%zu | %s | %s | %s | %s | %s |\n", c.name.c_str(), r.right, r.truth, outcome, r.kinds.c_str(),
                  list(named).c_str(), list(r.wrong).c_str(), list(r.unnamed).c_str());
      // Flushed per row so that progress shows during a long run and finished rows survive a
      // crash.
      std::fflush(stdout);
    }
  }
  std::printf("right %zu, right but doubted %zu, wrong and doubted %zu, silently wrong %zu, refused %zu; teeth right %zu of %zu\n",
              right, doubted_right, doubted_wrong, silent, refused, teeth_right, teeth);
  state.counters["right"] = static_cast<double>(right);
  state.counters["doubted_right"] = static_cast<double>(doubted_right);
  state.counters["doubted_wrong"] = static_cast<double>(doubted_wrong);
  state.counters["silent"] = static_cast<double>(silent);
  state.counters["teeth_right"] = static_cast<double>(teeth_right);
  state.counters["teeth"] = static_cast<double>(teeth);
}
// One iteration only: a second would print the table again and double every total.
BENCHMARK(BM_Survey)->Name("Survey/fixtures")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
