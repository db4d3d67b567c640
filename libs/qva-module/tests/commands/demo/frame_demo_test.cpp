/*
 * Puts two commands to the test: aligners.frame, which sets the patient position from a reference
 * arch, and aligners.demo, which puts a generated arch into a case. Apart from the id table, the
 * tests build a CaseState in memory, pass it with JSON parameters through run(), and read back a
 * pair: the new state first, the report second. The input state is left as it was, so several runs
 * can start from one state and be compared. Refusals come back as an error with a text.
 */
#include <gtest/gtest.h>

#include "../../fixtures.hpp"
#include "../import/cases.hpp"
#include "qva_module/commands/demo.hpp"
#include "qva_module/commands/registry.hpp"

namespace {

using namespace qva_module_test;
using qv_case::RoleSource;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;
namespace demo = qva_module::commands::demo;

qv_jobs::JobCtx ctx() { return qv_jobs::JobCtx::detached(); }

// The id has to be a registered command, because the result of find is dereferenced at once. The
// JSON text "null" stands for a call without parameters.
qv_command::CommandResult<qv_module_api::RunOutput> run(std::string_view id, const qv_case::CaseState& s,
                                                        const char* params) {
  return qva_module::commands::find(id)->execute(s, Value::parse(params), ctx());
}

qv_case::CaseState empty_case(std::string code = "") { return qv_case::CaseState(qv_case::Case::make(std::move(code))); }

// --- patient position --------------------------------------------------------

TEST(Frame, TheReferenceArchAndItsRefusals) {
  // With both arches present and no parameters, the lower arch is the reference. With an upper
  // scan alone, "auto" falls back to it, while an explicit "lower" is refused.
  qv_case::CaseState both = empty_case("P");
  place(both, patch(), ScanRole::Upper, RoleSource::Explicit, "a.stl");
  place(both, patch(), ScanRole::Lower, RoleSource::Explicit, "b.stl");
  auto r = run("aligners.frame", both, "null");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->second.at("arch"), "lower");
  EXPECT_EQ(r->second.at("source"), "mesh");
  EXPECT_EQ(r->first.case_.scans, both.case_.scans);
  EXPECT_EQ(r->first.blobs.debug(), both.blobs.debug());
  EXPECT_TRUE(r->first.modules.empty());
  EXPECT_EQ(r->first.case_.world_frame.from_case, *qv_json::read<qv_case::Pose>(r->second.at("from_case")));

  qv_case::CaseState upper = empty_case("P");
  place(upper, patch(), ScanRole::Upper, RoleSource::Explicit, "a.stl");
  auto u = run("aligners.frame", upper, R"({"reference":"auto"})");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->second.at("arch"), "upper");
  auto no_lower = run("aligners.frame", upper, R"({"reference":"lower"})");
  ASSERT_FALSE(no_lower.has_value());
  EXPECT_EQ(no_lower.error().text, "the case has no lower scan");

  qv_case::CaseState guess = empty_case("P");
  place(guess, patch(), ScanRole::Lower, RoleSource::Provisional, "g.stl");
  auto g = run("aligners.frame", guess, "null");
  ASSERT_FALSE(g.has_value());
  EXPECT_TRUE(g.error().text.starts_with("The arch of g.stl is not confirmed yet")) << g.error().text;
  // This case would also be refused for its provisional scan, so the "parameters: " text shows
  // that the parameters are checked before the scans.
  auto bad = run("aligners.frame", guess, R"({"reference":"left"})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("parameters: "));
}

// --- demonstration arch ------------------------------------------------------

TEST(Demo, ScanIdsAreFixedByArchAndSeed) {
  // The last group of the id is seed * 2, plus 1 for the upper arch, cut to 48 bits. Lower with
  // seed 7 gives 14, written 00000000000e. In the last row the seed (1 << 47) + 3 doubles to (1 <<
  // 48) + 6; bit 48 falls outside the twelve hex digits, so 6 + 1 = 7 is left.
  const struct {
    qva_algo::anatomy::Arch arch;
    uint64_t seed;
    const char* id;
  } cases[] = {
      {qva_algo::anatomy::Arch::Lower, 0, "de300000-0000-4000-8000-000000000000"},
      {qva_algo::anatomy::Arch::Upper, 0, "de300000-0000-4000-8000-000000000001"},
      {qva_algo::anatomy::Arch::Lower, 7, "de300000-0000-4000-8000-00000000000e"},
      {qva_algo::anatomy::Arch::Upper, (uint64_t{1} << 47) + 3, "de300000-0000-4000-8000-000000000007"},
  };
  for (const auto& c : cases) {
    qva_algo::demo::Params p;
    p.arch = c.arch;
    p.seed = c.seed;
    EXPECT_EQ(demo::demo_scan_id(p).to_string(), c.id);
  }
}

