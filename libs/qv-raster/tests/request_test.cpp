/*
 * Pins down which JSON render parameters are accepted, what they turn into and the exact error
 * texts. It starts with the small text parsers for views, sizes and roles and goes on to whole
 * requests and merged layers. Error texts are compared in full, so a change of wording or of the
 * order in which keys are read will show up here.
 */
#include <gtest/gtest.h>

#include "qv_raster/request.hpp"

namespace qv_raster {
namespace {

using qv_case::ScanRole;
using qv_json::Value;

// Value::parse handles the JSON syntax; parameters that are well-formed JSON but not acceptable
// come back as the error text.
std::expected<RenderRequest, std::string> req(const char* json) { return RenderRequest::from_json(Value::parse(json)); }

TEST(View, ParseAndNames) {
  struct Case {
    const char* text;
    std::optional<View::Value> want;
  };
  // Case and outer spaces are ignored, and a hyphen counts as an underscore. An inner space does
  // not, so "occlusal lower" is unknown. Several words share one view: "bottom" and
  // "occlusal_upper" both mean Occlusal.
  const Case cases[] = {{"occlusal", View::Occlusal},      {" Occlusal-Lower ", View::OcclusalLower},
                        {"OCCLUSAL_UPPER", View::Occlusal}, {"bottom", View::Occlusal},
                        {"Front", View::Frontal},          {"back", View::Back},
                        {"left", View::Left},              {"right", View::Right},
                        {"top", View::Top},                {"isometric", View::Iso},
                        {"iso", View::Iso},                {"", std::nullopt},
                        {"   ", std::nullopt},             {"side", std::nullopt},
                        {"occlusal lower", std::nullopt}};
  for (const auto& c : cases) {
    auto v = View::parse(c.text);
    ASSERT_EQ(v.has_value(), c.want.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(View::Value(*v), *c.want) << c.text;
    }
  }
  EXPECT_EQ(View(View::OcclusalLower).name(), "occlusal_lower");
  // This list is also quoted in the error for an unknown view, so adding a view changes both
  // texts.
  EXPECT_EQ(view_names(), "occlusal, occlusal_lower, frontal, back, left, right, top, iso");
}

TEST(ParseSize, Forms) {
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(parse_size("800x600"), (P{800, 600}));
  EXPECT_EQ(parse_size(" 800 X 600 "), (P{800, 600}));
  EXPECT_EQ(parse_size("800*600"), (P{800, 600}));
  EXPECT_EQ(parse_size("+800x+600"), (P{800, 600}));
  // Zero is accepted at this stage, since parsing checks only the form and the 32-bit range; the
  // size limits come later.
  EXPECT_EQ(parse_size("0x0"), (P{0, 0}));
  EXPECT_EQ(parse_size("4294967295x1"), (P{4294967295u, 1}));
  // Each form breaks one rule: a second separator, a missing separator or side, a value one past
  // the 32-bit maximum, a plus without digits, a minus sign, an inner space or a wrong separator.
  for (const char* bad : {"800x600x2", "800", "x600", "800x", "4294967296x1", "+x1", "-1x5", "8 00x600", "800;600"})
    EXPECT_EQ(parse_size(bad), std::nullopt) << bad;
  EXPECT_EQ(role(" Upper "), ScanRole::Upper);
  EXPECT_EQ(role("BITE"), ScanRole::Bite);
  // The whole word has to match; a known role at the start is not enough.
  EXPECT_EQ(role("uppers"), std::nullopt);
}

TEST(RenderRequest, Defaults) {
  const RenderRequest d = *req("null");
  EXPECT_EQ(d, *req("{}"));
  // Unknown keys are ignored without an error, and a null value counts as not given.
  EXPECT_EQ(d, *req(R"({"unknown": 1, "size": null})"));
  EXPECT_FALSE(d.visible);
  EXPECT_TRUE(d.auto_view);
  EXPECT_EQ(d.options, RenderOptions{});
  EXPECT_EQ(d.options.width, 1024u);
  EXPECT_EQ(d.options.height, 768u);
  EXPECT_EQ(d.options.supersample, 2u);
  EXPECT_EQ(d.options.margin, 0.05f);
  // As bytes these defaults are 28, 31, 36 and 255, the background that the picture tests compare
  // with.
  EXPECT_EQ(d.options.background, (Color{0.11f, 0.12f, 0.14f, 1.0f}));
}

TEST(RenderRequest, KeysAndMessages) {
  const std::string views = "; use one of occlusal, occlusal_lower, frontal, back, left, right, top, iso";
  struct Bad {
    const char* json;
    std::string error;
  };
  // A value that is not a string reads as empty text, so `size` 800 is reported as "". 800.0 fails
  // because it is a floating point number, and 4294967296 is one past the 32-bit maximum. Bad
  // roles are echoed as JSON, which is why 1 and null appear without quotes.
  const Bad bads[] = {
      {R"({"size": "800x600x2"})", "`size` must look like 1024x768, not \"800x600x2\""},
      {R"({"size": 800})", "`size` must look like 1024x768, not \"\""},
      {R"({"size": "a\tb\"c"})", "`size` must look like 1024x768, not \"a\\tb\\\"c\""},
      {R"({"width": 800.0})", "`width` must be a positive integer"},
      {R"({"width": -1})", "`width` must be a positive integer"},
      {R"({"height": 4294967296})", "`height` must be a positive integer"},
      {R"({"view": "side"})", "unknown view \"side\"" + views},
      {R"({"view": 3})", "unknown view \"\"" + views},
      {R"({"preset": "x"})", "unknown view \"x\"" + views},
      {R"({"wireframe": 1})", "`wireframe` must be true or false"},
      {R"({"supersample": 2.5})", "`supersample` must be a positive integer"},
      {R"({"margin": "0.1"})", "`margin` must be a number"},
      {R"({"background": "red"})", "`background` must be #RRGGBB or #RRGGBBAA, not \"red\""},
      {R"({"visible": "upper"})", "`visible` must be an array of roles"},
      {R"({"visible": ["upper", "jaw"]})", "unknown role \"jaw\" in `visible` (upper, lower, bite)"},
      {R"({"visible": [1]})", "unknown role 1 in `visible` (upper, lower, bite)"},
      {R"({"visible": [null]})", "unknown role null in `visible` (upper, lower, bite)"},
      {"[]", "render parameters must be an object"},
      {"\"x\"", "render parameters must be an object"},
      // The first bad key in reading order wins.
      {R"({"visible": 1, "size": "bad"})", "`size` must look like 1024x768, not \"bad\""},
  };
  for (const auto& b : bads) {
    auto r = req(b.json);
    // Must stop the test on an unexpected success, because reading error() from a result that
    // holds a value is undefined.
    ASSERT_FALSE(r) << b.json;
    EXPECT_EQ(r.error(), b.error) << b.json;
  }

