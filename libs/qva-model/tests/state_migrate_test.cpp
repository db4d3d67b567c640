// Upgrading stored documents: the step of each version, the fixtures of
// every stored version through the codec, and a project that keeps what
// it cannot read.
#include <unistd.h>

#include <filesystem>

#include "qv_project/read.hpp"
#include "qv_project/write.hpp"
#include "qva_model/state_codec.hpp"
#include "state_support.hpp"

namespace qva_state_test {
namespace {

namespace fs = std::filesystem;

// Only the file name carries the version, so a caller that decodes the result passes the same
// number again: fixture(2) reads aligners_v2.json and goes with version 2.
Value fixture(int version) { return json(read_data("aligners_v" + std::to_string(version) + ".json")); }

// Whole documents are compared after one step from version 2, so members the step must leave
// alone, such as x in the setup, are checked along with the changed ones.
TEST(StateMigrate, StepFromTwo) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // Each change is paired with inputs that must not trigger it. An existing trim object gets
  // recess_mm 0.0 but a missing trim is not created, bases are emptied only where present, and the
  // scope becomes all only when anterior meets a fix_molars that is the boolean true; the number 1
  // does not count.
  const Case cases[] = {
      {"recess set", R"({"trim":{"recess_mm":0.4,"mode":"smooth"}})", R"({"trim":{"mode":"smooth","recess_mm":0.0}})"},
      {"recess added", R"({"trim":{}})", R"({"trim":{"recess_mm":0.0}})"},
      {"no trim added", R"({"seeds":[]})", R"({"seeds":[]})"},
      {"trim not an object", R"({"trim":[1]})", R"({"trim":[1]})"},
      {"bases emptied", R"({"aligner_view":{"shown":true,"bases":[1,2]}})",
       R"({"aligner_view":{"shown":true,"bases":[]}})"},
      {"no bases added", R"({"aligner_view":{"shown":true}})", R"({"aligner_view":{"shown":true}})"},
      {"anterior and fixed", R"({"settings":{"setup":{"align_scope":"anterior","fix_molars":true,"x":1}}})",
       R"({"settings":{"setup":{"align_scope":"all","fix_molars":false,"x":1}}})"},
      {"anterior, not fixed", R"({"settings":{"setup":{"align_scope":"anterior","fix_molars":false}}})",
       R"({"settings":{"setup":{"align_scope":"anterior","fix_molars":false}}})"},
      {"premolars and fixed", R"({"settings":{"setup":{"align_scope":"premolars","fix_molars":true}}})",
       R"({"settings":{"setup":{"align_scope":"premolars","fix_molars":true}}})"},
      {"fixed as a number", R"({"settings":{"setup":{"align_scope":"anterior","fix_molars":1}}})",
       R"({"settings":{"setup":{"align_scope":"anterior","fix_molars":1}}})"},
      {"not an object", "[1,2]", "[1,2]"},
  };
  for (const auto& c : cases) {
    auto r = migrate(json(c.in), 2);
    // A failed result holds no document to compare, so the test stops here before the next line
    // reads it.
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, json(c.out)) << c.what;
  }
}

TEST(StateMigrate, StepsOfOtherVersions) {
  // Both members would be altered by the step of version 2, so the comparison below fails if that
  // step runs for another version.
  const Value doc = json(R"({"trim":{"recess_mm":0.4},"aligner_view":{"bases":[1]}})");
  // One call makes one step: from version 1 the recess stays 0.4 and the base stays, although the
  // following step would reset both.
  for (uint32_t v : {1u, 3u}) EXPECT_EQ(migrate(doc, v).value(), doc) << v;
  // 0 lies below the first version that can be read and 4 and 7 above the current 3; the error
  // carries the version that was asked for.
  for (uint32_t v : {0u, 4u, 7u}) {
    auto r = migrate(doc, v);
    ASSERT_FALSE(r) << v;
    EXPECT_EQ(r.error(), ModelError{v});
    EXPECT_EQ(r.error().message(), "no migration from schema version " + std::to_string(v));
  }
}

