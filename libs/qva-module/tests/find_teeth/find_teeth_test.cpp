/*
 * Checks the find-teeth settings from two sides: the command that stores the missing teeth and the
 * third-molar switch in a case, and the helpers that parse, format and lay out the teeth. A run
 * returns the new case and a JSON reply, and later runs start from the case the first one
 * returned.
 */
#include <gtest/gtest.h>

#include "../commands/import/cases.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/find_teeth/find_teeth.hpp"
#include "qva_module/module.hpp"

namespace {

namespace ft = qva_module::find_teeth;
using qv_json::Value;

qv_command::CommandResult<qv_module_api::RunOutput> run(const qv_case::CaseState& s, const char* p) {
  return qva_module::commands::find("aligners.settings.find-teeth")
      ->execute(s, Value::parse(p), qv_jobs::JobCtx::detached());
}

TEST(FindTeethSettings, CommandStoresSortedPermanentNumbers) {
  qva_module::loader();
  const qv_case::CaseState fresh(qv_case::Case::make("P"));
  auto r = run(fresh, R"({"missing":[45,35,45]})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->second, Value::parse(R"({"missing":[35,45],"third_molars":false})"));
  EXPECT_EQ(ft::leaf_params(r->first), Value::parse(R"({"missing":[35,45],"third_molars":false})"));
  // A key that is absent or null keeps the stored value; only an explicit empty list, as below,
  // clears the teeth.
  for (const char* keep : {"{}", "null", R"({"third_molars":null})"}) {
    auto k = run(r->first, keep);
    ASSERT_TRUE(k.has_value()) << keep;
    EXPECT_EQ(k->second, r->second) << keep;
  }
  auto empty = run(r->first, R"({"missing":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->second.at("missing").empty());
  auto bad = run(r->first, R"({"missing":[55]})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "55 is not a valid tooth number");
  EXPECT_TRUE(run(r->first, R"({"missing":[35],"extra":1})").error().text.starts_with("parameters: "));
  EXPECT_EQ(ft::leaf_params(fresh), Value::parse(R"({"missing":[],"third_molars":false})"));
}

TEST(FindTeethSettings, TypedTextAndLayout) {
  // Commas, semicolons, blanks and the no-break space all separate. The last literal is split
  // because a hex escape would otherwise swallow the digits 35.
  for (const char* t : {"35, 45", "45 35;35", "+45,35", "45\xc2\xa0" "35"}) {
    const auto p = ft::parse_missing(t);
    EXPECT_EQ(p.teeth, (std::vector<uint8_t>{35, 45})) << t;
    EXPECT_TRUE(p.bad.empty()) << t;
    EXPECT_EQ(ft::format_missing(p.teeth), "35, 45");
  }
  // 300 must be reported, not cut to eight bits, where it would become the valid tooth 44.
  const auto bad = ft::parse_missing("35, abc, 19, -, +, 300");
  EXPECT_EQ(bad.bad, (std::vector<std::string>{"abc", "19", "-", "+", "300"}));
  EXPECT_EQ(ft::format_missing({}), "");
  // Eight cells of 26 and seven gaps of 6 fill 250 exactly; one point less gives four columns.
  EXPECT_EQ(ft::grid_layout(250).columns, 8);
  EXPECT_DOUBLE_EQ(ft::grid_layout(250).cell, 26.0);
  EXPECT_EQ(ft::grid_layout(249).columns, 4);
  EXPECT_DOUBLE_EQ(ft::grid_layout(249).cell, 36.0);
  EXPECT_FALSE(ft::permanent(19));
  EXPECT_FALSE(ft::permanent(55));
  EXPECT_TRUE(ft::permanent(48));
}

}  // namespace
