/*
 * Checks the segmentation from its parameter and input checks up to whole runs on a small toy
 * arch. Most failure cases start from a valid scene input and replace a single field, so the error
 * that comes back can be tied to that change. The later tests call the seed lookup, the decimation
 * and the JSON and schema functions directly, without a run around them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qva_algo/segmentation/segmentation.hpp"

namespace {

using namespace qva_algo::segmentation;
using K = SegmentationErrorKind;

// Dereferences the result unchecked, so n has to be a valid tooth number such as 11 or 31.
qv_case::Fdi fdi(uint8_t n) { return *qv_case::Fdi::try_from(n); }
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Scene {
  seg_fixtures::ToyArch arch = seg_fixtures::toy_arch();
  // The returned input views the vectors of this scene, so the scene has to outlive every run that
  // uses it.
  Input input() const {
    Input in;
    in.vertices = arch.mesh.v;
    in.faces = arch.mesh.t;
    in.seeds = arch.seeds;
    in.arch = Arch::Upper;
    return in;
  }
};

TEST(Segmentation, ErrorTexts) {
  const std::pair<SegmentationError, const char*> cases[] = {
      {SegmentationError::bad_mesh(MeshPart::Scan, MeshFault::NoTriangles),
       "the Scan mesh is not usable: NoTriangles"},
      {SegmentationError::bad_mesh(MeshPart::Simplified, MeshFault::IndexOutOfRange),
       "the Simplified mesh is not usable: IndexOutOfRange"},
      {SegmentationError::seed_not_finite(), "a seed is not finite"},
      {SegmentationError::no_seeds(), "this arch has no tooth marks: find the teeth or mark them first"},
      {SegmentationError::target_faces(4999), "target_faces 4999 is outside 5000..=200000"},
      {SegmentationError::eta_convex(kNaN), "eta_convex NaN is outside 0.01..=1"},
      {SegmentationError::eta_convex(1.5), "eta_convex 1.5 is outside 0.01..=1"},
      {SegmentationError::sigma(0.05), "sigma 0.05 is outside 0.1..=10"},
      {SegmentationError::decimation("x"), "simplification of the scan failed: x"},
      {SegmentationError::transfer("y"), "transfer of the labels failed: y"},
      {SegmentationError::cancelled(), "cancelled"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

// Both ends of a range belong to it: 5000 and 200000 pass, while 4999 and 200001 fail.
TEST(Segmentation, ParameterRanges) {
  Params p;
  EXPECT_TRUE(p.validate());
  for (uint64_t ok : {5000u, 200000u}) {
    p.target_faces = ok;
    EXPECT_TRUE(p.validate()) << ok;
  }
  for (uint64_t bad : {4999u, 200001u}) {
    p.target_faces = bad;
    EXPECT_EQ(p.validate().error(), SegmentationError::target_faces(bad));
  }
  // The loop left target_faces at 200001, which would fail as well and blur which of the next two
  // faults is reported.
  p = Params{};
  p.eta_convex = kNaN;
  p.sigma = 0.0;  // the first failing check is reported
  EXPECT_EQ(p.validate().error().kind, K::EtaConvex);
  // With eta_convex back on its lower bound, sigma is the one fault left.
  p.eta_convex = 0.01;
  EXPECT_EQ(p.validate().error(), SegmentationError::sigma(0.0));
  p.sigma = 10.0;
  EXPECT_TRUE(p.validate());
}

TEST(Segmentation, ChecksComeInOrder) {
  const Scene s;
  // Reads the error without looking for a value first, so it fits only inputs that must be
  // refused.
  auto run_err = [](const Input& in, const Params& p) { return run(in, p).error(); };
  // Parameters before the mesh.
  Params bad;
  bad.target_faces = 1;
  Input empty = s.input();
  empty.faces = {};
  EXPECT_EQ(run_err(empty, bad).kind, K::TargetFaces);
  // No triangles, even with seeds.
  EXPECT_EQ(run_err(empty, Params{}), SegmentationError::bad_mesh(MeshPart::Scan, MeshFault::NoTriangles));
  // An index out of range is found before a NaN vertex.
  std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {kNaN, 0, 0}};
  // Both faults are present at once: the second triangle names vertex 4 of a list that ends at 3,
  // and vertex 3 holds the NaN. The error returned therefore shows which check runs first.
  std::vector<Tri> t{{0, 1, 2}, {0, 2, 4}};
  Input broken = s.input();
  broken.vertices = v;
  broken.faces = t;
  EXPECT_EQ(run_err(broken, Params{}), SegmentationError::bad_mesh(MeshPart::Scan, MeshFault::IndexOutOfRange));
  // A NaN on a vertex no triangle uses.
  t.pop_back();
  // The view has to be taken again after pop_back, since the old one still counts two triangles.
  broken.faces = t;
  EXPECT_EQ(run_err(broken, Params{}), SegmentationError::bad_mesh(MeshPart::Scan, MeshFault::NotFinite));
  // Seeds of the other arch only; a non-finite one there is ignored.
  const std::vector<Seed> lower{{fdi(31), {0, 0, 0}}, {fdi(41), {kNaN, 0, 0}}};
  Input other = s.input();
  other.seeds = lower;
  EXPECT_EQ(run_err(other, Params{}), SegmentationError::no_seeds());
  // Now the NaN sits on tooth 11, which belongs to the upper arch being segmented, so it counts;
  // in the list before it sat on 41 and was passed over.
  const std::vector<Seed> nan_seed{{fdi(11), {0, kNaN, 0}}, {fdi(41), {0, 0, 0}}};
  other.seeds = nan_seed;
  EXPECT_EQ(run_err(other, Params{}), SegmentationError::seed_not_finite());
  // A broken simplified scan is caught before the partition.
  const SimplifiedScan simple{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}};
  Input given = s.input();
  given.simplified = &simple;
  EXPECT_EQ(run_err(given, Params{}), SegmentationError::bad_mesh(MeshPart::Simplified, MeshFault::IndexOutOfRange));
  EXPECT_EQ(check_mesh(simple.vertices, {}).error(), SegmentationError::bad_mesh(MeshPart::Simplified, MeshFault::NoTriangles));
}

TEST(Segmentation, ProgressAndCancellation) {
  const Scene s;
  for (bool refine : {false, true}) {
    Params p;
    p.refine = refine;
    std::vector<Phase> seen;
    // Returning true lets the run go on; the phases are collected to compare their exact order.
    auto out = run_with_progress(s.input(), p, [&](Phase ph) {
      seen.push_back(ph);
      return true;
    });
    ASSERT_TRUE(out);
    if (refine)
      EXPECT_EQ(seen, (std::vector<Phase>{Phase::Simplify, Phase::First, Phase::Transfer, Phase::Borders, Phase::Cleanup}));
    else {
      EXPECT_EQ(seen, (std::vector<Phase>{Phase::Simplify, Phase::First, Phase::Transfer, Phase::Cleanup}));
      // Without the border phase nothing separates the two label sets, so they must be equal.
      EXPECT_EQ(out->labels, out->unrefined_labels);
    }
    // Stopping at each phase ends the run there.
    for (size_t stop = 0; stop < seen.size(); ++stop) {
      size_t calls = 0;
      // Returns false on the call whose zero-based number is stop. With stop = 2 the first two
      // calls return true and the third false, which leaves calls at 3, so a further callback
      // after the refusal would break the count.
      auto r = run_with_progress(s.input(), p, [&](Phase) { return calls++ != stop; });
      EXPECT_EQ(r.error(), SegmentationError::cancelled());
      EXPECT_EQ(calls, stop + 1);
    }
  }
}

TEST(Segmentation, ToyArchEndToEnd) {
  const Scene s;
  auto out = run(s.input(), Params{});
  ASSERT_TRUE(out);
  // Fewer triangles than the target: the scan is its own simplified scan.
  EXPECT_EQ(out->simplified_faces, s.arch.mesh.t);
  // Face labels belong to the simplified scan; the count matches the input here only because the
  // two meshes are the same.
  EXPECT_EQ(out->face_labels.size(), s.arch.mesh.t.size());
  EXPECT_EQ(out->teeth, 3u);
  ASSERT_EQ(out->labels.size(), s.arch.truth.size());
  size_t agree = 0;
  // Each comparison adds 0 or 1, so agree counts the vertices that carry their true label.
  for (size_t v = 0; v < out->labels.size(); ++v) agree += out->labels[v] == s.arch.truth[v];
  EXPECT_GT(double(agree) / double(out->labels.size()), 0.97);
  EXPECT_EQ(out->diagnostics.faces, s.arch.mesh.t.size());
}

TEST(Segmentation, SameBitsOnAnyThreadCount) {
  // Finer than the target, so the decimation runs too; and the same arch
  // stored in two pieces (seam at x = 0) within the target, so it is welded
  // and partitioned as it is.
  const auto arch = seg_fixtures::toy_arch(0.3);
  ASSERT_GT(arch.mesh.t.size(), 5000u);
  std::vector<Vec3> split_v = arch.mesh.v;
  std::vector<Tri> split_t = arch.mesh.t;
  // Triangles whose corner x values sum to more than zero lie to the right of the seam. Each of
  // their corners at exactly x = 0 gets its own copy of the vertex, so one seam position can be
  // appended several times. Positions are unchanged; only the connection between the halves is
  // cut.
  for (Tri& t : split_t)
    if (arch.mesh.v[t[0]][0] + arch.mesh.v[t[1]][0] + arch.mesh.v[t[2]][0] > 0.0)
      for (uint32_t& c : t)
        if (arch.mesh.v[c][0] == 0.0) {
          split_v.push_back(arch.mesh.v[c]);
          c = static_cast<uint32_t>(split_v.size() - 1);
        }
  // Makes sure the seam really was cut, as a grid without vertices at exactly x = 0 would leave
  // the mesh whole.
  ASSERT_GT(split_v.size(), arch.mesh.v.size() + 50);
  for (const bool pieces : {false, true}) {
    Input in;
    in.vertices = pieces ? std::span<const Vec3>(split_v) : std::span<const Vec3>(arch.mesh.v);
    in.faces = pieces ? std::span<const Tri>(split_t) : std::span<const Tri>(arch.mesh.t);
    in.seeds = arch.seeds;
    in.arch = Arch::Upper;
    Params p;
    // The default target is 30000 faces, so the whole arch needs a lower one to be decimated; 5000
    // is the smallest value allowed and lies below the triangle count asserted above.
    if (!pieces) p.target_faces = 5000;
    auto runs = qv_jobs::under_thread_counts([&] {
      auto r = run(in, p);
      EXPECT_TRUE(r);
      // The tuples are compared with plain equality, floating-point vertices and diagnostics
      // included, so a difference in the last bit fails the test.
      return std::make_tuple(r->labels, r->unrefined_labels, r->face_labels, r->simplified_vertices,
                             r->simplified_faces, r->diagnostics);
    });
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
    // Labels follow the vertices as given: in the split mesh each seam copy has its own entry,
    // even though welding joins them for the partition.
    EXPECT_EQ(std::get<0>(runs[0]).size(), in.vertices.size());
    if (!pieces) {
      EXPECT_LE(std::get<4>(runs[0]).size(), 5000u);
    }
  }
}

TEST(Segmentation, SeedVertices) {
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}};
  // Tooth 21 is marked twice: x = 2.1 is nearest to vertex 2, but the later mark at x = -1
  // replaces it with vertex 0.
  const std::vector<Seed> seeds{{fdi(21), {2.1, 0, 0}}, {fdi(11), {0.9, 0, 0}}, {fdi(21), {-1, 0, 0}}};
  auto m = seed_vertices(v, seeds);
  ASSERT_TRUE(m);
  // 11: vertices 1 and 3 tie, the lower index wins; 21: the later seed.
  EXPECT_EQ(*m, (std::map<uint16_t, size_t>{{11, 1}, {21, 0}}));
  EXPECT_TRUE(seed_vertices(v, {})->empty());
  EXPECT_TRUE(seed_vertices({}, {})->empty());
  // An empty mesh is an error only when there is a seed to place on it.
  EXPECT_EQ(seed_vertices({}, seeds).error().kind, K::InvalidInput);
}

TEST(Segmentation, DecimationKeepsSmallScansAndReportsFailures) {
  const auto g = seg_fixtures::height_grid(2, 2, 0, 0, 1, [](double, double) { return 0.0; });
  // A mesh that does not exceed the target comes back as it was, with the same vertices and faces
  // in the same order.
  auto same = decimate(g.v, g.t, 8);
  EXPECT_EQ(same->faces, g.t);
  EXPECT_EQ(same->vertices, g.v);
  auto big = seg_fixtures::height_grid(80, 80, 0, 0, 0.5, [](double x, double y) { return std::sin(x) * std::cos(y); });
  auto d = decimate(big.v, big.t, 5000);
  ASSERT_TRUE(d);
  EXPECT_LE(d->faces.size(), 5000u);
  // The lower bound catches a decimation that runs far past its target.
  EXPECT_GT(d->faces.size(), 4000u);
  big.v[7][1] = kNaN;
  auto e = decimate(big.v, big.t, 5000);
  EXPECT_EQ(e.error().kind, K::Decimation);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(e.error().message().rfind("simplification of the scan failed: ", 0), 0u);
}

TEST(Segmentation, JsonForms) {
  auto p = qv_json::from_text<Params>("{}");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, Params{});
  // sigma is written as the integer 2 here and must still be accepted for a floating-point field.
  auto q = qv_json::from_text<Params>(R"({"arch":"lower","target_faces":6000,"eta_convex":0.5,"sigma":2,"refine":false})");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->arch, Arch::Lower);
  EXPECT_EQ(q->target_faces, 6000u);
  EXPECT_FALSE(q->refine);
  EXPECT_EQ(*qv_json::to_text(Params{}), R"({"arch":null,"target_faces":30000,"eta_convex":0.2,"sigma":1.0,"refine":true})");
  // The missing shift must appear as null rather than drop its key, and the small residual is
  // written out as 0.00001, without an exponent.
  FaceDiagnostics d{100, 42, 1e-5, std::nullopt, 7, 9};
  EXPECT_EQ(qv_json::dump(diagnostics_json(d)),
            R"({"cg_iterations":42,"cg_residual":0.00001,"faces":100,"gum_seed_faces":7,"seed_shift_mm":null,"tooth_seed_faces":9})");
  d.seed_shift_mm = 0.25;
  // The round trip is repeated with the optional value set, as the dump above covers only the
  // empty case.
  EXPECT_EQ(*qv_json::from_text<FaceDiagnostics>(*qv_json::to_text(d)), d);
}

}  // namespace

namespace {

TEST(Segmentation, Schemas) {
  using namespace qva_algo::segmentation;
  const auto p = params_schema();
  EXPECT_EQ(p["description"], "Parameters of the segmentation.");
  EXPECT_EQ(p["additionalProperties"], false);
  EXPECT_EQ(p["properties"]["target_faces"]["default"], 30000);
  EXPECT_EQ(p["properties"]["sigma"]["description"], "Sharpness of the fold weights, `exp(-d / sigma)`.");
  EXPECT_EQ(p["properties"]["arch"]["description"],
            "Arch to segment (`upper` or `lower`); all the arches with a scan and\nseeds when absent.");
  const auto d = diagnostics_schema();
  EXPECT_EQ(d["description"], "Diagnostics of the first partition.");
  // The same six keys as in the diagnostics JSON above; a new field has to be counted here too.
  EXPECT_EQ(d["properties"].size(), 6u);
}

}  // namespace
