// The viewport widget against a counting GPU layer: input mapping tables,
// clicks, re-centring and hover caching; the frame key deciding when to
// render, target sizing and the draw list built for the renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "qv_viewport/view/viewport.hpp"

namespace qv_viewport {
namespace {

using qv_mesh::TriMesh;

// Counts every call the viewport makes of its GPU layer.
struct CountingGpu : Gpu {
  struct Mesh : GpuMesh {};
  struct Points : GpuPoints {};
  // Each counter counts calls, not distinct objects, so a test can tell a reused upload from a
  // repeated one. last holds the most recent frame and is overwritten by the next render.
  int uploads = 0, color_writes = 0, point_uploads = 0, target_makes = 0, renders = 0, edge_builds = 0;
  std::optional<FrameCallback> last;
  std::shared_ptr<GpuMesh> upload(const TriMesh&, std::span<const uint32_t>) override {
    ++uploads;
    return std::make_shared<Mesh>();
  }
  void update_colors(GpuMesh&, std::span<const uint32_t>) override { ++color_writes; }
  std::shared_ptr<GpuPoints> upload_points(const std::vector<Vec3>&, const std::vector<std::array<uint8_t, 3>>*,
                                           const std::vector<Vec3>*) override {
    ++point_uploads;
    return std::make_shared<Points>();
  }
  std::shared_ptr<Targets> targets(uint32_t w, uint32_t h) override {
    ++target_makes;
    auto t = std::make_shared<Targets>();
    // Just the size is filled in. Tests read it back through the viewport's targets to check the
    // pixel dimensions that were asked for.
    t->width = w;
    t->height = h;
    return t;
  }
  void ensure_edges(GpuMesh&, const TriMesh&) override { ++edge_builds; }
  void render(const FrameCallback& f) override {
    ++renders;
    last = f;
    last->gpu.reset();  // a copy holding its own layer would never be freed
  }
};

struct CountingRegistry : TextureRegistry {
  int registered = 0, updated = 0, freed = 0;
  // The first id is 41, so an id cannot be mistaken for zero or for the number of registrations.
  uint64_t register_texture(const Targets&) override { return uint64_t(++registered) + 40; }
  void update_texture(uint64_t, const Targets&) override { ++updated; }
  void free_texture(uint64_t) override { ++freed; }
};

// A 40 x 40 square in the plane z = 0 around the origin.
std::shared_ptr<const TriMesh> square(float z = 0, float half = 20) {
  // Both triangles wind counter-clockwise seen from +z, the side the fixture's camera looks from,
  // and they share the diagonal from corner 0 to corner 2. There are four vertices, so per-vertex
  // colours for this mesh need four values.
  return std::make_shared<const TriMesh>(
      TriMesh({{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}}, {{0, 1, 2}, {0, 2, 3}}));
}

ViewMesh item(uint64_t id, std::shared_ptr<const TriMesh> m, float opacity = 1) {
  ViewMesh v;
  v.id = id;
  v.mesh = std::move(m);
  v.coloring = qv_scene::Solid{{0.8f, 0.8f, 0.8f, 1}};
  v.opacity = opacity;
  return v;
}

constexpr Rect kViewRect{{0, 0}, {800, 600}};
constexpr Vec2 kMid{400, 300};

struct Fixture {
  std::shared_ptr<CountingGpu> gpu = std::make_shared<CountingGpu>();
  CountingRegistry reg;
  // The viewport must be declared after gpu and reg. Members are destroyed in reverse order, so
  // the registry is still alive when the viewport's destructor frees its texture there.
  Viewport vp{gpu, &reg};
  Fixture() {
    vp.camera.set_view(StdView::OcclusalLower);  // looking down -z at the square
    vp.camera.distance = 200;
    // A pending fit would make the next ui call frame the scene and replace the distance of 200
    // that the tests calculate with. Tests that load meshes and then depend on the camera clear
    // the flag again for the same reason.
    vp.content.fit_pending = false;
    vp.content.fitted = true;
  }
  ViewInput idle() const {
    ViewInput in;
    in.rect = kViewRect;
    return in;
  }
};

TEST(ViewportInput, CameraMappingTable) {
  struct Case {
    const char* name;
    std::array<bool, 5> down;
    bool shift;
    Vec2 motion;
    float scroll, zoom;
    float yaw;           // expected turn about the world vertical
    bool pans;           // target moves
    float distance_mul;  // expected distance factor
  };
  // Buttons are listed as primary, secondary, middle, and those left out are up. The expected
  // values follow from the rates: 100 points of drag at 0.008 rad per point turn the view by -0.8
  // rad, and 50 points of scroll at 0.0025 per point scale the distance by exp(-0.125). A pinch
  // divides the distance by its factor, so 2 gives 0.5.
  const Case cases[] = {
      {"secondary drag orbits", {false, true}, false, {100, 0}, 0, 1, -0.8f, false, 1},
      {"shift + secondary pans", {false, true}, true, {100, 0}, 0, 1, 0, true, 1},
      {"middle pans", {false, false, true}, false, {100, 0}, 0, 1, 0, true, 1},
      {"middle pans with shift", {false, false, true}, true, {100, 0}, 0, 1, 0, true, 1},
      {"primary moves nothing", {true}, false, {100, 0}, 0, 1, 0, false, 1},
      {"scroll up zooms in", {}, false, {}, 50, 1, 0, false, std::exp(-0.125f)},
      {"scroll down zooms out", {}, false, {}, -50, 1, 0, false, std::exp(0.125f)},
      {"pinch 2 halves", {}, false, {}, 0, 2, 0, false, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The turn is measured from the x and y parts of the forward direction. In the fixture's own
    // view, straight down z, both parts are zero and the angle would mean nothing, so a horizontal
    // view is needed.
    f.vp.camera.set_view(StdView::Front);
    const Camera before = f.vp.camera;
    ViewInput in = f.idle();
    in.hovered = true;
    in.latest = kMid;
    // Scroll and pinch rows have no motion, so they run as plain hover frames rather than as drags
    // of zero length.
    in.dragged = c.motion.x != 0;
    in.down = c.down;
    in.shift = c.shift;
    in.motion = c.motion;
    in.scroll = c.scroll;
    in.zoom = c.zoom;
    const auto r = f.vp.ui(in);
    const Vec3 fb = before.forward(), fa = f.vp.camera.forward();
    // The difference is not wrapped at pi, so this holds just while both directions lie on the
    // same side of the cut of atan2.
    const float yaw = std::atan2(fa.y, fa.x) - std::atan2(fb.y, fb.x);
    EXPECT_NEAR(yaw, c.yaw, 1e-4f);
    // This is checked for each row, so an orbit or a zoom that also shifted the target would fail
    // here.
    EXPECT_EQ(length(f.vp.camera.target - before.target) > 1e-3f, c.pans);
    EXPECT_NEAR(f.vp.camera.distance / before.distance, c.distance_mul, 1e-4f);
    EXPECT_EQ(r.camera_changed, c.yaw != 0 || c.pans || c.distance_mul != 1);
  }
}

TEST(ViewportInput, LayerTransformScalesPointerAndMotion) {
  Fixture f;
  f.vp.camera.set_view(StdView::Front);
  const Camera before = f.vp.camera;
  ViewInput in = f.idle();
  in.dragged = true;
  in.down[1] = true;
  in.motion = {50, 0};
  // The layer scales by 2 with no offset. The 50 points of motion therefore count as 100, which
  // gives the same -0.8 rad as the unscaled drag in the mapping table.
  in.layer = {{2.0f, {0, 0}}};
  f.vp.ui(in);
  const Vec3 fa = f.vp.camera.forward(), fb = before.forward();
  EXPECT_NEAR(std::atan2(fa.y, fa.x) - std::atan2(fb.y, fb.x), -0.8f, 1e-4f);
}

TEST(ViewportInput, ClicksAxisGizmoAndRecentre) {
  Fixture f;
  f.vp.content.set_meshes({item(7, square())});
  // Without this the first click frame would also frame the square, and the camera would no longer
  // stand at the fixture's distance.
  f.vp.content.fit_pending = false;
  // A plain click on the square reports its pick.
  ViewInput in = f.idle();
  in.clicked = in.primary_click = true;
  in.pointer = kMid;
  auto r = f.vp.ui(in);
  ASSERT_TRUE(r.clicked);
  EXPECT_EQ(r.clicked->entry, 7u);
  // A click on an axis gizmo end turns the view and reports no pick.
  const Vec2 centre{kViewRect.min.x + 42, kViewRect.max.y - 42};
  // The ends are computed from the current orientation, as their places on screen turn with the
  // camera. They must be computed before the click that changes it.
  const auto ends = gizmo::ends(centre, f.vp.camera.orientation);
  const gizmo::AxisEnd& front = ends.back();
  in.pointer = front.pos;
  r = f.vp.ui(in);
  EXPECT_FALSE(r.clicked);
  EXPECT_EQ(f.vp.camera.orientation, rotation(front.view));
  // The gizmo is not clickable in a view 136 points high.
  f.vp.camera.set_view(StdView::OcclusalLower);
  // The copy keeps the click flags, and the pointer sits at the same 42 points from the left and
  // bottom edges as before. Only the height of the view differs, so an unchanged orientation is
  // due to the height.
  ViewInput low = in;
  low.rect = {{0, 0}, {800, 136}};
  low.pointer = Vec2{42, 136 - 42};
  const Quat q = f.vp.camera.orientation;
  r = f.vp.ui(low);
  EXPECT_EQ(f.vp.camera.orientation, q);
  EXPECT_FALSE(f.vp.last_result.axis_gizmo);

  // A double click on the surface moves the target there, eye kept.
  f.vp.camera.target = {5, 5, 0};
  // The eye follows from the target, the orientation and the distance, so it is read after the
  // target was set. Keeping it in place while the target moves means that the distance has to
  // change too.
  const Vec3 eye = f.vp.camera.eye();
  ViewInput dbl = f.idle();
  dbl.clicked = dbl.primary_click = dbl.primary_double_click = true;
  dbl.pointer = Vec2{350, 250};
  r = f.vp.ui(dbl);
  ASSERT_TRUE(r.clicked);
  EXPECT_NEAR(length(f.vp.camera.target - r.clicked->point), 0, 1e-3f);
  EXPECT_NEAR(length(f.vp.camera.eye() - eye), 0, 1e-2f);
  // On the background it frames the scene on the next frame.
  dbl.pointer = Vec2{2, 2};
  // From 5000 units away the 40-unit square covers a small patch around the centre, so the corner
  // pixel is background. The distance is also far from a framed one, so the later fit has a
  // visible change to make.
  f.vp.camera.distance = 5000;
  r = f.vp.ui(dbl);
  // The double click itself just sets the flag. The fit runs in the next ui call, even one without
  // any input.
  EXPECT_FALSE(r.fitted);
  EXPECT_TRUE(f.vp.content.fit_pending);
  r = f.vp.ui(f.idle());
  EXPECT_TRUE(r.fitted);
  EXPECT_TRUE(r.camera_changed);  // only the framing moved it
}

TEST(ViewportInput, GizmoDragReportsDraggingThenFinishedOnce) {
  Fixture f;
  f.vp.gizmo = TransformGizmo{{0, 0, 0}, GizmoMode::Move};
  // The projector is built from the same camera, rectangle and scene sphere as the viewport's, so
  // centre is where the gizmo's pivot is drawn and hit.
  const Projector proj{f.vp.camera, kViewRect, f.vp.content.scene_sphere()};
  const Vec2 centre = proj.screen({0, 0, 0});
  // A press that misses every handle starts no drag.
  ViewInput miss = f.idle();
  miss.drag_started = miss.dragged = true;
  miss.down[0] = true;
  miss.press_origin = Vec2{20, 20};
  miss.pointer = Vec2{30, 20};
  auto r = f.vp.ui(miss);
  EXPECT_FALSE(r.gizmo);
  EXPECT_FALSE(r.gizmo_active);

  ViewInput in = f.idle();
  in.hovered = true;
  in.down[0] = true;
  in.press_origin = centre;
  std::vector<GizmoPhase> phases;
  // The pointer goes 0, 10, 20 and 30 points to the right of the press. The first frame has no
  // displacement yet and must still report Dragging.
  for (int k = 0; k < 4; ++k) {
    in.drag_started = k == 0;
    in.dragged = true;
    in.pointer = in.latest = Vec2{centre.x + 10.0f * float(k), centre.y};
    r = f.vp.ui(in);
    ASSERT_TRUE(r.gizmo);
    phases.push_back(r.gizmo->first);
    EXPECT_TRUE(r.gizmo_active && r.gizmo_hovered);
  }
  in.down[0] = false;
  in.drag_stopped = true;
  r = f.vp.ui(in);
  ASSERT_TRUE(r.gizmo);
  EXPECT_EQ(r.gizmo->first, GizmoPhase::Finished);
  // The pointer does not move between the last drag frame and the release, so a translation above
  // 1 shows that Finished carries the whole displacement since the press, not the last step.
  EXPECT_GT(length(r.gizmo->second.translation), 1.0f);
  in.drag_stopped = false;
  // dragged is still true here, but without drag_started no new drag may begin, and the finished
  // one must not be reported again.
  r = f.vp.ui(in);
  EXPECT_FALSE(r.gizmo);
  EXPECT_EQ(phases, std::vector<GizmoPhase>(4, GizmoPhase::Dragging));
  // A primary drag on the gizmo never moves the camera, and a pivot behind
  // the camera is neither hit nor dragged.
  f.vp.gizmo->pivot = f.vp.camera.eye() + f.vp.camera.forward() * -10.0f;
  // The pointer and the press origin are unchanged from the drag that worked, so the pivot's place
  // behind the eye is what makes this press miss.
  in.drag_started = true;
  in.down[0] = true;
  r = f.vp.ui(in);
  EXPECT_FALSE(r.gizmo || r.gizmo_hovered || r.gizmo_active);
}

TEST(ViewportInput, HoverIsPickedOncePerKey) {
  Fixture f;
  f.vp.content.set_meshes({item(3, square())});
  f.vp.content.fit_pending = false;
  ViewInput in = f.idle();
  in.hovered = true;
  in.latest = kMid;
  EXPECT_FALSE(f.vp.ui(in).hover);  // hover picking off
  f.vp.appearance.hover_pick = true;
  auto r = f.vp.ui(in);
  ASSERT_TRUE(r.hover);
  // The key is copied, as the optional it comes from is rewritten by later frames and emptied when
  // the pointer leaves.
  const HoverKey key = *f.vp.hover_key;
  // Still pointer: the cached pick stays even when the scene under it goes.
  f.vp.content.entries[0].pickable = false;
  // Changing pickable directly on the entry does not alter the key, so no new pick is made and the
  // old hit is returned.
  EXPECT_TRUE(f.vp.ui(in).hover);
  EXPECT_EQ(*f.vp.hover_key, key);
  // One point of movement gives a new key. The pick now runs again and finds nothing, because the
  // entry is no longer pickable.
  in.latest = Vec2{401, 300};
  EXPECT_FALSE(f.vp.ui(in).hover);
  in.hovered = false;
  f.vp.ui(in);
  EXPECT_FALSE(f.vp.hover_key);
}

TEST(ViewportQueries, ScreenPosOfTargetIsTheCentre) {
  Fixture f;
  // The rectangle does not start at the origin, so a result that left out its corner would give
  // (400, 300) instead of (500, 350).
  const Rect r{{100, 50}, {900, 650}};
  const Vec2 p = f.vp.screen_pos(r, f.vp.camera.target);
  EXPECT_NEAR(p.x, 500, 1e-3f);
  EXPECT_NEAR(p.y, 350, 1e-3f);
  const Ray ray = f.vp.ray_at(r, {500, 350});
  EXPECT_NEAR(dot(ray.dir, f.vp.camera.forward()), 1, 1e-5f);
}

TEST(ViewportFrame, PixelSizeTable) {
  struct Case {
    float side, ppp;
    uint32_t limit, want;
  };
  // The side is multiplied by the pixels per point and held between 1 and the limit: 800 x 1.5
  // gives 1200, and 16385 is cut to 16384. Zero, negative and NaN sides give 1, and the lower
  // bound wins even when the limit is 0.
  const Case cases[] = {{800, 1.5f, 16384, 1200}, {600, 1.5f, 16384, 900}, {16385, 1, 16384, 16384},
                        {0, 2, 16384, 1},         {-5, 1, 16384, 1},       {NAN, 1, 16384, 1},
                        {1e30f, 1, 0, 1},         {1e30f, 1, 8192, 8192}};
  for (const Case& c : cases) EXPECT_EQ(pixel_side(c.side, c.ppp, c.limit), c.want) << c.side << " x " << c.ppp;
}

TEST(ViewportFrame, RendersOnlyWhenTheKeyChanges) {
  Fixture f;
  f.vp.content.set_meshes({item(1, square())});
  f.vp.content.fit_pending = false;
  ViewInput in = f.idle();
  in.pixels_per_point = 1.5f;
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->renders, 1);
  EXPECT_EQ(f.vp.targets->width, 1200u);
  EXPECT_EQ(f.vp.targets->height, 900u);
  // Two idle frames: one render; the image is painted each time.
  f.vp.ui(in);
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->renders, 1);
  // The image has to be reported on frames that skip the render too, or the view would go blank
  // while idle.
  EXPECT_TRUE(f.vp.last_result.image && !f.vp.last_result.rendered);
  EXPECT_EQ(f.gpu->uploads, 1);

