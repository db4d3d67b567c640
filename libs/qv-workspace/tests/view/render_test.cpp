// The segmented, staged scan-like case as the view composes it, rendered on
// llvmpipe (EGL surfaceless through qv-ui's harness) in three standard views
// against committed golden images (keyed by renderer and Mesa version;
// QV_UPDATE_GOLDENS=1 rewrites them), and a click on a labelled vertex
// through the viewport's own picking.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fixture.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/offscreen.hpp"
#include "qv_viewport/render/gl_gpu.hpp"
#include "qv_workspace/view/centre.hpp"
#include "qv_workspace/view/select.hpp"

namespace qv_workspace {
namespace {

namespace fs = std::filesystem;
using qv_case::ScanRole;
using qv_ui::harness::Image;
using qv_viewport::StdView;

void expect_golden(const qv_ui::harness::Offscreen& o, const Image& img, const std::string& name) {
  ASSERT_TRUE(qv_ui::harness::write_png(img, fs::current_path() / (name + ".png")).has_value());
  const fs::path dir = fs::path(QV_TEST_DATA_DIR) / "golden" / o.golden_key();
  const fs::path golden = dir / (name + ".png");
  const char* update = std::getenv("QV_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    fs::create_directories(dir);
    ASSERT_TRUE(qv_ui::harness::write_png(img, golden).has_value());
    return;
  }
  if (o.golden_key().empty() || !fs::exists(dir))
    GTEST_SKIP() << "no golden images for the renderer \"" << o.renderer() << "\" (" << o.version() << ")";
  auto want = qv_ui::harness::read_png(golden);
  ASSERT_TRUE(want.has_value()) << golden;
  const qv_ui::harness::Tolerance tol{.channel = 3, .share = 0.002};
  const auto d = qv_ui::harness::compare(img, *want, tol);
  EXPECT_TRUE(d.within(tol)) << name << ": " << d.beyond << " pixels beyond, largest " << int(d.max_delta);
}

TEST(ViewRender, StagedCaseInStandardViewsAndAClickSelectsTheTooth) {
  auto o = qv_ui::harness::Offscreen::create({.width = 16, .height = 16, .samples = 0});
  // setup.sh installs Mesa: no context here is a fault, not a reason to skip.
  ASSERT_TRUE(o.has_value()) << o.error().message();
  (*o)->bind();
  auto gpu = qv_viewport::GlGpu::create(4);
  ASSERT_TRUE(gpu.has_value()) << gpu.error();
  test::NoTextures textures;
  const StatePtr s = test::small_staged();
  const auto& st = test::aligners_of(*s);
  test::SceneModule module;

  const std::pair<StdView, const char*> views[] = {{StdView::Front, "ws-view-staged-front"},
                                                   {StdView::OcclusalLower, "ws-view-staged-occlusal-lower"},
                                                   {StdView::Right, "ws-view-staged-right"}};
  for (const auto& [std_view, name] : views) {
    ViewState v = ViewState::with_viewport(std::make_unique<qv_viewport::Viewport>(*gpu, &textures));
    v.colours_on = true;
    v.marks_on = true;
    v.upper_on = std_view != StdView::OcclusalLower;  // the occlusal view of the lower arch shows it alone
    centre::SceneRequest r;
    r.state = s;
    r.module = &module;
    r.timeline_stage = st.stages[st.stages.size() / 2].index;
    r.overlay0 = true;
    ASSERT_TRUE(centre::sync_scene(v, r).rebuilt);
    auto& vp = *v.viewport;
    vp.set_view(std_view);
    vp.background = qv_scene::Color{0.12f, 0.13f, 0.16f, 1};
    vp.appearance.axis_corner.reset();
    qv_viewport::ViewInput in;
    in.rect = {{0, 0}, {320, 240}};
    vp.ui(in);
    ASSERT_TRUE(vp.last_result.rendered) << name;
    const auto& t = static_cast<const qv_viewport::GlTargets&>(*vp.targets);
    expect_golden(**o, {t.width, t.height, t.read()}, name);

    if (std_view != StdView::OcclusalLower) continue;
    // The centre vertex of a labelled lower crown, projected and clicked.
    const qv_case::Scan& low = *s->case_.scan(ScanRole::Lower);
    const auto& labels = *s->mesh(st.labels.at(ScanRole::Lower))->vertex_labels;
    const qv_viewport::ViewMesh* shown = nullptr;
    for (const auto& m : v.meshes)
      if (m.id == ids::scan_id(low.id)) shown = &m;
    ASSERT_TRUE(shown);
    // The top of tooth 36: the labelled vertex nearest the camera.
    size_t k = labels.size();
    float best = -1e9f;
    for (size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == 36 && shown->mesh->vertices[i][2] > best) best = shown->mesh->vertices[i][2], k = i;
    ASSERT_LT(k, labels.size());
    const auto& p = shown->mesh->vertices[k];
    const auto world = qv_viewport::transform_point(shown->transform, {p[0], p[1], p[2]});
    const auto at = vp.screen_pos(vp.last_rect, world);
    const auto pick = vp.pick_at(vp.last_rect, at);
    ASSERT_TRUE(pick);
    Selection sel;
    qv_viewport::ViewportResponse click;
    click.clicked = *pick;
    EXPECT_TRUE(centre::handle_input(sel, v, *s, click, std::nullopt, false, 0, false).selection_changed);
    EXPECT_EQ(sel.selected, Component::tooth(36));
  }
}

}  // namespace
}  // namespace qv_workspace