TEST(StateMigrate, FixturesThroughTheCodec) {
  const qv_project::ModuleCodec codec = aligners_codec();
  EXPECT_EQ(codec.current, 3u);

  // The codec passes the refusal of the migration on as its own error type, with the version and
  // the same text.
  auto v0 = codec.decode_from(fixture(0), 0);
  ASSERT_FALSE(v0);
  EXPECT_EQ(v0.error(), (qv_project::DecodeError{0, "no migration from schema version 0"}));

  // ASSERT macros need a function that returns void, so this lambda uses EXPECT and falls back to
  // a default state. A failed decode is then reported without a null pointer being read.
  auto state_of = [&](int version) {
    auto m = codec.decode_from(fixture(version), static_cast<uint32_t>(version));
    EXPECT_TRUE(m) << version << ": " << (m ? "" : m.error().text);
    const AlignersState* s = m ? m->downcast_ref<AlignersState>() : nullptr;
    EXPECT_NE(s, nullptr);
    return s ? *s : AlignersState{};
  };

  // Version 1 takes no change of its own, then the step of version 2.
  AlignersState v1 = state_of(1);
  EXPECT_EQ(v1.seeds, std::vector<Seed>{seed(11, 1, 2, 3)});
  EXPECT_EQ(v1.trim.mode, TrimMode::Straight);
  EXPECT_EQ(v1.trim.recess_mm, 0.0);
  EXPECT_EQ(v1.settings.setup.align_scope, SetupScope::Anterior);
  EXPECT_FALSE(v1.settings.setup.fix_molars);

  AlignersState v2 = state_of(2);
  EXPECT_EQ(v2.seeds, std::vector<Seed>{seed(21, 0.5, 0, -1)});
  EXPECT_EQ(v2.trim.mode, TrimMode::Equator);
  EXPECT_EQ(v2.trim.recess_mm, 0.0);
  EXPECT_EQ(v2.settings.interval_days, 10u);
  // All with unfixed molars is the pair the step writes for anterior with fixed molars.
  EXPECT_EQ(v2.settings.setup.align_scope, SetupScope::All);
  EXPECT_FALSE(v2.settings.setup.fix_molars);
  EXPECT_EQ(v2.settings.setup.incisor_weight, 3.0);
  EXPECT_TRUE(v2.aligner_view.shown);
  EXPECT_TRUE(v2.aligner_view.bases.empty());
  // The member no version knows is gone from the next write.
  EXPECT_EQ(v2.compact_json().find("old_member"), std::string::npos);

  // The current version is read as it is.
  AlignersState v3 = state_of(3);
  // Running the step of version 2 here would give 0.0, the scope All and no bases; anterior with
  // fixed molars is a valid pair in version 3.
  EXPECT_EQ(v3.trim.recess_mm, 0.4);
  EXPECT_EQ(v3.settings.setup.align_scope, SetupScope::Anterior);
  EXPECT_TRUE(v3.settings.setup.fix_molars);
  EXPECT_EQ(v3.aligner_view.bases.size(), 1u);
}

TEST(StateMigrate, ProjectKeepsNewerAndUnreadableDocuments) {
  // The process id keeps test processes that run at the same time apart, and the removal clears
  // whatever an earlier run under the same id left behind.
  const fs::path dir = fs::temp_directory_path() / ("qva_state_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  qv_project::ModuleCodecs codecs;
  register_aligners_codec(codecs);
  const qv_project::AppInfo app{"0.1.0", "test"};

  struct Case {
    const char* file;
    std::optional<qv_case::ModuleState> module;
    // An empty list does double duty: it expects no load message and also selects the branch below
    // that looks for a decoded state.
    std::vector<std::string> issues;
  };
  AlignersState current;
  current.seeds = {seed(11, 1, 2, 3)};
  current.tooth_speed = {{tooth(21), 0.5}};
  // Not const, because the loop moves each module out. The opaque entries carry 7 and 0 as their
  // own schema versions, one above and one below what the codec reads.
  Case cases[] = {
      {"current.qvprj", qv_case::ModuleState::make<AlignersState>(current), {}},
      {"newer.qvprj", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(7, fixture(7)),
       {"module aligners state has schema 7, newer than the supported 3: kept as is"}},
      {"old.qvprj", qv_case::ModuleState::make<qv_case::OpaqueModuleData>(0, fixture(0)),
       {"module aligners state could not be decoded: no migration from schema version 0"}},
  };
  for (auto& c : cases) {
    qv_case::CaseState st(qv_case::Case::make("P-1"));
    // Taken before the next line moves the module away; the last check of the loop needs it.
    const Value stored = c.module->to_json().value();
    st.set_module(std::string(kAlignersModuleId), std::move(*c.module));
    ASSERT_TRUE(qv_project::save(dir / c.file, qv_project::Project::make(app, "2024-05-01T10:00:00Z", st)));
    auto loaded = qv_project::load(dir / c.file, codecs);
    ASSERT_TRUE(loaded) << loaded.error().message();
    std::vector<std::string> issues;
    for (const auto& i : loaded->issues) issues.push_back(i.message());
    EXPECT_EQ(issues, c.issues) << c.file;
    const qv_case::CaseState& back = loaded->project.state;
    if (c.issues.empty()) {
      const AlignersState* s = back.module_data<AlignersState>(kAlignersModuleId);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(*s, current);
    } else {
      // Kept unread and unchanged, under its own version.
      const auto* kept = back.module_data<qv_case::OpaqueModuleData>(kAlignersModuleId);
      ASSERT_NE(kept, nullptr) << c.file;
      EXPECT_EQ(kept->value, stored);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qva_state_test
