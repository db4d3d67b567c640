// `aligners.auto` through `run` on the fused fixture pair stored as the
// scans that misled the numbering: exported in pieces along the crown
// outlines (PLY keeps the seams) and upside down. The run either numbers
// every tooth right and builds on that, or stops before the setup with the
// doubt; it never builds aligners on teeth numbered wrong or on gum.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "qv_cli/cli.hpp"
#include "qv_project/read.hpp"
#include "qva_algo/reconstruct/geom.hpp"
#include "qva_model/state.hpp"
#include "qva_model/state_codec.hpp"
#include "qva_testkit/pair.hpp"
#include "qva_testkit/write.hpp"
#include "support/run_env.hpp"

namespace {

namespace fs = std::filesystem;
using qv_case::ScanRole;
using qv_json::Value;

struct Found {
  size_t truth = 0;        // teeth of the fixture
  size_t right = 0;        // with their own number on their own crown
  size_t wrong = 0;        // seeds on another tooth or on gum
  double crown_agree = 0;  // share of the scan's crown vertices labelled with their own tooth
  double gum_as_tooth = 0; // share of the scan's gum vertices labelled as a tooth
};

// The saved case's seeds and labels of one arch scored against the truth.
Found score(const qv_case::CaseState& c, ScanRole role, const qva_testkit::ArchFixture& truth) {
  Found out;
  const auto* a = c.module(qva_model::kAlignersModuleId)->downcast_ref<qva_model::AlignersState>();
  std::vector<qva_algo::Vec3> tv;
  for (const auto& p : truth.mesh.vertices) tv.push_back({p[0], p[1], p[2]});
  const auto tree = qva_algo::reconstruct::geom::KdTree::create(tv);
  const auto& tl = *truth.mesh.vertex_labels;
  const uint8_t q = role == ScanRole::Upper ? 1 : 3;
  out.truth = truth.seeds.size();
  for (const auto& sd : a->seeds) {
    const uint8_t f = sd.fdi.get();
    if (f / 10 != q && f / 10 != q + 1) continue;
    const auto nv = tree.nearest(sd.position);
    (nv && tl[nv->first] == f ? out.right : out.wrong) += 1;
  }
  const auto lab = a->labels.find(role);
  if (lab == a->labels.end()) return out;
  const auto scan = *c.blobs.require(c.case_.scan(role)->mesh);
  const auto labels = *c.blobs.require(lab->second);
  size_t crown = 0, agree = 0, gum = 0, as_tooth = 0;
  for (size_t i = 0; i < scan->vertices.size(); ++i) {
    const auto& p = scan->vertices[i];
    const auto nv = tree.nearest({p[0], p[1], p[2]});
    if (!nv) continue;
    const uint16_t want = tl[nv->first], got = (*labels->vertex_labels)[i];
    if (want != 0) crown += 1, agree += got == want;
    else gum += 1, as_tooth += got != 0;
  }
  out.crown_agree = crown ? double(agree) / double(crown) : 0.0;
  out.gum_as_tooth = gum ? double(as_tooth) / double(gum) : 0.0;
  return out;
}

// At 20,000 faces per arch; other sizes on request (QV_AUTO_RUN_FACES).
TEST(AutoRun, SeamedUpsideDownPairIsNumberedRightOrStopped) {
  const auto dir = qv_cli_test::fresh_dir("auto");
  qva_testkit::PairParams pp;
  const char* sized = std::getenv("QV_AUTO_RUN_FACES");
  pp.target_faces = sized ? std::strtoull(sized, nullptr, 10) : 20'000;
  const auto pair = qva_testkit::make_pair(pp);
  ASSERT_TRUE(pair);
  // The whole pair turned half a turn about the left-right axis: the
  // upper crowns up, the lower crowns down, still in occlusion.
  const auto flip = qv_case::Pose::make({0, 0, 0}, {1.0, 0.0, 0.0, 0.0});
  const auto upper = qva_testkit::transformed(pair->upper, flip), lower = qva_testkit::transformed(pair->lower, flip);
  auto bare = [](const qv_mesh::TriMesh& m) {
    qv_mesh::TriMesh s = qva_testkit::seamed_along_crowns(m);
    s.vertex_labels.reset();
    s.face_labels.reset();
    return s;
  };
  const auto up = dir / "upper.ply", lo = dir / "lower.ply", saved = dir / "auto.qvprj";
  ASSERT_TRUE(qva_testkit::write_scan(bare(upper.mesh), up));
  ASSERT_TRUE(qva_testkit::write_scan(bare(lower.mesh), lo));
  ASSERT_GT(bare(upper.mesh).vertices.size(), upper.mesh.vertices.size() + 500) << "no seams in the fixture";

  std::istringstream in;
  std::ostringstream out, err;
  const int status = qv_cli::run(
      {"run", "--in", up.string(), "--in", lo.string(), "--cmd", "aligners.auto", "--save", saved.string()}, in, out, err);
  if (status != 0) {
    // Stopped: only on the numbers, and saying which arch to check.
    EXPECT_EQ(status, qv_cli::kExitStopped) << err.str();
    EXPECT_NE(err.str().find("Stopped before the setup: check the tooth numbers of the"), std::string::npos) << err.str();
    std::printf("stopped: %s", err.str().c_str());
  } else {
    auto codecs = qv_project::ModuleCodecs{};
    qva_model::register_aligners_codec(codecs);
    const auto loaded = qv_project::load(saved, codecs);
    ASSERT_TRUE(loaded);
    const auto& c = loaded->project.state;
    for (auto [role, truth] : {std::pair{ScanRole::Upper, &upper}, {ScanRole::Lower, &lower}}) {
      const Found f = score(c, role, *truth);
      const char* name = role == ScanRole::Upper ? "upper" : "lower";
      std::printf("%s: %zu of %zu right, %zu wrong, crowns %.3f, gum as tooth %.3f\n", name, f.right, f.truth, f.wrong,
                  f.crown_agree, f.gum_as_tooth);
      EXPECT_EQ(f.right, f.truth) << name;
      EXPECT_EQ(f.wrong, 0u) << name;
      EXPECT_GT(f.crown_agree, 0.85) << name;
      EXPECT_LT(f.gum_as_tooth, 0.05) << name;
    }
  }
  fs::remove_all(dir);
}

// A planted numbering fault (11 named missing while it is there) stops the
// run once both arches are numbered: the case is saved as far as it went
// and the exit status says "stopped for a check". Reopened and numbered
// again without the fault, the same case runs to the end. Small arches keep
// it quick (QV_AUTO_STOP_FACES sets another size).
TEST(AutoRun, DoubtfulNumbersStopSaveAndContinueAfterCorrection) {
  const auto dir = qv_cli_test::fresh_dir("auto-stop");
  qva_testkit::PairParams pp;
  const char* sized = std::getenv("QV_AUTO_STOP_FACES");
  pp.target_faces = sized ? std::strtoull(sized, nullptr, 10) : 12'000;
  const auto pair = qva_testkit::make_pair(pp);
  ASSERT_TRUE(pair);
  auto bare = [](qv_mesh::TriMesh m) {
    m.vertex_labels.reset();
    m.face_labels.reset();
    return m;
  };
  const auto up = dir / "upper.stl", lo = dir / "lower.stl", stopped = dir / "stopped.qvprj", done = dir / "done.qvprj";
  ASSERT_TRUE(qva_testkit::write_scan(bare(pair->upper.mesh), up));
  ASSERT_TRUE(qva_testkit::write_scan(bare(pair->lower.mesh), lo));
  auto codecs = qv_project::ModuleCodecs{};
  qva_model::register_aligners_codec(codecs);

  std::istringstream in;
  std::ostringstream out, err;
  int status = qv_cli::run({"run", "--in", up.string(), "--in", lo.string(), "--cmd", R"(aligners.auto={"missing":[11]})",
                            "--save", stopped.string()},
                           in, out, err);
  ASSERT_EQ(status, qv_cli::kExitStopped) << err.str();
  // The progress lines come first on the error stream.
  EXPECT_NE(err.str().find("stopped for a check: aligners.auto: Stopped before the setup: check the tooth "
                           "numbers of the upper arch"),
            std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("(the case was saved)"), std::string::npos) << err.str();
  const auto printed = Value::parse(out.str());
  const Value& report = printed["results"][0]["output"];
  EXPECT_TRUE(report["stopped"].is_string());
  EXPECT_FALSE(report["numbering_doubts"]["upper"].empty());
  {
    const auto loaded = qv_project::load(stopped, codecs);
    ASSERT_TRUE(loaded);
    const auto* a = loaded->project.state.module(qva_model::kAlignersModuleId)->downcast_ref<qva_model::AlignersState>();
    ASSERT_TRUE(a);
    std::map<int, size_t> per_arch;
    for (const auto& sd : a->seeds) per_arch[sd.fdi.get() / 10 <= 2 ? 0 : 1] += 1;
    EXPECT_GE(per_arch[0], 12u);
    EXPECT_GE(per_arch[1], 12u);  // the lower arch numbered too
    EXPECT_TRUE(a->numbering_doubts.contains(ScanRole::Upper));
    EXPECT_TRUE(a->labels.empty());  // stopped before the teeth were separated
    EXPECT_TRUE(a->stages.empty());
  }

  // Corrected: the upper arch numbered again, without the wrong missing tooth.
  std::ostringstream out2, err2;
  status = qv_cli::run({"run", "--in", stopped.string(), "--cmd",
                        R"(aligners.preparation.numbering.automatic={"arch":"upper"})", "--cmd", "aligners.auto",
                        "--save", done.string()},
                       in, out2, err2);
  ASSERT_EQ(status, 0) << err2.str();
  const auto loaded = qv_project::load(done, codecs);
  ASSERT_TRUE(loaded);
  const auto* a = loaded->project.state.module(qva_model::kAlignersModuleId)->downcast_ref<qva_model::AlignersState>();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->numbering_doubts.empty());
  EXPECT_EQ(a->labels.size(), 2u);
  EXPECT_FALSE(a->stages.empty());
  fs::remove_all(dir);
}

}  // namespace