  struct Change {
    const char* name;
    std::function<void(Viewport&)> apply;
  };
  // The changes pile up on one viewport, so each is measured against the count just before it. The
  // selection colour row shows that the key compares settings as they are, even when they have no
  // visible effect.
  const Change changes[] = {
      {"camera", [](Viewport& v) { v.camera.distance *= 1.01f; }},
      {"selection colour with nothing selected", [](Viewport& v) { v.appearance.selection_color.r = 0.5f; }},
      {"background", [](Viewport& v) { v.background = Color{0.1f, 0.1f, 0.1f, 1}; }},
      {"wireframe", [](Viewport& v) { v.appearance.wireframe = true; }},
      {"highlight", [](Viewport& v) { v.content.set_highlight(std::vector<uint64_t>{1}, {}); }},
      {"content", [](Viewport& v) { v.content.set_meshes({item(1, square(1))}); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    const int before = f.gpu->renders;
    c.apply(f.vp);
    // New content can ask for a fit, which would move the camera and hide whether the change
    // itself caused the render.
    f.vp.content.fit_pending = false;
    f.vp.ui(in);
    // The second call must find the key stored by the first, so the expected rise is one and not
    // two.
    f.vp.ui(in);
    EXPECT_EQ(f.gpu->renders, before + 1);
  }
  // Hover picks do not re-render.
  const int before = f.gpu->renders;
  f.vp.appearance.hover_pick = true;
  f.vp.ui(in);
  in.hovered = true;
  in.latest = kMid;
  f.vp.ui(in);
  in.latest = Vec2{10, 10};
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->renders, before + 1);  // the hover_pick switch alone

  // A NaN in the key renders every frame.
  f.vp.appearance.outline_radius = NAN;
  // NaN compares unequal to itself, so the stored key can never match the new one and both calls
  // render.
  const int n = f.gpu->renders;
  f.vp.ui(in);
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->renders, n + 2);
}

TEST(ViewportFrame, ResizeKeepsTheTextureAndDiscardOrHiddenDoNotStore) {
  Fixture f;
  ViewInput in = f.idle();
  f.vp.ui(in);
  const uint64_t id = *f.vp.texture;
  in.rect = {{0, 0}, {640, 480}};
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->renders, 2);
  // A resize makes new targets but keeps the texture id, so whatever holds the id stays valid. The
  // registry sees one registration and one update.
  EXPECT_EQ(*f.vp.texture, id);
  EXPECT_EQ(f.reg.registered, 1);
  EXPECT_EQ(f.reg.updated, 1);
  EXPECT_EQ(f.vp.targets->width, 640u);
  // Same size: the targets are kept.
  f.vp.ui(in);
  // The two makes are the first frame and the resize.
  EXPECT_EQ(f.gpu->target_makes, 2);

