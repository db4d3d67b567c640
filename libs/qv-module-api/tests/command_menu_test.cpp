/*
 * Tests import id matching, running command specs and walking menu trees. A small command that
 * appends a tag to the case notes stands for real ones, and leaf() and group() build the trees.
 * The expected lists fix the order of the walks as well as their content.
 */
#include <gtest/gtest.h>

#include "qv_module_api/menu.hpp"
#include "qv_module_api/command_spec.hpp"

namespace qv_module_api {
namespace {

using qv_case::CaseState;
using qv_json::Value;

TEST(ImportScans, RecognisesTheLastDottedPart) {
  for (const char* yes : {"import-scans", "case.import-scans", "aligners.case.import-scans"})
    EXPECT_TRUE(is_import_scans_command(yes)) << yes;
  // The comparison is exact, so case and a trailing space count, and "import-scans." fails because
  // its last part is empty.
  for (const char* no : {"", ".", "import-scans.", "aligners.case.import-scan", "aligners.case.import-scans ",
                         "ALIGNERS.CASE.IMPORT-SCANS", "aligners.case.Import-Scans", "aligners.case.import-scans-now"})
    EXPECT_FALSE(is_import_scans_command(no)) << no;
}

// Adds the parameter's "tag" to the case's notes and reports it.
CommandResult<RunOutput> tag_run(const CaseState& state, const Value& params, const qv_jobs::JobCtx&) {
  if (!params.contains("tag")) return std::unexpected(CommandError::invalid("parameters: missing field `tag`"));
  // Works on a copy, so the caller's state keeps its notes; the test below checks that they are
  // still empty.
  CaseState next = state;
  next.case_.notes += params["tag"].get<std::string>();
  return RunOutput{std::move(next), Value{{"added", params["tag"]}}};
}
// The doubled braces make `properties` an object holding one key, "tag".
Value tag_schema() { return Value{{"type", "object"}, {"properties", {{"tag", {{"type", "string"}}}}}}; }

constexpr CommandSpec kTag{"test.tag", "test-cmd-tag", "test-cmd-tag-doc", tag_schema, tag_run};

TEST(CommandSpec, ExecuteAndSpecCommand) {
  const CaseState state(qv_case::Case::make("P"));
  const auto ctx = qv_jobs::JobCtx::detached();
  auto out = kTag.execute(state, Value{{"tag", "x"}}, ctx);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->second, (Value{{"added", "x"}}));

  SpecCommand cmd(kTag, Value{{"tag", "ab"}});
  EXPECT_EQ(cmd.id(), "test.tag");
  EXPECT_EQ(cmd.label_key(), "test-cmd-tag");
  auto first = cmd.apply(state, ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->case_.notes, "ab");
  // Appending makes the second run visible: "ab" becomes "abab", which shows that apply() left the
  // stored parameters usable.
  auto second = cmd.apply(*first, ctx);  // same parameters again
  EXPECT_EQ(second->case_.notes, "abab");
  EXPECT_EQ(cmd.params(), (Value{{"tag", "ab"}}));
  EXPECT_EQ(state.case_.notes, "");

  // Without the tag the command fails, and apply() must pass that same error through.
  SpecCommand bad(kTag, Value::object());
  auto err = bad.apply(state, ctx);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), CommandError::invalid("parameters: missing field `tag`"));

  Value a = kTag.schema(), b = kTag.schema();
  EXPECT_EQ(a, b);
  // Changing one returned schema must not show up in the next call's result.
  a["type"] = "array";
  EXPECT_NE(a, kTag.schema());
}

// The id doubles as the command, so the expected command and step lists can be written with item
// ids.
MenuItem leaf(std::string_view id, bool step = false) {
  return MenuItem{id, "k", "i", MenuCommand{id}, {}, {}, step, false};
}
MenuItem group(std::string_view id, std::vector<MenuItem> children, bool step = false) {
  return MenuItem{id, "k", "i", MenuGroup{std::move(children)}, {}, {}, step, false};
}

TEST(MenuTree, Walks) {
  const MenuTree empty;
  // An empty tree gives nulls and empty results, not errors.
  EXPECT_FALSE(empty.iter().next());
  EXPECT_EQ(empty.find("a"), nullptr);
  EXPECT_FALSE(empty.path_to("a"));
  EXPECT_TRUE(empty.command_ids().empty());
  EXPECT_TRUE(empty.step_ids().empty());
  EXPECT_TRUE(empty.duplicate_ids().empty());

  MenuTree t;
  t.roots.push_back(group("A", {leaf("A1", true), leaf("A2")}));
  t.roots.push_back(group("B", {leaf("B1", true)}, true));
  std::vector<std::pair<size_t, std::string_view>> walked;
  auto it = t.iter();
  while (auto e = it.next()) walked.emplace_back(e->first, e->second->id);
  // Depth counts from 0 at the roots, and a group comes before its children.
  EXPECT_EQ(walked, (std::vector<std::pair<size_t, std::string_view>>{{0, "A"}, {1, "A1"}, {1, "A2"}, {0, "B"}, {1, "B1"}}));
  EXPECT_EQ(*t.path_to("B1"), (std::vector<std::string_view>{"B", "B1"}));
  EXPECT_EQ(*t.path_to("A"), (std::vector<std::string_view>{"A"}));
  EXPECT_EQ(t.find("A")->id, "A");
  EXPECT_TRUE(t.find("A")->group());
  EXPECT_EQ(t.command_ids(), (std::vector<std::string_view>{"A1", "A2", "B1"}));
  // B is flagged as a step yet missing here, because a group contributes its flagged leaves and
  // not itself.
  EXPECT_EQ(t.step_ids(), (std::vector<std::string_view>{"A1", "B1"}));
  EXPECT_TRUE(t.duplicate_ids().empty());

  const MenuItem stepped = group("G", {leaf("x"), leaf("y", true)}, true);
  EXPECT_EQ(stepped.step_ids(), std::vector<std::string_view>{"y"});
}

TEST(MenuTree, DuplicatesAndFirstMatch) {
  MenuTree aaa;
  // The third and fourth items repeat a, giving a a, which collapses to one.
  for (auto id : {"a", "b", "a", "a"}) aaa.roots.push_back(leaf(id));
  EXPECT_EQ(aaa.duplicate_ids(), std::vector<std::string_view>{"a"});
  MenuTree abab;
  for (auto id : {"a", "b", "a", "b", "a"}) abab.roots.push_back(leaf(id));
  // The repeats are a, b, a; no two neighbours are equal, so a is reported twice.
  EXPECT_EQ(abab.duplicate_ids(), (std::vector<std::string_view>{"a", "b", "a"}));

  MenuTree twice;
  // The nested x is a step and the root x is not, so the flag tells which one find() returned.
  // Pre-order enters g before reaching the second root.
  twice.roots.push_back(group("g", {leaf("x", true)}));
  twice.roots.push_back(leaf("x"));
  EXPECT_TRUE(twice.find("x")->step);  // the one met first in pre-order
  EXPECT_EQ(*twice.path_to("x"), (std::vector<std::string_view>{"g", "x"}));
}

}  // namespace
}  // namespace qv_module_api
