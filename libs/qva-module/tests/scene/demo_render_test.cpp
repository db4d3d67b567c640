// The demonstration arches as the module's scene draws them at stage 0,
// rendered on the CPU. With QVA_MODULE_RENDER_DIR set the PNGs are written
// there to be looked at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "qva_algo/demo.hpp"
#include "qva_module/module.hpp"
#include "qv_raster/request.hpp"

namespace {

using qv_case::ScanRole;

// The faces whose corners all carry `label`, on their own vertices.
qv_mesh::TriMesh part(const qv_mesh::TriMesh& m, uint16_t label) {
  const auto& labels = *m.vertex_labels;
  std::vector<uint32_t> map(m.vertices.size(), UINT32_MAX);
  qv_mesh::TriMesh out;
  for (const auto& f : m.faces) {
    if (labels[f[0]] != label || labels[f[1]] != label || labels[f[2]] != label) continue;
    std::array<uint32_t, 3> g{};
    for (int i = 0; i < 3; ++i) {
      if (map[f[i]] == UINT32_MAX) {
        map[f[i]] = uint32_t(out.vertices.size());
        out.vertices.push_back(m.vertices[f[i]]);
      }
      g[i] = map[f[i]];
    }
    out.faces.push_back({g[0], g[1], g[2]});
  }
  return out;
}

TEST(DemoRender, StageZeroOfBothArches) {
  // The demonstration arches both stand crowns up (+z): both are seen from
  // above.
  for (auto [arch, role, view] : {std::tuple{qva_algo::anatomy::Arch::Upper, ScanRole::Upper, "top"},
                                  std::tuple{qva_algo::anatomy::Arch::Lower, ScanRole::Lower, "occlusal_lower"}}) {
    qva_algo::demo::Params p;
    p.arch = arch;
    const auto demo = qva_algo::demo::run(p);
    qv_case::CaseState state(qv_case::Case::make("DEMO"));
    qva_model::AlignersState s;
    for (const auto& seed : demo.seeds) s.crowns[seed.fdi] = state.blobs.insert(part(demo.mesh, seed.fdi.get()));
    s.gingiva[role] = state.blobs.insert(part(demo.mesh, 0));
    state.set_module("aligners", qv_case::ModuleState::make<qva_model::AlignersState>(s));

    qva_module::AlignersModule module;
    const auto entries = module.scene_at(state, 0);
    ASSERT_EQ(entries.size(), demo.seeds.size() + 1);
    for (const auto& e : entries) {
      ASSERT_TRUE(e.mesh_item());
      EXPECT_EQ(e.mesh_item()->pose, qv_case::Pose::identity());
      EXPECT_FALSE(e.mesh);  // nothing moves at stage 0
    }

    const qv_json::Value layers[] = {qv_json::Value{{"view", view}, {"width", 640}, {"height", 480}}};
    auto request = qv_raster::RenderRequest::from_layers(layers);
    ASSERT_TRUE(request) << request.error();
    auto png = request->render_case_png_with(state, {}, entries);
    ASSERT_TRUE(png) << png.error();
    auto blank = request->render_case_png_with(state, {}, {});
    ASSERT_TRUE(blank);
    EXPECT_NE(*png, *blank);
    if (const char* dir = std::getenv("QVA_MODULE_RENDER_DIR")) {
      const std::string path = std::string(dir) + "/demo_" + std::string(view) + ".png";
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
  }
}

}  // namespace