  f.vp.camera.distance = 150;
  in.will_discard = true;
  f.vp.ui(in);
  in.will_discard = false;
  f.vp.ui(in);
  // Both calls rendered, taking the count from 2 to 4. Had the discarded pass stored its key, the
  // second call would have skipped its render and the shown image could have been lost.
  EXPECT_EQ(f.gpu->renders, 4);  // the discarded pass's key was not stored
  f.vp.camera.distance = 160;
  in.visible = false;
  f.vp.ui(in);
  // A hidden frame neither renders nor stores the key, so the new distance is still seen as a
  // change once the view is visible again.
  EXPECT_EQ(f.gpu->renders, 4);
  in.visible = true;
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->renders, 5);
}

TEST(ViewportFrame, DroppingTheViewportFreesItsTexture) {
  auto gpu = std::make_shared<CountingGpu>();
  CountingRegistry reg;
  {
    // The inner block ends the viewport's life while the registry still exists, so the free can be
    // counted afterwards.
    Viewport vp(gpu, &reg);
    ViewInput in;
    in.rect = kViewRect;
    vp.ui(in);
  }
  EXPECT_EQ(reg.freed, 1);
}

TEST(ViewportFrame, ReuseAndAttributeOnlyRewrites) {
  Fixture f;
  // The two pointers are kept so that the second set_meshes passes the very same mesh objects.
  // Calling square() again would make new objects with equal contents.
  const auto a = square(), b = square(5);
  f.vp.content.set_meshes({item(1, a), item(2, b)});
  ViewInput in = f.idle();
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->uploads, 2);
  // The same meshes with a new colouring: attributes rewritten, nothing uploaded.
  auto recoloured = item(1, a);
  recoloured.coloring = qv_scene::Solid{{0.1f, 0.9f, 0.1f, 1}};
  auto per_vertex = item(2, b);
  per_vertex.coloring = qv_scene::VertexColors{std::make_shared<const std::vector<Color>>(4, Color{1, 0, 0, 1})};
  f.vp.content.set_meshes({recoloured, per_vertex});
  f.vp.ui(in);
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->uploads, 2);
  EXPECT_GE(f.gpu->color_writes, 1);
  // The two renders are the first frame and the recolouring. The extra ui call after it adds none.
  EXPECT_EQ(f.gpu->renders, 2);
  // Wireframe builds edges per drawn mesh on each render.
  f.vp.appearance.wireframe = true;
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->edge_builds, 2);
  EXPECT_TRUE(f.gpu->last->items[0].show_edges);
}

