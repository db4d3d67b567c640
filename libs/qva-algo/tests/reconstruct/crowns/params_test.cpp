// Reconstruction parameter records: JSON forms, schemas, the closing report.
#include <gtest/gtest.h>

#include "qva_algo/reconstruct/crowns/params.hpp"

namespace {

using namespace qva_algo::reconstruct;
using qv_json::Value;

// Reads the crown parameter records from JSON, by name from objects and by position from arrays,
// and expects defaults for whatever is left out. Input that does not fit must give an error, and
// for an unknown name its text lists the accepted ones. A per-tooth record is then narrowed to the
// general one. The second test compares the schemas with the same defaults and sends the closing
// report to JSON and back.
TEST(CrownParams, ReadFromObjectsAndArrays) {
  for (const Value& v : {Value::object(), Value::array()}) {
    const auto p = read_params(v);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->arch, qva_algo::teeth::Which::All);
    EXPECT_EQ(p->neck_depth_mm, 1.66);
    EXPECT_EQ(p->apex_mm, 3.0);
    EXPECT_EQ(p->neck_scale, 0.85);
  }
  EXPECT_EQ(read_params(Value::parse(R"({"neck_depth_mm": 2})"))->neck_depth_mm, 2.0);
  // Elements fill the fields in order, so two of them set arch and neck_depth_mm and leave apex_mm
  // at 3.0.
  const auto arr = read_params(Value::parse(R"(["upper", 1.2])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->arch, qva_algo::teeth::Which::Upper);
  EXPECT_EQ(arr->neck_depth_mm, 1.2);
  EXPECT_EQ(arr->apex_mm, 3.0);

  const auto unknown = read_params(Value::parse(R"({"neck_depth": 1})"));
  ASSERT_FALSE(unknown);
  for (const char* n : {"neck_depth", "arch", "neck_depth_mm", "apex_mm", "neck_scale"})
    EXPECT_NE(unknown.error().message().find(n), std::string::npos) << unknown.error().message();
  const char* bad[] = {R"(["all", 1, 2, 3, 4])", R"({"apex_mm": null})", R"({"arch": "both"})", "3", R"("x")"};
  for (const char* t : bad) EXPECT_FALSE(read_params(Value::parse(t))) << t;
  EXPECT_NE(read_params(Value::parse("3")).error().message().find("struct Params"), std::string::npos);

  EXPECT_EQ(read_tooth_params(Value::parse(R"({"apex_mm": 4})"))->fdi, 0);
  // 255 is the top of the field's range; 300, -1, a fraction and a string are errors, not wrapped,
  // rounded or converted.
  EXPECT_EQ(read_tooth_params(Value::parse(R"({"fdi": 255})"))->fdi, 255);
  for (const char* t : {R"({"fdi": 300})", R"({"fdi": -1})", R"({"fdi": 11.5})", R"({"fdi": "11"})"})
    EXPECT_FALSE(read_tooth_params(Value::parse(t))) << t;

  ToothParams tp = ToothParams::defaults();
  tp.fdi = 21;
  tp.apex_mm = 4.0;
  // The conversion drops fdi, sets arch to All and carries the three measurements over.
  const Params p = tp.params();
  EXPECT_EQ(p.arch, qva_algo::teeth::Which::All);
  EXPECT_EQ(p.apex_mm, 4.0);
  EXPECT_EQ(p.neck_depth_mm, tp.neck_depth_mm);
  EXPECT_EQ(p.neck_scale, tp.neck_scale);
}

TEST(CrownParams, SchemasAndReport) {
  const Value s = params_schema();
  EXPECT_EQ(s["title"], "Params");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["properties"]["neck_depth_mm"]["default"], 1.66);
  EXPECT_EQ(s["properties"]["arch"]["default"], "all");
  EXPECT_TRUE(s["$defs"].contains("Which"));
  EXPECT_FALSE(s.contains("required"));
  const Value t = tooth_params_schema();
  EXPECT_EQ(t["title"], "ToothParams");
  EXPECT_EQ(t["properties"]["fdi"]["format"], "uint8");
  EXPECT_EQ(t["properties"]["apex_mm"]["default"], 3.0);

  const auto zero = qv_json::to_value(ClosedInfo{});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->size(), 12u);
  for (const auto& [k, v] : zero->items()) EXPECT_EQ(v, 0) << k;
  ClosedInfo i;
  i.fill_vertices = 2500;
  i.handles_cut = 1;
  EXPECT_EQ(qv_json::read<ClosedInfo>(*qv_json::to_value(i)), i);
  EXPECT_NE(qv_json::read<ClosedInfo>(Value("x")).error().message().find("struct ClosedInfo"), std::string::npos);
  const Value r = closed_info_schema();
  // The report must carry all twelve counters, while Params requires no field because each has a
  // default.
  EXPECT_EQ(r["required"].size(), 12u);
  EXPECT_FALSE(r.contains("additionalProperties"));
}

}  // namespace
