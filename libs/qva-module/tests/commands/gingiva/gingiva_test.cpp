/*
 * Runs the gum-building command on a prepared pair of arches and checks the mesh it stores, its
 * report, its progress and its refusals. Calls go through gum(), which returns a new state and a
 * report; the gum is then looked up by arch in the module's gingiva map, whose value is a
 * reference into the state's blob store. The cases differ in which arches carry tooth labels,
 * since these decide which arches get a gum.
 */
#include <gtest/gtest.h>

#include "../../fixtures.hpp"
#include "../teeth_cases.hpp"
#include "qv_jobs/thread_counts.hpp"
#include "qv_mesh/solid.hpp"
#include "qva_module/commands/auto/auto.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/module.hpp"

namespace {

using namespace qva_module_test;
using qv_command::CommandError;
using qv_json::Value;

qv_command::CommandResult<qv_module_api::RunOutput> gum(const qv_case::CaseState& s, const char* p,
                                                        const qv_jobs::JobCtx& ctx = qv_jobs::JobCtx::detached()) {
  return qva_module::commands::find("aligners.preparation.gingiva")->execute(s, Value::parse(p), ctx);
}

TEST(Gingiva, BuildsAClosedGumOfEverySeparatedArch) {
  qva_module::loader();
  const auto c = labelled_pair({ScanRole::Lower});
  const auto ctx = qv_jobs::JobCtx::detached();
  // with_span maps the command's own progress onto 0.6 to 0.8 of the whole, so a finished step
  // leaves ctx at 0.8 and not at 1.
  auto r = qva_module::commands::auto_::with_span(0.6, 0.8, [&] { return gum(c, "null", ctx); });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FLOAT_EQ(ctx.progress().fraction, 0.8f);
  EXPECT_FALSE(r->second.contains("upper"));
  const Value& rep = r->second.at("lower");
  const auto& s = aligners(r->first);
  auto mesh = *r->first.blobs.require(s.gingiva.at(ScanRole::Lower));
  // No boundary edge, no non-manifold edge and one component together mean a single closed solid.
  const auto t = qv_mesh::solid_topology(*mesh);
  EXPECT_EQ(t.boundary_edges, 0u);
  EXPECT_EQ(t.non_manifold_edges, 0u);
  EXPECT_EQ(t.components, 1u);
  EXPECT_EQ(rep.at("vertices").get<uint64_t>(), mesh->vertices.size());
  EXPECT_EQ(rep.at("faces").get<uint64_t>(), mesh->faces.size());
  EXPECT_GT(rep.at("base_edges").get<uint64_t>(), 0u);
  EXPECT_GT(rep.at("margin_vertices").get<uint64_t>(), 0u);
  EXPECT_GT(rep.at("membrane_vertices").get<uint64_t>(), 0u);
  EXPECT_GT(rep.at("col_vertices").get<uint64_t>(), 0u);
  // In case coordinates: the gum's points lie around the scan's.
  const auto& scan = pair().lower.mesh;
  double sx = 0, gx = 0;
  for (const auto& p : scan.vertices) sx += p[0];
  for (size_t i = 0; i < scan.vertices.size(); ++i) gx += mesh->vertices[i][0];
  EXPECT_NEAR(gx / double(scan.vertices.size()), sx / double(scan.vertices.size()), 2.0);

  // Again with other parameters: the gum blob is replaced and the old one
  // leaves the store.
  auto again = gum(r->first, R"({"col_mm":1.0})");
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // s still refers to the first result's state, which the second run leaves alone; that is where
  // the old blob reference comes from.
  EXPECT_NE(aligners(again->first).gingiva.at(ScanRole::Lower), s.gingiva.at(ScanRole::Lower));
  EXPECT_FALSE(again->first.blobs.require(s.gingiva.at(ScanRole::Lower)).has_value());
}

// The two arches are computed side by side; on one thread they run one after
// the other. Both ways store the same gums, and the progress ends at the
// step's end.
TEST(Gingiva, BothArchesGiveTheSameGumsOnOneTwoAndEightThreads) {
  qva_module::loader();
  const auto c = labelled_pair({ScanRole::Upper, ScanRole::Lower});
  const auto runs = qv_jobs::under_thread_counts([&] {
    const auto ctx = qv_jobs::JobCtx::detached();
    auto r = qva_module::commands::auto_::with_span(0.6, 0.8, [&] { return gum(c, "null", ctx); });
    // A failed run gives one string instead of three, so the size check below stops the test and
    // prints the message.
    if (!r) return std::vector<std::string>{r.error().message()};
    const auto& g = aligners(r->first).gingiva;
    if (g.size() != 2) return std::vector<std::string>{"gums: " + std::to_string(g.size())};
    return std::vector<std::string>{g.at(ScanRole::Upper).to_hex(), g.at(ScanRole::Lower).to_hex(),
                                    std::to_string(ctx.progress().fraction)};
  });
  ASSERT_EQ(runs[0].size(), 3u) << runs[0][0];
  EXPECT_EQ(runs[0][2], std::to_string(0.8f));
  for (const auto& r : runs) EXPECT_EQ(r, runs[0]);
}

TEST(Gingiva, RefusalsAndCancellation) {
  qva_module::loader();
  const auto lower = labelled_pair({ScanRole::Lower});
  // The upper entry exists and its blob is in the store, so it is the content of that mesh that
  // gets refused. With no arch named, this one arch fails the whole run although the lower one is
  // fine.
  auto mismatch = lower;
  AlignersState s = aligners(mismatch);
  s.labels[ScanRole::Upper] = mismatch.blobs.insert(tetra(0));
  put(mismatch, s);
  const struct {
    const qv_case::CaseState* state;
    const char* params;
    const char* text;
  } cases[] = {
      {&lower, R"({"arch":"upper"})", "the upper arch has no tooth colours"},
      {&lower, R"({"col":1})", "parameters: "},
      {&mismatch, "null", "the tooth colours of the upper arch are missing"},
  };
  for (const auto& k : cases) {
    auto r = gum(*k.state, k.params);
    ASSERT_FALSE(r.has_value()) << k.params;
    EXPECT_EQ(r.error().kind, CommandError::Kind::Invalid) << k.params;
    EXPECT_TRUE(r.error().text.starts_with(k.text)) << r.error().text;
  }
  auto none = gum(pair_case(true), "null");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().text.starts_with("no arch has tooth colours")) << none.error().text;

  const auto ctx = qv_jobs::JobCtx::detached();
  // The start value must not look like a cancelled run: it is a failed one, so the last check
  // passes only if gum() assigned its own result. The block ends the watch before the result is
  // read.
  qv_command::CommandResult<qv_module_api::RunOutput> r = std::unexpected(CommandError::failed(""));
  {
    Watch w(ctx, [](const qv_jobs::Progress& p) { return p.fraction > 0.0f; });
    r = gum(lower, "null", ctx);
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, CommandError::Kind::Cancelled);
}

}  // namespace
