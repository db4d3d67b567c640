// The viewport in a real GLFW window under Xvfb on Mesa: a secondary-button
// drag sent with xdotool orbits the sample lower arch, and a primary click
// picks the face that a scan of every triangle finds under the pointer.
// Skipped when no X server can be started.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "qv_mesh/io.hpp"
#include "qv_ui/harness/image.hpp"
#include "qv_ui/harness/xserver.hpp"
#include "qv_ui/platform/child.hpp"
#include "qv_viewport/view/viewport.hpp"

namespace qv_viewport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace harness = qv_ui::harness;

constexpr Rect kWindowRect{{0, 0}, {320, 240}};

std::optional<Camera> read_camera(const fs::path& p) {
  std::ifstream in(p);
  Camera c;
  if (!(in >> c.orientation.x >> c.orientation.y >> c.orientation.z >> c.orientation.w >> c.target.x >> c.target.y >>
        c.target.z >> c.distance))
    return std::nullopt;
  return c;
}

float orientation_gap(const Quat& a, const Quat& b) {
  // q and -q are the same rotation.
  const float d = std::abs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  return 1 - std::min(d, 1.0f);
}

struct StubGpu : Gpu {
  struct Mesh : GpuMesh {};
  std::shared_ptr<GpuMesh> upload(const qv_mesh::TriMesh&, std::span<const uint32_t>) override {
    return std::make_shared<Mesh>();
  }
  void update_colors(GpuMesh&, std::span<const uint32_t>) override {}
  std::shared_ptr<GpuPoints> upload_points(const std::vector<Vec3>&, const std::vector<std::array<uint8_t, 3>>*,
                                           const std::vector<Vec3>*) override {
    return nullptr;
  }
  std::shared_ptr<Targets> targets(uint32_t, uint32_t) override { return nullptr; }
  void render(const FrameCallback&) override {}
};

// Every face the ray reaches first (ties kept), by a scan of all of them.
std::vector<uint32_t> nearest_faces(const qv_mesh::TriMesh& m, const Ray& r) {
  float best = std::numeric_limits<float>::infinity();
  std::vector<uint32_t> faces;
  for (uint32_t f = 0; f < m.faces.size(); ++f) {
    std::array<Vec3, 3> tri;
    for (int k = 0; k < 3; ++k) {
      const auto& v = m.vertices[m.faces[f][k]];
      tri[size_t(k)] = {v[0], v[1], v[2]};
    }
    const auto h = ray_triangle(tri, r.origin, r.dir, 0, std::numeric_limits<float>::infinity());
    if (!h || h->t > best) continue;
    if (h->t < best) faces.clear();
    best = h->t;
    faces.push_back(f);
  }
  return faces;
}

bool xdo(const fs::path& xdotool, const std::vector<std::string>& args) {
  auto r = qv_ui::run_child(xdotool, args);
  return r && r->exit_code == 0;
}