TEST(ViewportFrame, DrawListOrderOutlineAndPoints) {
  Fixture f;
  // Entry 1 transparent in front (z = 10), entry 2 opaque, entry 3 at 0.9995
  // counts as opaque, entry 4 transparent farther away (z = -10).
  f.vp.content.set_meshes({item(1, square(10), 0.5f), item(2, square(0)), item(3, square(2), 0.9995f),
                           item(4, square(-10), 0.998f)});
  ViewPoints pts;
  pts.id = 9;
  pts.points = std::make_shared<const std::vector<Vec3>>(std::vector<Vec3>{{0, 0, 0}, {1, 1, 1}});
  // With a colour per point, the rgb of pts.color is replaced by white in the record and just its
  // alpha of 0.5 is kept, so the points' own colours are not multiplied by a second one.
  pts.colors = std::make_shared<const std::vector<std::array<uint8_t, 3>>>(2, std::array<uint8_t, 3>{255, 0, 0});
  pts.color = {0.2f, 0.4f, 0.6f, 0.5f};
  pts.size = 3;
  f.vp.content.set_points({pts});
  f.vp.content.fit_pending = false;
  ViewInput in = f.idle();
  in.pixels_per_point = 2;
  f.vp.ui(in);
  ASSERT_TRUE(f.gpu->last);
  // This refers to the layer's stored frame, which the next render overwrites. Everything needed
  // from this frame must be checked before ui is called again.
  const FrameCallback& fc = *f.gpu->last;
  std::vector<uint64_t> order;
  // The draw order holds pointers into items, so an address match gives the index. That index
  // names the entry because items are built in the order of the content's entries. Opaque 2 and 3
  // come first, then the transparent ones from far to near: depth -210 for entry 4 before -190 for
  // entry 1.
  for (const DrawItem* d : fc.draw_order())
    for (size_t k = 0; k < fc.items.size(); ++k)
      if (&fc.items[k] == d) order.push_back(f.vp.content.entries[k].id);
  EXPECT_EQ(order, (std::vector<uint64_t>{2, 3, 4, 1}));
  EXPECT_NEAR(fc.items[0].sort_depth, -190, 1e-3f);  // box centre at z = 10, eye at 200
  EXPECT_FALSE(fc.outline);                          // nothing selected
  ASSERT_EQ(fc.points.size(), 1u);
  EXPECT_EQ(fc.points[0].record.color, (Color{1, 1, 1, 0.5f}));
  // The size of 3 points at 2 pixels per point gives a diameter of 6 pixels, and the 800-point
  // view gives a target 1600 pixels wide.
  EXPECT_EQ(fc.points[0].record.diameter, 6);
  EXPECT_EQ(fc.points[0].record.target_w, 1600);

  // Selecting entry 2: an outline over its padded screen rectangle.
  f.vp.content.set_highlight(std::vector<uint64_t>{2}, std::vector<uint64_t>{2, 3});
  f.vp.ui(in);
  const FrameCallback& sel = *f.gpu->last;
  ASSERT_TRUE(sel.outline);
  EXPECT_EQ(sel.outline->meshes.size(), 1u);
  EXPECT_EQ(sel.outline->radius, 4);
  // Which of these corners ends up left or on top depends on the view, hence the min and max
  // below. The factor 2 turns points into pixels, and the padding of 6 is the radius of 4 plus 2.
  // The tolerance allows floor or ceil to land one pixel off through rounding.
  const Vec2 lo = f.vp.screen_pos(kViewRect, {-20, 20, 0}), hi = f.vp.screen_pos(kViewRect, {20, -20, 0});
  EXPECT_NEAR(sel.outline->scissor.min_x, std::floor(std::min(lo.x, hi.x) * 2 - 6), 1.01f);
  EXPECT_NEAR(sel.outline->scissor.max_y, std::ceil(std::max(lo.y, hi.y) * 2 + 6), 1.01f);
  // Hovered but not selected is tinted; hovered and selected is not.
  EXPECT_FALSE(sel.items[1].record.tint);
  // Index 2 is entry 3, which is in the hovered list alone. Entry 2, at index 1, is in both lists.
  EXPECT_TRUE(sel.items[2].record.tint);
  // Behind the eye: the whole target.
  f.vp.camera.distance = 5;
  f.vp.ui(in);
  EXPECT_EQ(f.gpu->last->outline->scissor, (PixelRect{0, 0, 1600, 1200}));
}

}  // namespace
}  // namespace qv_viewport