  // `width` is applied after `size` and replaces only its own side, so the height stays 600.
  auto r = *req(R"({"size": "800x600", "width": 400})");
  EXPECT_EQ(r.options.width, 400u);
  EXPECT_EQ(r.options.height, 600u);
  EXPECT_EQ(req(R"({"width": 0})")->options.width, 0u);

  struct ViewCase {
    const char* json;
    View::Value view;
    bool auto_view;
  };
  // auto_view stays true only for the word "occlusal", in any case and with outer spaces. "bottom"
  // gives the same view but turns it off. `view` wins over `preset`, unless it is null.
  const ViewCase vcases[] = {
      {R"({"view": "Front"})", View::Frontal, false},      {R"({"view": " OCCLUSAL "})", View::Occlusal, true},
      {R"({"view": "bottom"})", View::Occlusal, false},    {R"({"view": "occlusal_upper"})", View::Occlusal, false},
      {R"({"preset": "left"})", View::Left, false},        {R"({"view": "top", "preset": "left"})", View::Top, false},
      {R"({"view": null, "preset": "left"})", View::Left, false},
  };
  for (const auto& v : vcases) {
    auto got = req(v.json);
    ASSERT_TRUE(got) << v.json;
    EXPECT_EQ(View::Value(got->options.view), v.view) << v.json;
    EXPECT_EQ(got->auto_view, v.auto_view) << v.json;
  }

  EXPECT_TRUE(req(R"({"wireframe": true})")->options.wireframe);
  EXPECT_FALSE(req(R"({"wireframe": null})")->options.wireframe);
  // Integers out of range are clamped to 1..4 and not refused, unlike values of the wrong type.
  // The margin is treated the same way, within 0 to 0.45.
  EXPECT_EQ(req(R"({"supersample": 0})")->options.supersample, 1u);
  EXPECT_EQ(req(R"({"supersample": 16})")->options.supersample, 4u);
  EXPECT_EQ(req(R"({"margin": 0.6})")->options.margin, 0.45f);
  EXPECT_EQ(req(R"({"margin": -1})")->options.margin, 0.0f);
  EXPECT_EQ(req(R"({"margin": 0.1})")->options.margin, 0.1f);
  EXPECT_EQ(req(R"({"background": "#FFFFFF"})")->options.background, (Color{1, 1, 1, 1}));
  // Roles are trimmed and matched without regard to case, and they keep the order given.
  EXPECT_EQ(req(R"({"visible": ["Upper", " bite "]})")->visible, (std::vector<ScanRole>{ScanRole::Upper, ScanRole::Bite}));
  EXPECT_EQ(req(R"({"visible": ["lower", "lower"]})")->visible->size(), 2u);
  // An empty list is a filter that matches nothing; it is not the same as having no filter.
  EXPECT_EQ(req(R"({"visible": []})")->visible, std::vector<ScanRole>{});
}

TEST(RenderRequest, Layers) {
  // The null in the second layer wipes out 640x480, so the default 1024x768 returns. The second
  // layer does not name `view`, so "left" survives from the first.
  const Value layers[] = {Value::parse(R"({"size": "640x480", "view": "left"})"), Value::parse(R"({"size": null})")};
  auto r = RenderRequest::from_layers(layers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->options.width, 1024u);
  EXPECT_EQ(r->options.height, 768u);
  EXPECT_EQ(View::Value(r->options.view), View::Left);
  EXPECT_EQ(*RenderRequest::from_layers({}), RenderRequest{});
  // Only the merged value is checked. The "x" replaces the 5 and fails; in the opposite order the
  // 5 would replace the "x" and the request would pass.
  const Value bad[] = {Value::parse(R"({"width": 5})"), Value::parse(R"({"width": "x"})")};
  EXPECT_EQ(RenderRequest::from_layers(bad).error(), "`width` must be a positive integer");
}

}  // namespace
}  // namespace qv_raster
