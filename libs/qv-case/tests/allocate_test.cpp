/*
 * Runs allocate_with over a table of imports and checks which arch or bite place each file gets. A
 * row's scans and claims become Scan and FileClaim values, one call is made, and its decisions,
 * moves and warnings are flattened to strings and compared with the row. Scan ids are random, so
 * describe and the test loop turn them back into source names first. A separate test covers
 * check_arches, whose error names the module that locks the arches.
 */
#include <gtest/gtest.h>

#include "qv_case/import.hpp"

namespace {

using namespace qv_case;
using namespace qv_case::import;

struct Existing {
  const char* name;
  ScanRole role;
  RoleSource source = RoleSource::Explicit;
};

// One incoming file. A role left at nullopt was not supplied; a requested role beats a name hint
// for the same arch.
struct Claim {
  const char* name;
  std::optional<ScanRole> requested = std::nullopt;
  std::optional<ScanRole> hint = std::nullopt;
  std::optional<ScanRole> guessed = std::nullopt;
  // Ranks guesses against each other. The highest is served first, whatever the file order; on a
  // tie the earlier file goes first.
  float confidence = 0;
};

struct AllocationRow {
  const char* title;
  std::vector<Existing> scans;
  std::vector<Claim> claims;
  bool locked = false;
  // One entry per claim, in claim order, even where the claims are served in another order.
  std::vector<std::string> decisions = {};
  std::vector<std::string> moves = {};
  std::vector<std::string> warnings = {};
};

const auto U = ScanRole::Upper;
const auto L = ScanRole::Lower;
const auto B = ScanRole::Bite;
const auto P = RoleSource::Provisional;
// Fills a role position that a row leaves open, so that guessed and confidence can be given by
// position.
const std::nullopt_t _ = std::nullopt;

// "place upper detected [P]", "fail role_clash", "skip"
std::vector<std::string> describe(const Allocation& a, const std::vector<Scan>& scans) {
  // An id that is not among the scans gives "?", so a wrong id shows up as a difference in the
  // compared text.
  auto name_of = [&](const Uuid& id) {
    for (const Scan& s : scans)
      if (s.id == id) return s.source_name;
    return std::string("?");
  };
  std::vector<std::string> out;
  for (const Decision& d : a.decisions) {
    switch (d.kind) {
      case Decision::Kind::Skip: out.push_back("skip"); break;
      case Decision::Kind::Fail: {
        // The arguments follow in the order the error holds them, and the expected strings depend
        // on that order.
        std::string s = "fail " + std::string(d.error.code());
        for (const auto& [k, v] : d.error.args()) s += " " + k + "=" + v;
        out.push_back(s);
        break;
      }
      case Decision::Kind::Place: {
        std::string s = "place " + std::string(to_text(d.role)) + " " + std::string(to_text(d.source));
        if (!d.replaces.empty()) {
          s += " [";
          for (size_t i = 0; i < d.replaces.size(); ++i) s += (i ? " " : "") + name_of(d.replaces[i]);
          s += "]";
        }
        out.push_back(s);
      }
    }
  }
  return out;
}

// The move rows follow one provisional scan P in the upper arch. A file guessed upper at 0.9 takes
// upper, and P steps aside to the free lower arch. Add B, guessed lower at 0.5, and lower is
// needed too: the move is dropped, P counts as replaced by A, and no move is reported. An explicit
// claim on the other arch stops the move in the same way.
TEST(Allocate, TableOfCases) {
  // In the bite row the limit is 2, and B1 and B2 fill it. The requested X and Z go before the
  // hinted Y: X replaces B2, Z replaces B1, and Y is skipped because both places are now taken by
  // new files. A file guessed as bite is treated like one without a guess and gets a free arch,
  // lower before upper.
  const std::vector<AllocationRow> rows = {
      {"no claims", {}, {}, false, {}, {}, {}},
      {"two names read upper",
       {{"old", U}},
       {{"a_upper.stl", _, U}, {"b_upper.stl", _, U}},
       false,
       {"fail role_clash name=a_upper.stl role=upper", "fail role_clash name=b_upper.stl role=upper"},
       {},
       {}},
      {"a requested role beats a name hint",
       {},
       {{"a.stl", L}, {"lower.stl", _, L}},
       false,
       {"place lower explicit", "fail role_clash name=lower.stl role=lower"},
       {},
       {}},
      {"two requested roles clash",
       {},
       {{"a.stl", U}, {"b.stl", U}, {"upper.stl", _, U}},
       false,
       {"fail role_clash name=a.stl role=upper", "fail role_clash name=b.stl role=upper",
        "fail role_clash name=upper.stl role=upper"},
       {},
       {}},
      {"a hinted file replaces the arch scan",
       {{"old", U}},
       {{"upper.stl", _, U}},
       false,
       {"place upper file_name [old]"},
       {},
       {"case-import-warn-replaced name=upper.stl old=old role=upper"}},
      {"a guess moves a provisional scan",
       {{"P", U, P}},
       {{"a.stl", _, _, U, 0.9f}},
       false,
       {"place upper detected"},
       {"P upper->lower"},
       {"case-import-warn-provisional-moved name=P role=lower"}},
      {"a second guess undoes the move",
       {{"P", U, P}},
       {{"A", _, _, U, 0.9f}, {"B", _, _, L, 0.5f}},
       false,
       {"place upper detected [P]", "place lower detected"},
       {},
       {"case-import-warn-replaced name=A old=P role=upper"}},
      {"guesses go by confidence, not file order",
       {{"P", U, P}},
       {{"B", _, _, L, 0.5f}, {"A", _, _, U, 0.9f}},
       false,
       {"place lower detected", "place upper detected [P]"},
       {},
       {"case-import-warn-replaced name=A old=P role=upper"}},
      {"claimed arches come before guesses",
       {{"P", U, P}},
       {{"A", _, _, U, 0.9f}, {"B", L}},
       false,
       {"place upper detected [P]", "place lower explicit"},
       {},
       {"case-import-warn-replaced name=A old=P role=upper"}},
      {"a reserved arch stops the move",
       {{"P", L, P}},
       {{"A", L}, {"B", U}},
       false,
       {"place lower explicit [P]", "place upper explicit"},
       {},
       {"case-import-warn-replaced name=A old=P role=lower"}},
      {"locked arches refuse a replacement but take a free arch",
       {{"old", U}},
       {{"a.stl", U}, {"b.stl", L}},
       true,
       {"fail arches_locked module=future", "place lower explicit"},
       {},
       {}},
      {"locked arches make a provisional arch not free for a guess",
       {{"P", U, P}},
       {{"a.stl", _, _, U, 0.9f}},
       true,
       {"place lower provisional"},
       {},
       {"case-import-warn-arch-conflict name=a.stl role=lower"}},
      {"a guess for a taken arch with the other arch taken needs a role",
       {{"u", U}, {"l", L}},
       {{"a.stl", _, _, U, 0.9f}},
       false,
       {"fail needs_role name=a.stl"},
       {},
       {}},
      {"bite limit: two replaced, one skipped",
       {{"B1", B}, {"B2", B}},
       {{"X", B}, {"Y", _, B}, {"Z", B}},
       false,
       {"place bite explicit [B2]", "skip", "place bite explicit [B1]"},
       {},
       {"case-import-warn-bite-limit-replaced name=X old=B2 max=2",
        "case-import-warn-bite-limit-replaced name=Z old=B1 max=2", "case-import-warn-bite-limit-skipped name=Y max=2"}},
      {"bite scans are never locked",
       {{"B1", B}},
       {{"X", _, B}, {"Y", _, B}},
       true,
       {"place bite file_name", "place bite file_name [B1]"},
       {},
       {"case-import-warn-bite-limit-replaced name=Y old=B1 max=2"}},
      {"files without any hint fill lower, then upper, then need a role",
       {},
       {{"a"}, {"b", _, _, B, 1.0f}, {"c"}},
       false,
       {"place lower provisional", "place upper provisional", "fail needs_role name=c"},
       {},
       {"case-import-warn-provisional name=a role=lower", "case-import-warn-provisional name=b role=upper"}},
      {"equal confidence keeps file order",
       {},
       {{"a", _, _, U, 0.5f}, {"b", _, _, U, 0.5f}},
       false,
       {"place upper detected", "place lower provisional"},
       {},
       {"case-import-warn-arch-conflict name=b role=lower"}},
      {"NaN confidence sorts above every number",
       {},
       {{"a", _, _, U, 0.9f}, {"b", _, _, U, std::nanf("")}},
       false,
       {"place lower provisional", "place upper detected"},
       {},
       {"case-import-warn-arch-conflict name=a role=lower"}},
  };

  for (const AllocationRow& row : rows) {
    // Adds the row's title to a failure message, since all rows share the expectations below.
    SCOPED_TRACE(row.title);
    std::vector<Scan> scans;
    for (const Existing& e : row.scans) {
      Scan s;
      // Replacements and moves refer to scans by id, so each scan needs its own.
      s.id = Uuid::new_v4();
      s.role = e.role;
      s.role_source = e.source;
      s.source_name = e.name;
      scans.push_back(s);
    }
    std::vector<FileClaim> claims;
    for (const Claim& c : row.claims) claims.push_back(FileClaim{c.name, c.requested, c.hint, c.guessed, c.confidence});
    // The optional names the locking module, which returns as module=future in the refusal. A lock
    // stops a replacement in an arch, but a free arch can still be filled and bite scans are not
    // affected.
    Allocation a = allocate_with(scans, claims, row.locked ? std::optional<std::string>("future") : std::nullopt);
    EXPECT_EQ(describe(a, scans), row.decisions);
    std::vector<std::string> moves;
    for (const ScanMove& m : a.moves)
      for (const Scan& s : scans)
        if (s.id == m.scan)
          moves.push_back(s.source_name + " " + std::string(to_text(m.from)) + "->" + std::string(to_text(m.to)));
    EXPECT_EQ(moves, row.moves);
    std::vector<std::string> warnings;
    for (const ImportWarning& w : a.warnings) {
      std::string s = w.key;
      // Arguments in the order the message table lists them.
      for (const char* k : {"name", "old", "role", "max"})
        if (w.args.contains(k)) s += std::string(" ") + k + "=" + w.args.at(k);
      warnings.push_back(s);
    }
    EXPECT_EQ(warnings, row.warnings);
  }
}

// The modules are set in the order zz, mm, yet the error names mm: the choice follows the module
// name, not the order of insertion. A state without modules is not locked.
TEST(Allocate, LockedModuleIsTheFirstOpaqueState) {
  CaseState st(Case::make(""));
  EXPECT_FALSE(check_arches(st));
  st.set_module("zz", ModuleState::make<OpaqueModuleData>(1, qv_json::Value::object()));
  st.set_module("mm", ModuleState::make<OpaqueModuleData>(1, qv_json::Value::object()));
  auto e = check_arches(st);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "arches_locked");
  EXPECT_EQ(e->module, "mm");
}

}  // namespace
