// The module catalogue and the qv-app message domain.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "qv_app/loader.hpp"
#include "qv_app/modules/modules.hpp"
#include "qv_auth_client/error.hpp"
#include "qv_i18n/fluent.hpp"

namespace qv_app {
namespace {

// Walks the card list from end to end: one installed module first, then the planned ones in a
// fixed order. The id list is compared as a whole, so a missing, extra or moved card fails at
// once, and the indexing below relies on those five entries.
TEST(ModuleCatalogue, CardsOfTheRegistry) {
  const auto reg = modules::registry();
  const auto cards = modules::cards(reg);
  std::vector<std::string_view> ids;
  for (const auto& c : cards) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"aligners", "model-builder", "splint", "crown-bridge", "implant"}));
  EXPECT_EQ(cards[0], (modules::ModuleInfo{"aligners", "AL", "\uE9CC", "aligners-name", "module-aligners-desc",
                                           "0.2.0-alpha.14", std::nullopt}));
  // Starts at 1 because card 0 is the installed module, which has a version and no status key. The
  // planned cards are the reverse: no version, and one shared status key.
  for (size_t i = 1; i < cards.size(); ++i) {
    EXPECT_FALSE(cards[i].version) << cards[i].id;
    EXPECT_EQ(cards[i].status_key, "module-status-planned") << cards[i].id;
  }
  EXPECT_EQ(cards[4].icon, "\uE86E");

  // Disabled modules have no card.
  auto reg2 = modules::registry();
  // Works on a second registry so that the switch does not disturb the first. With the one
  // installed module disabled, its card goes and the four planned cards stay: 5 - 1 = 4.
  ASSERT_TRUE(reg2.set_enabled("aligners", false).has_value());
  EXPECT_EQ(modules::cards(reg2).size(), 4u);
}

TEST(ModuleCatalogue, InstantiateComparesTheIdExactly) {
  // Another case, a trailing space and the empty id must all give null, as must "splint": it has a
  // card, but a card alone does not mean there is a module to create.
  for (std::string_view id : {"Aligners", "aligners ", "splint", ""}) EXPECT_EQ(modules::instantiate(id), nullptr) << id;
  auto a = modules::instantiate("aligners");
  auto b = modules::instantiate("aligners");
  ASSERT_TRUE(a && b);
  // Both objects are alive here, so different addresses prove that each call built its own
  // instance and that selection or other state is not shared between them.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->id(), "aligners");
}

// Another module through the interface: the generic row.
class OtherModule final : public qv_module_api::Module {
 public:
  // The id, name key and version come back unchanged in the expected row below. The remaining
  // overrides only make the class concrete and return empty values.
  std::string_view id() const override { return "ortho-x"; }
  std::string_view name_key() const override { return "ortho-x-name"; }
  std::string_view version() const override { return "1.0"; }
  qv_module_api::MenuTree menu() const override { return {}; }
  std::vector<qv_module_api::CommandDesc> commands() const override { return {}; }
  std::vector<qv_module_api::CommandSpec> command_specs() const override { return {}; }
  // An empty initialiser for std::expected<void, E> is the success value, so any command counts as
  // carried out.
  std::expected<void, qv_module_api::ModuleError> invoke(std::string_view, qv_module_api::ModuleCtx&) const override {
    return {};
  }
  bool leaf_done(const qv_case::CaseState&, std::string_view) const override { return false; }
  void select(std::string_view) override {}
  void inspector(qv_module_api::Ui&, qv_module_api::ModuleCtx&) override {}
  std::vector<qv_module_api::SceneEntry> scene() const override { return {}; }
  std::vector<qv_module_api::SceneEntry> scene_at(const qv_case::CaseState&, std::optional<uint32_t>) const override {
    return {};
  }
  std::pair<std::vector<qv_module_api::SceneEntry>, bool> scene_at_nowait(const qv_case::CaseState&,
                                                                          std::optional<uint32_t>) const override {
    return {};
  }
  qv_project::ModuleCodec data_codec() const override { return {}; }
};

TEST(ModuleCatalogue, OtherModulesGetTheGenericRow) {
  const OtherModule m;
  EXPECT_EQ(modules::installed_info(m),
            (modules::ModuleInfo{"ortho-x", "??", "\uE1DA", "ortho-x-name", "module-generic-desc", "1.0", std::nullopt}));
}

// Parses a Fluent text and returns its message ids as owned strings, so the set outlives the local
// resource. A parse error fails the calling test but does not stop it.
std::set<std::string> keys(std::string_view text) {
  std::vector<qv_i18n::fluent::ParseError> errors;
  const auto r = qv_i18n::fluent::Resource::parse(text, &errors);
  EXPECT_TRUE(errors.empty());
  return {r.ids().begin(), r.ids().end()};
}

