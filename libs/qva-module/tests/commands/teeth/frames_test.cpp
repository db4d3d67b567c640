/*
 * Checks the measuring of tooth frames from labelled scans, and the scan view and crown mesh
 * helpers that work on the same data. Cases come from a synthetic pair of arches whose true
 * labels, marks and poses are known, so results can be compared with the truth. The frames command
 * is looked up in the registry and run as a caller would run it; the tests call the module loader
 * before that.
 */
#include <gtest/gtest.h>

#include "../teeth_cases.hpp"
#include "qva_module/commands/arch_scan.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qva_module_test;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
namespace rc = qva_module::commands::reconstruct;

// Dereferences without a check, so n must be a valid tooth number.
qv_case::Fdi fdi(uint8_t n) { return *qv_case::Fdi::try_from(n); }

qv_command::CommandResult<qv_module_api::RunOutput> frames(const qv_case::CaseState& s, const char* p) {
  return qva_module::commands::find("aligners.teeth.frames")->execute(s, Value::parse(p), qv_jobs::JobCtx::detached());
}

// The pair with the true marks and, for the listed arches, the true labels.
qv_case::CaseState labelled(std::initializer_list<ScanRole> roles) {
  // Labels go by vertex index, so the bare mesh must have the same vertices in the same order as
  // the fixture mesh they are taken from.
  qv_case::CaseState c = pair_case(true);
  AlignersState s = aligners(c);
  for (ScanRole r : roles) {
    qv_mesh::TriMesh m = bare(r == ScanRole::Upper ? pair().upper.mesh : pair().lower.mesh);
    m.vertex_labels = r == ScanRole::Upper ? pair().upper.mesh.vertex_labels : pair().lower.mesh.vertex_labels;
    s.labels[r] = c.blobs.insert(std::move(m));
  }
  put(c, s);
  return c;
}

TEST(TeethFrames, MeasuresEveryLabelledToothAndStoresWhatItReturns) {
  qva_module::loader();
  const auto c = labelled({ScanRole::Upper, ScanRole::Lower});
  auto r = frames(c, "null");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto& s = aligners(r->first);
  for (const auto& [name, fx] : {std::pair{"upper", &pair().upper}, std::pair{"lower", &pair().lower}}) {
    const Value& a = r->second.at(name);
    // The marks are present in this case, so the frames must be reported as coming from them.
    EXPECT_EQ(a.at("frame_source"), "seeds");
    EXPECT_EQ(a.at("teeth").size(), fx->seeds.size()) << name;
    for (const auto& sd : fx->seeds) {
      const Value& t = a.at("teeth").at(std::to_string(sd.fdi.get()));
      // An exact comparison on purpose: rounding the number in the reply but not in the state
      // would fail here.
      EXPECT_EQ(t.at("width_md").get<double>(), s.tooth_geometry.at(sd.fdi).width_md);
      // The measured long axis is near the true one (within 37 degrees: the
      // crown alone tells the axis of an inclined incisor only roughly).
      const auto truth = fx->teeth.at(sd.fdi).frame.pose.apply_vector({0, 0, 1});
      const auto got = s.tooth_frames.at(sd.fdi).pose.apply_vector({0, 0, 1});
      // Both vectors are turned unit z axes, so the sum is the cosine of the angle between them;
      // 0.8 is about 36.9 degrees.
      EXPECT_GT(truth[0] * got[0] + truth[1] * got[1] + truth[2] * got[2], 0.8) << int(sd.fdi.get());
    }
  }
  // Measuring adds no mesh to the store and drops none.
  EXPECT_EQ(r->first.blobs.debug(), c.blobs.debug());
  // Empty parameters mean the same as null, and a second run has to give exactly the same numbers.
  EXPECT_EQ(frames(c, "{}")->second, r->second);
}

TEST(TeethFrames, ArchChoiceAndRefusals) {
  qva_module::loader();
  auto lower = labelled({ScanRole::Lower});
  // A stale frame of an upper tooth stays; a lower tooth without labels goes.
  AlignersState s = aligners(lower);
  s.tooth_frames[fdi(11)] = {};
  s.tooth_frames[fdi(38)] = {};
  put(lower, s);
  // "all" passes over the arch without colours, whereas asking for "upper" by name is an error in
  // the table below.
  auto r = frames(lower, R"({"arch":"all"})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->second.contains("upper"));
  EXPECT_TRUE(aligners(r->first).tooth_frames.contains(fdi(11)));
  EXPECT_FALSE(aligners(r->first).tooth_frames.contains(fdi(38)));
  // The states are held by value, and text is the start of the expected message. The pair_case row
  // has marks but no labels on either arch.
  const struct {
    const qv_case::CaseState state;
    const char* params;
    const char* text;
  } cases[] = {
      {lower, R"({"arch":"upper"})", "the upper arch has no tooth colours"},
      {pair_case(true), "null", "no arch has tooth colours"},
      {lower, R"({"arch":"both"})", "parameters: "},
      {lower, R"({"foo":1})", "parameters: "},
  };
  for (const auto& k : cases) {
    auto e = frames(k.state, k.params);
    ASSERT_FALSE(e.has_value()) << k.params;
    EXPECT_EQ(e.error().kind, CommandError::Kind::Invalid);
    EXPECT_TRUE(e.error().text.starts_with(k.text)) << e.error().text;
  }
}

TEST(ArchScanView, LabelsMustFitTheScanAndTheFrameTheMarks) {
  qva_module::loader();
  auto c = labelled({ScanRole::Lower});
  AlignersState s = aligners(c);
  auto v = rc::arch_scan(c, s, Arch::Lower);
  // Two layers: the outer one holds an error, the inner one is empty when the arch has nothing to
  // show.
  ASSERT_TRUE(v.has_value() && v->has_value());
  EXPECT_EQ((*v)->points.size(), pair().lower.mesh.vertices.size());
  EXPECT_EQ((*v)->labels, *pair().lower.mesh.vertex_labels);
  EXPECT_FALSE(rc::arch_scan(c, s, Arch::Upper)->has_value()) << "no labels: none, no error";

  qva_algo::reconstruct::ClosedTooth closed;
  // A closed tetrahedron with one corner at the origin, small enough to follow the vertices by
  // hand.
  closed.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  closed.faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  qv_case::Mat4 id{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const auto same = rc::crown_mesh(closed, id);
  EXPECT_EQ(same.faces.size(), 4u);
  EXPECT_EQ(same.vertices[3], (qv_mesh::Vec3f{0, 0, 1}));
  qv_case::Mat4 shift = id;
  // The matrix is stored by columns, so elements 12 to 14 are the translation. Vertex 1 moves from
  // (1, 0, 0) to (11, 0, 0).
  shift[12] = 10;
  EXPECT_EQ(rc::crown_mesh(closed, shift).vertices[1], (qv_mesh::Vec3f{11, 0, 0}));

  qv_mesh::TriMesh shorter = bare(pair().lower.mesh);
  // The label count no longer matches the vertex count. The error has to name the 1000 so that the
  // user can see which side is off.
  shorter.vertex_labels = std::vector<uint16_t>(1000, 0);
  AlignersState bad = s;
  bad.labels[ScanRole::Lower] = c.blobs.insert(std::move(shorter));
  auto e = rc::arch_scan(c, bad, Arch::Lower);
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(e.error().text.find("1000"), std::string::npos) << e.error().text;

}

}  // namespace