// Waits until a frame of the window saw the pointer at (x, y) with the
// secondary button up or down, so each input step lands in a frame of its
// own however loaded the machine is.
bool seen(const fs::path& dir, int x, int y, bool secondary) {
  const std::string want = std::to_string(x) + " " + std::to_string(y) + " 0 " + (secondary ? "1" : "0") + " 0";
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    std::ifstream in(dir / "input");
    std::string line;
    if (std::getline(in, line) && line == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ViewportWindow, OrbitAndPickUnderXvfb) {
  auto server = harness::XServer::start(320, 240);
  if (!server) GTEST_SKIP() << "no X server: " << server.error().message();
  const auto xdotool = harness::find_program("xdotool");
  ASSERT_TRUE(xdotool) << "xdotool is missing (scripts/setup.sh installs it)";
  const auto import = harness::find_program("import");
  const fs::path sample = fs::path(QV_VIEWPORT_SAMPLES) / "arch-lower.stl";
  auto mesh = qv_mesh::io::read_with(sample, qv_mesh::io::MeshFormat::Stl, 0.0f);
  ASSERT_TRUE(mesh.has_value());

  const fs::path dir = fs::temp_directory_path() / ("qv-viewport-window-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string display = (*server)->display();
  auto app = harness::Process::spawn({QV_VIEWPORT_WINDOW, sample.string(), dir.string()},
                                     {"DISPLAY=" + display, "LIBGL_ALWAYS_SOFTWARE=1"});
  ASSERT_TRUE(app.has_value()) << app.error().message();
  ASSERT_TRUE(harness::wait_for_file(dir / "ready", 30s)) << "the window showed no frames";
  const auto framed = read_camera(dir / "camera");
  ASSERT_TRUE(framed);
  EXPECT_LT(orientation_gap(framed->orientation, rotation(StdView::OcclusalLower)), 1e-6f);

  // Secondary button down, one jump of 100 points to the right, up.
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(xdo(*xdotool, {"mousemove", "110", "100"}));
  ASSERT_TRUE(seen(dir, 110, 100, false));
  ASSERT_TRUE(xdo(*xdotool, {"mousedown", "3"}));
  ASSERT_TRUE(seen(dir, 110, 100, true));
  ASSERT_TRUE(xdo(*xdotool, {"mousemove", "210", "100"}));
  ASSERT_TRUE(seen(dir, 210, 100, true));
  ASSERT_TRUE(xdo(*xdotool, {"mouseup", "3"}));
  ASSERT_TRUE(seen(dir, 210, 100, false));
  Camera want = *framed;
  want.orbit(-100 * 0.008f, 0);
  std::optional<Camera> orbited;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    orbited = read_camera(dir / "camera");
    if (orbited && orientation_gap(orbited->orientation, framed->orientation) > 1e-6f) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(orbited);
  EXPECT_LT(orientation_gap(orbited->orientation, want.orientation), 1e-5f) << "the drag did not orbit by 0.8 rad";

  // A point of the window where the orbited arch is under the pointer.
  Viewport local(std::make_shared<StubGpu>(), nullptr);
  ViewMesh m;
  m.id = 7;
  m.mesh = std::make_shared<const qv_mesh::TriMesh>(*mesh);
  local.content.set_meshes({m});
  local.camera = *orbited;
  std::optional<Vec2> at;
  std::vector<uint32_t> want_faces;
  for (int y = 60; y <= 180 && !at; y += 8)
    for (int x = 100; x <= 220 && !at; x += 8) {
      want_faces = nearest_faces(*mesh, local.ray_at(kWindowRect, {float(x), float(y)}));
      if (!want_faces.empty()) at = Vec2{float(x), float(y)};
    }
  ASSERT_TRUE(at) << "the orbited arch covers none of the middle of the window";

  ASSERT_TRUE(xdo(*xdotool, {"mousemove", std::to_string(int(at->x)), std::to_string(int(at->y))}));
  ASSERT_TRUE(seen(dir, int(at->x), int(at->y), false));
  ASSERT_TRUE(xdo(*xdotool, {"click", "1"}));
  ASSERT_TRUE(harness::wait_for_file(dir / "pick", 10s)) << "the click picked nothing";
  std::ifstream in(dir / "pick");
  float px = 0, py = 0;
  uint64_t entry = 0;
  uint32_t face = 0;
  ASSERT_TRUE(in >> px >> py >> entry >> face);
  unsetenv("DISPLAY");
  EXPECT_EQ(px, at->x);
  EXPECT_EQ(py, at->y);
  EXPECT_EQ(entry, 7u);
  std::printf("orbit gap %.3g; click at (%g, %g) picked face %u, the scan found %zu face(s) starting with %u\n",
              double(orientation_gap(orbited->orientation, want.orientation)), double(px), double(py), face,
              want_faces.size(), want_faces.front());
  EXPECT_NE(std::find(want_faces.begin(), want_faces.end(), face), want_faces.end())
      << "picked face " << face << ", the scan found " << want_faces.front();
  // On screen: the arch under the pointer, lit, over the dark ground at
  // the top-right corner the arch leaves free.
  const fs::path shot = dir / "screen.png";
  ASSERT_TRUE(import) << "import is missing (imagemagick, scripts/setup.sh installs it)";
  auto taken = qv_ui::run_child(*import, {"-display", display, "-window", "root", shot.string()});
  ASSERT_TRUE(taken && taken->exit_code == 0);
  auto img = harness::read_png(shot);
  ASSERT_TRUE(img.has_value()) << img.error().message();
  fs::copy_file(shot, fs::current_path() / "viewport-window.png", fs::copy_options::overwrite_existing);
  const uint8_t* arch = img->at(uint32_t(at->x), uint32_t(at->y));
  const uint8_t* ground = img->at(316, 4);
  EXPECT_GT(arch[0], ground[0] + 40) << "arch " << int(arch[0]) << ", ground " << int(ground[0]);
  EXPECT_NEAR(ground[2], 111, 3);  // 0.16 linear, stored as sRGB

  // The window's camera did not move with the click.
  const auto after = read_camera(dir / "camera");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->orientation, orbited->orientation);

  const int status = app->stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the window program ended with " << status;
  server->reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv_viewport