TEST(AppMessages, RuntimeKeysExistInBothLanguages) {
  const auto list = runtime_keys();
  // An assertion rather than an expectation, because the loops below index into the list without
  // checking its length.
  ASSERT_EQ(list.size(), 81u);
  EXPECT_EQ(list.front(), "auth-error-invalid-issuer");
  EXPECT_EQ(list.back(), "app-print-warning-profile-not-validated");
  // The list keeps duplicates: each of the four planned rows contributes its own copy of the
  // status key.
  EXPECT_EQ(std::count(list.begin(), list.end(), "module-status-planned"), 4);
  // The sign-in family is the key of every error code, in code order.
  for (size_t i = 0; i < qv_auth_client::kAuthErrorCodeCount; ++i)
    EXPECT_EQ(list[i], qv_auth_client::i18n_key(static_cast<qv_auth_client::AuthErrorCode>(i)));
  // So are the catalogue's planned rows.
  size_t at = 15;
  // From index 15 each row takes three entries in the order name, description, status, so the
  // second row begins at 18. The shared counter makes the order of the three checks matter.
  for (const auto& row : modules::planned()) {
    EXPECT_EQ(list[at++], row.name_key);
    EXPECT_EQ(list[at++], row.desc_key);
    EXPECT_EQ(list[at++], *row.status_key);
  }

  auto en = assets().get("en/qv-app.ftl");
  // The lookup accepts a backslash as well as a slash between folder and file name.
  auto it = assets().get("it\\qv-app.ftl");
  ASSERT_TRUE(en && it);
  EXPECT_FALSE(assets().get("fr/qv-app.ftl"));
  EXPECT_TRUE(en->starts_with("# Quorvex application shell (English, base language).\n"));
  const auto en_keys = keys(*en);
  const auto it_keys = keys(*it);
  // Comparing whole sets catches a message added to one language only, even if it is not among the
  // runtime keys.
  EXPECT_EQ(en_keys, it_keys);
  for (auto k : list) {
    EXPECT_TRUE(en_keys.contains(std::string(k))) << k;
    EXPECT_TRUE(it_keys.contains(std::string(k))) << k;
  }
}

// In fresh processes (children), so that no earlier test has registered a
// domain yet.
int registration_in_fresh_process() {
  // The second call must change nothing; the count of "qv-app" below would be 2 if it registered
  // the domain again.
  register_bundles();
  register_bundles();
  const auto domains = qv_i18n::domains();
  const std::vector<std::string> want = {"qv-app", "qv-i18n", "qv-ui", "qva-module", "qv-update", "qv-diagnostics"};
  size_t at = 0;
  // Matches the wanted names as a subsequence: they must appear in this order, but other domains
  // may stand between them.
  for (const auto& d : domains)
    if (at < want.size() && d == want[at]) ++at;
  // Each check has its own exit code, so the child's status tells which one failed. The size test
  // comes first and guards front() against an empty list.
  if (at != want.size() || domains.front() != "qv-app") return 11;
  if (std::count(domains.begin(), domains.end(), "qv-app") != 1) return 12;
  // The qv-app texts win over qv-i18n's for the keys both have.
  if (qv_i18n::tr("cancel") != loader().get("cancel")) return 13;
  if (&loader() != &loader()) return 14;
  if (!qv_i18n::set_language(qv_i18n::Lang::It)) return 15;
  if (qv_i18n::tr("module-splint") != "Bite") return 16;
  if (!qv_i18n::set_language(qv_i18n::Lang::En)) return 17;
  if (qv_i18n::tr("module-splint") != "Splint") return 18;
  if (loader().get_args("error-module-missing", {{"module", "splint"}}).find("The module") == std::string::npos)
    return 19;
  return 0;
}

int italian_before_registration() {
  // The language is chosen before any domain exists, so a domain registered later has to pick up
  // the current language by itself.
  if (!qv_i18n::set_language(qv_i18n::Lang::It)) return 10;
  // The loader's own first call registers the domain, in Italian at once.
  if (loader().get("module-splint") != "Bite") return 11;
  register_bundles();
  return qv_i18n::tr("module-crown-bridge") == "Corone e ponti" ? 0 : 12;
}

TEST(AppMessages, RegisteredFirstAndFollowTheLanguage) {
  // The threadsafe style starts the test program anew for each EXPECT_EXIT instead of only
  // forking, so the child does not inherit domains registered by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function's return value becomes the exit status, with 0 as the only pass. _Exit skips
  // static destructors and exit handlers, which could otherwise affect the result.
  EXPECT_EXIT(std::_Exit(registration_in_fresh_process()), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(italian_before_registration()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv_app
