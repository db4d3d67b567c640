#pragma once
// Offscreen OpenGL without a window or a display: EGL on Mesa's
// surfaceless platform (llvmpipe on machines with no GPU), a multisampled
// framebuffer resolved and read back as an image. The EGL display lives
// while any offscreen does and is terminated with the last one, so no
// renderer thread outlives it; Mesa's driver stays loaded after that, so
// leak checkers see no half-torn-down driver state.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "qv_ui/core/error.hpp"
#include "qv_ui/harness/image.hpp"

namespace qv_ui::harness {

struct OffscreenOptions {
  uint32_t width = 256;
  uint32_t height = 256;
  uint32_t samples = 4;  // 0 or 1: no multisampling
  // Ask Mesa for its software rasteriser (LIBGL_ALWAYS_SOFTWARE, set only
  // when unset and before the process's first EGL use), so a machine with
  // a GPU renders what the committed images show.
  bool software = true;
};

class Offscreen {
 public:
  static std::expected<std::unique_ptr<Offscreen>, UiError> create(const OffscreenOptions& options);
  ~Offscreen();
  Offscreen(const Offscreen&) = delete;
  Offscreen& operator=(const Offscreen&) = delete;

  uint32_t width() const { return w_; }
  uint32_t height() const { return h_; }
  const std::string& renderer() const { return renderer_; }  // GL_RENDERER
  const std::string& version() const { return version_; }    // GL_VERSION
  // "llvmpipe-mesa-22.3": the renderer's first word and Mesa's major and
  // minor version, the folder of the golden images made with it; empty
  // when the driver is not Mesa.
  std::string golden_key() const;

  // Makes the context current and draws into the framebuffer from here on.
  void bind();
  // Straight RGBA in 0..1.
  void clear(std::array<float, 4> rgba);
  // Resolves the samples and reads the framebuffer, rows top to bottom.
  std::expected<Image, UiError> read();

 private:
  Offscreen() = default;
  void* display_ = nullptr;
  void* context_ = nullptr;
  uint32_t w_ = 0, h_ = 0, samples_ = 0;
  uint32_t fbo_ = 0, color_ = 0, depth_ = 0;      // drawn into (multisampled when asked)
  uint32_t resolve_fbo_ = 0, resolve_color_ = 0;  // single-sample copy that is read
  std::string renderer_, version_;
};

// Shaded triangle meshes for render tests: one light at the eye, the
// surface colour lit two-sided.
struct MeshCamera {
  std::array<float, 3> eye{0, 0, 100};
  std::array<float, 3> target{0, 0, 0};
  std::array<float, 3> up{0, 1, 0};
  float fov_y_deg = 35.0f;
  float near_plane = 1.0f;
  float far_plane = 1000.0f;
};

class MeshRenderer {
 public:
  static std::expected<std::unique_ptr<MeshRenderer>, UiError> create();
  ~MeshRenderer();
  // xyz per vertex for positions and normals, three indices per face.
  // Refuses faces naming missing vertices.
  std::expected<void, UiError> draw(std::span<const float> positions, std::span<const float> normals,
                                    std::span<const uint32_t> indices, const MeshCamera& camera, float aspect,
                                    std::array<float, 3> colour);

  // GLSL 330 core sources, for the shader check.
  static const char* vertex_source();
  static const char* fragment_source();

 private:
  MeshRenderer() = default;
  uint32_t program_ = 0, vao_ = 0, vbo_[3] = {0, 0, 0};
};

}  // namespace qv_ui::harness