TEST(Demo, TheSameParametersGiveTheSameArch) {
  auto a = run("aligners.demo", empty_case(), "null");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  const Value& out = a->second;
  EXPECT_EQ(out.at("arch"), "lower");
  EXPECT_EQ(out.at("severity"), "moderate");
  EXPECT_EQ(out.at("seed"), 7);
  EXPECT_TRUE(out.at("module_cleared").empty());
  const auto& state = a->first;
  ASSERT_EQ(state.case_.scans.size(), 1u);
  const auto& scan = state.case_.scans[0];
  EXPECT_EQ(scan.id.to_string(), "de300000-0000-4000-8000-00000000000e");
  EXPECT_EQ(scan.source_name, "demo-lower-moderate-seed7");
  EXPECT_EQ(scan.role_source, RoleSource::Explicit);
  EXPECT_EQ(state.case_.patient_code, "DEMO");
  EXPECT_EQ(out.at("scan_blob"), scan.mesh.to_hex());
  const auto& s = aligners(state);
  EXPECT_EQ(s.seeds.size(), out.at("teeth").size());
  const auto labels = state.mesh(s.labels.at(ScanRole::Lower));
  EXPECT_EQ(labels->vertex_labels->size(), state.mesh(scan.mesh)->vertices.size());
  EXPECT_FALSE(state.mesh(scan.mesh)->vertex_labels.has_value());

  // Lower is the default arch, so this is the same request again, on a case that already holds its
  // result. Report and store must match the first run, down to the empty module_cleared.
  auto b = run("aligners.demo", a->first, R"({"arch":"lower"})");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->second, out);
  EXPECT_EQ(b->first.blobs.debug(), a->first.blobs.debug());

  // Another draw replaces it: the old blobs go.
  auto c = run("aligners.demo", a->first, R"({"seed":8,"severity":"mild"})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->first.blobs.size(), 2u);
  EXPECT_FALSE(c->first.blobs.contains(scan.mesh));
  EXPECT_EQ(aligners(c->first).seeds.size(), c->second.at("teeth").size());
}

// A demo arch may replace the scan of its own arch, even a patient's, but not join a patient's
// scan of another arch. So "lower" is refused next to the upper patient scan, while "upper" takes
// its place and the case keeps its code P-7.
TEST(Demo, NeverAddsAnArchToAPatientCase) {
  qv_case::CaseState patient = empty_case("P-7");
  place(patient, patch(), ScanRole::Upper, RoleSource::Explicit, "upper.stl");
  auto lower = run("aligners.demo", patient, R"({"arch":"lower"})");
  ASSERT_FALSE(lower.has_value());
  EXPECT_EQ(lower.error().kind, qv_command::CommandError::Kind::Invalid);
  EXPECT_EQ(lower.error().text,
            "a demo arch goes only into a case of demo arches: this case holds scans of a patient, and no arch is ever "
            "made up for them");
  auto upper = run("aligners.demo", patient, R"({"arch":"upper"})");
  ASSERT_TRUE(upper.has_value()) << upper.error().message();
  EXPECT_EQ(upper->first.case_.patient_code, "P-7");
  ASSERT_EQ(upper->first.case_.scans.size(), 1u);
  EXPECT_TRUE(demo::is_demo_id(upper->first.case_.scans[0].id));

  auto demo_upper = run("aligners.demo", empty_case(), R"({"arch":"upper"})");
  ASSERT_TRUE(demo_upper.has_value());
  EXPECT_TRUE(run("aligners.demo", demo_upper->first, R"({"arch":"lower"})").has_value());
  // The bite scan has an ordinary id and counts as a patient's scan. Neither request would replace
  // it, so both are refused, even the one for the arch that is already a demo.
  qv_case::CaseState with_bite = demo_upper->first;
  place(with_bite, patch(), ScanRole::Bite, RoleSource::Explicit, "bite.stl");
  for (const char* p : {R"({"arch":"upper"})", R"({"arch":"lower"})"})
    EXPECT_FALSE(run("aligners.demo", with_bite, p).has_value()) << p;
  EXPECT_TRUE(run("aligners.demo", empty_case(), R"({"colour":1})").error().text.starts_with("parameters: "));
}

TEST(Demo, ReplacingAnArchClearsWhatDescribedTheOldModel) {
  auto up = run("aligners.demo", empty_case(), R"({"arch":"upper"})");
  ASSERT_TRUE(up.has_value());
  auto both = run("aligners.demo", up->first, R"({"arch":"lower"})");
  ASSERT_TRUE(both.has_value());
  qv_case::CaseState state = both->first;
  AlignersState s = aligners(state);
  // The two meshes differ, so each crown has its own blob and the last checks can tell the removed
  // one (31, lower) from the kept one (11, upper).
  const auto c31 = state.blobs.insert(tetra(0)), c11 = state.blobs.insert(tetra(5));
  s.crowns[*qv_case::Fdi::try_from(31)] = c31;
  s.crowns[*qv_case::Fdi::try_from(11)] = c11;
  s.tooth_frames[*qv_case::Fdi::try_from(31)] = {};
  s.bite_registered = true;
  put(state, s);

  auto r = run("aligners.demo", state, R"({"arch":"lower","seed":3})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::set<std::string> cleared;
  for (const auto& n : r->second.at("module_cleared")) cleared.insert(n.get<std::string>());
  // The bite relates both arches, so a new lower arch alone is enough to clear it. Crowns are
  // cleared tooth by tooth: 31 goes and 11 stays.
  EXPECT_TRUE(cleared.contains("bite_registered"));
  EXPECT_TRUE(cleared.contains("crowns"));
  EXPECT_TRUE(cleared.contains("tooth_frames"));
  EXPECT_FALSE(cleared.contains("seeds")) << "the demonstration brings its own";
  const auto& after = aligners(r->first);
  EXPECT_FALSE(after.bite_registered);
  EXPECT_FALSE(after.crowns.contains(*qv_case::Fdi::try_from(31)));
  EXPECT_TRUE(after.crowns.contains(*qv_case::Fdi::try_from(11)));
  EXPECT_FALSE(r->first.blobs.contains(c31));
  EXPECT_TRUE(r->first.blobs.contains(c11));
  for (const auto& sd : after.seeds)
    if (qva_model::in_arch(sd.fdi, ScanRole::Lower)) {
      EXPECT_NE(std::find(r->second.at("teeth").begin(), r->second.at("teeth").end(), sd.fdi.get()),
                r->second.at("teeth").end());
    }
}

}  // namespace
