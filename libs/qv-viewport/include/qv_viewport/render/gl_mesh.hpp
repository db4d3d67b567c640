#pragma once
// Draws meshes with the viewport's mesh program on the current OpenGL 3.3
// core context (offscreen in tests, the window's context in the program).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qv_mesh/mesh.hpp"
#include "qv_viewport/camera/camera.hpp"
#include "qv_viewport/content/coloring.hpp"

namespace qv_viewport {

enum class BackfaceMode : uint8_t { Same = 0, Tint = 1, Cull = 2 };

struct MeshStyle {
  float opacity = 1.0f;
  BackfaceMode backface = BackfaceMode::Tint;
  Color back_color{0.25f, 0.32f, 0.55f, 0.65f};
  Color hover_color{0.159f, 0.332f, 1.0f, 0.0f};
};

class GlMeshRenderer {
 public:
  // Compiles the mesh program; the error holds the driver's log.
  static std::expected<std::unique_ptr<GlMeshRenderer>, std::string> create();
  ~GlMeshRenderer();
  GlMeshRenderer(const GlMeshRenderer&) = delete;
  GlMeshRenderer& operator=(const GlMeshRenderer&) = delete;

  // One mesh, depth-tested; transparent meshes (opacity below 0.999) blend
  // over what is drawn and write no depth.
  void draw(const qv_mesh::TriMesh& mesh, const ColorData& colors, const Mat4& model, const Camera& camera,
            float aspect, std::optional<Bounds> bounds, const MeshStyle& style);

 private:
  GlMeshRenderer() = default;
  uint32_t program_ = 0, vao_ = 0, vbo_ = 0, attr_ = 0, ibo_ = 0;
  bool clip_control_ = false;
};

}  // namespace qv_viewport
