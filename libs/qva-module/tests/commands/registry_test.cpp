/*
 * Checks how command lists are joined into one registry, how ids are looked up in it, and how
 * command parameters are read. The first test joins small made-up lists; the second inspects the
 * real shared registry. The parameter tests use a local record whose defaults differ from empty
 * values, which shows whether a value was read or left at its default.
 */
#include <gtest/gtest.h>

#include <set>

#include "qva_module/commands/registry.hpp"

namespace {

using namespace qva_module::commands;

// A command that hands back a copy of the case and a null reply; the registry tests never run it.
qv_command::CommandResult<qv_module_api::RunOutput> run_nothing(const qv_case::CaseState& s, const qv_json::Value&,
                                                                 const qv_jobs::JobCtx&) {
  return qv_module_api::RunOutput{s, qv_json::Value()};
}
qv_json::Value schema_nothing() { return qv_json::Value::object(); }

std::vector<CommandSpec> first() {
  return {{"a.one", "k1", "k1-doc", schema_nothing, run_nothing}, {"a.two", "k2", "k2-doc", schema_nothing, run_nothing}};
}
std::vector<CommandSpec> second() { return {{"b.three", "k3", "k3-doc", schema_nothing, run_nothing}}; }

TEST(Registry, ConcatenatesListsInOrder) {
  const SpecListFn lists[] = {first, second};
  const auto all = concat(lists);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "a.one");
  EXPECT_EQ(all[2].id, "b.three");
  EXPECT_TRUE(concat({}).empty());
}

TEST(Registry, SharedRegistryHasUniqueIdsAndExactLookups) {
  const auto a = all(), b = all();
  ASSERT_EQ(a.size(), b.size());
  std::set<std::string_view> ids;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].id, b[i].id);
    // Compares the function pointers, so two calls of all() must agree on the handlers as well as
    // on the ids.
    EXPECT_EQ(a[i].run, b[i].run);
    EXPECT_TRUE(ids.insert(a[i].id).second) << a[i].id;
    EXPECT_TRUE(is_registered(a[i].id));
  }
  // The shared list and all() must describe the same number of commands.
  EXPECT_EQ(shared().size(), a.size());
  // Groups, case variants and empty ids are never commands.
  for (std::string_view id : {"aligners.teeth", "ALIGNERS.TEETH.FIND", "", "aligners.teeth.find "})
    EXPECT_FALSE(is_registered(id)) << id;
}

// The defaults 7 and "x" are neither zero nor empty, so they cannot be mistaken for values filled
// in by the reader.
struct Params {
  int count = 7;
  std::string name = "x";
  bool operator==(const Params&) const = default;
};
// Makes count required, while a missing name becomes the empty string and not the default "x".
auto json_record(qv_json::Tag<Params>) {
  return qv_json::record<Params>("Params", qv_json::field("count", &Params::count),
                                 qv_json::field_or_empty("name", &Params::name));
}

TEST(ParseParams, NullGivesDefaultsOtherValuesAreRead) {
  // Reading {} would fail on the required "count"; null is not read at all.
  EXPECT_EQ(parse_params<Params>(qv_json::Value()).value(), Params{});
  EXPECT_FALSE(parse_params<Params>(qv_json::Value::object()));

  const qv_json::Value obj = {{"count", 3}, {"name", "y"}};
  EXPECT_EQ(parse_params<Params>(obj).value(), (Params{3, "y"}));
  // Read by position: 4 is the count, and the missing name comes out as "", unlike with null,
  // which keeps "x".
  EXPECT_EQ(parse_params<Params>(qv_json::Value::array({4})).value(), (Params{4, ""}));
  // Reading must leave the caller's JSON value as it was.
  EXPECT_EQ(obj, (qv_json::Value{{"count", 3}, {"name", "y"}}));

  // A number, a string, and an object whose member has the wrong type.
  for (const qv_json::Value& bad : {qv_json::Value(5), qv_json::Value("text"), qv_json::Value{{"count", "3"}}}) {
    auto r = parse_params<Params>(bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Invalid);
    // The expected text is taken from the reader itself, so this test fixes only the prefix and
    // not the reader's wording.
    const auto reader = qv_json::read<Params>(bad);
    ASSERT_FALSE(reader);
    EXPECT_EQ(r.error().text, "parameters: " + reader.error().message());
    EXPECT_EQ(r.error().message(), "invalid: parameters: " + reader.error().message());
  }
}

}  // namespace