namespace qv_viewport {
namespace {

TEST(ViewportFrame, RecordClampsTable) {
  struct Case {
    float radius;
    std::optional<PixelRect> rect;
    float want_radius;
    PixelRect want_scissor;
  };
  // The radius is held between 1 and 8, NaN giving 1, and the rectangle grows by the radius plus 2
  // before it is rounded outwards and cut to the 100 x 50 target. In the first row the padding is
  // 3, so 10.2 becomes 7.2 and then 7, and 30.5 becomes 33.5 and then 34. A missing rectangle or
  // one with a NaN gives the whole target.
  const Case cases[] = {
      {0.5f, PixelRect{10.2f, 20.7f, 30.5f, 40.1f}, 1, {7, 17, 34, 44}},
      {20, PixelRect{10, 10, 20, 20}, 8, {0, 0, 30, 30}},
      {NAN, std::nullopt, 1, {0, 0, 100, 50}},
      {3, PixelRect{-50, 45, 400, 49}, 3, {0, 40, 100, 50}},
      {3, PixelRect{NAN, 0, 10, 10}, 3, {0, 0, 100, 50}},
  };
  for (const Case& c : cases) {
    const OutlinePass o = OutlinePass::make({}, {}, c.radius, 2, c.rect, {100, 50});
    EXPECT_EQ(o.radius, c.want_radius);
    EXPECT_EQ(o.scissor, c.want_scissor) << c.radius;
    EXPECT_EQ(o.hidden, 1);
  }
  // The point diameter is held between 1 and 64, with NaN giving 1. A target width of 0 is raised
  // to 1.
  EXPECT_EQ(points_uniform({}, 100, {0, 5}, false).diameter, 64);
  EXPECT_EQ(points_uniform({}, NAN, {0, 5}, false).diameter, 1);
  EXPECT_EQ(points_uniform({}, 0.2f, {0, 5}, false).target_w, 1);
}

}  // namespace
}  // namespace qv_viewport
