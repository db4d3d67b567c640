/*
 * Draws one triangle mesh straight through OpenGL: it builds the shader program and buffers once,
 * then refills those buffers and sets the uniforms and state on each draw. Creation yields either
 * a finished renderer or the compile or link log. Setup, drawing and destruction all call GL, so
 * the context that owns the objects has to be current for each of them.
 */
#include "qv_viewport/render/gl_mesh.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "qv_viewport/content/content.hpp"
#include "qv_viewport/render/shaders.hpp"
#include "shader_compile.hpp"
#include "transpose.hpp"

namespace qv_viewport {

namespace {

using detail::compile;

void set4(GLuint p, const char* name, const Color& c) { glUniform4f(glGetUniformLocation(p, name), c.r, c.g, c.b, c.a); }
// GL_FALSE sends the floats as stored, so Mat4 has to keep them in the column-major order that
// GLSL reads.
void set_mat(GLuint p, const char* name, const Mat4& m) {
  glUniformMatrix4fv(glGetUniformLocation(p, name), 1, GL_FALSE, m.m.data());
}

using detail::transpose;

bool has_clip_control() {
  GLint major = 0, minor = 0, count = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major > 4 || (major == 4 && minor >= 5)) return true;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
    if (e && std::string_view(e) == "GL_ARB_clip_control") return true;
  }
  return false;
}

}  // namespace

std::expected<std::unique_ptr<GlMeshRenderer>, std::string> GlMeshRenderer::create() {
  auto vs = compile(GL_VERTEX_SHADER, shaders::kMeshVertex);
  if (!vs) return std::unexpected(vs.error());
  auto fs = compile(GL_FRAGMENT_SHADER, shaders::kMeshFragment);
  if (!fs) {
    glDeleteShader(*vs);
    return std::unexpected(fs.error());
  }
  std::unique_ptr<GlMeshRenderer> r(new GlMeshRenderer);
  r->program_ = glCreateProgram();
  glAttachShader(r->program_, *vs);
  glAttachShader(r->program_, *fs);
  glLinkProgram(r->program_);
  // An attached shader is only marked for deletion here and goes away with the program, so both
  // can be released before the link result is known.
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = 0;
  glGetProgramiv(r->program_, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(r->program_, sizeof log, nullptr, log);
    // Returning drops r, whose destructor deletes the program.
    return std::unexpected(std::string("mesh program: ") + log);
  }
  r->clip_control_ = has_clip_control();
  glGenVertexArrays(1, &r->vao_);
  glGenBuffers(1, &r->vbo_);
  glGenBuffers(1, &r->attr_);
  glGenBuffers(1, &r->ibo_);
  return r;
}

GlMeshRenderer::~GlMeshRenderer() {
  if (program_) glDeleteProgram(program_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  const GLuint b[3] = {vbo_, attr_, ibo_};
  glDeleteBuffers(3, b);
}

void GlMeshRenderer::draw(const qv_mesh::TriMesh& mesh, const ColorData& colors, const Mat4& model,
                          const Camera& camera, float aspect, std::optional<Bounds> bounds, const MeshStyle& style) {
  const MeshGeometry g = mesh_geometry(mesh);
  // Leaves before any GL state is touched, so an empty mesh costs no upload.
  if (g.indices.empty()) return;
  std::vector<uint32_t> attributes = colors.attributes;
  // Gives the shader one value for each mesh vertex. Padding with 0 selects palette entry 0 in
  // colour mode 2 and transparent black in mode 1.
  attributes.resize(mesh.vertices.size(), 0);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.vertices.size() * sizeof(float)), g.vertices.data(), GL_STREAM_DRAW);
  glEnableVertexAttribArray(0);
  // Each vertex is 24 bytes: three floats of position, then three of normal starting at byte 12.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
  glBindBuffer(GL_ARRAY_BUFFER, attr_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(attributes.size() * 4), attributes.data(), GL_STREAM_DRAW);
  glEnableVertexAttribArray(2);
  // The integer form keeps the bits intact; the float form would convert the value and break the
  // byte unpacking in the vertex shader.
  glVertexAttribIPointer(2, 1, GL_UNSIGNED_INT, 4, nullptr);
  // The vertex array records this binding, so it has to be bound already.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indices.size() * 4), g.indices.data(), GL_STREAM_DRAW);

  const auto [n, f] = camera.clip_planes(bounds);
  const Mat4 view = camera.view_matrix();
  const Mat4 proj = camera.projection_matrix(aspect, n, f);
  glUseProgram(program_);
  set_mat(program_, "u_view", view);
  set_mat(program_, "u_proj", proj);
  glUniform4f(glGetUniformLocation(program_, "u_camera_params"), camera.orthographic ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
  set_mat(program_, "u_model", model);
  // The inverse transpose keeps normals perpendicular under uneven scale: stretching x by 2 halves
  // the normal's x. The fragment shader normalises the length.
  set_mat(program_, "u_normal_mat", transpose(inverse(view * model)));
  set4(program_, "u_base_color", colors.base);
  glUniform4f(glGetUniformLocation(program_, "u_mesh_params"), float(colors.mode), float(style.backface),
              std::clamp(style.opacity, 0.0f, 1.0f), float(colors.palette_count));
  set4(program_, "u_back_color", style.back_color);
  set4(program_, "u_hover_color", style.hover_color);
  // A zero x gives the hover colour no weight in the fragment shader.
  glUniform4f(glGetUniformLocation(program_, "u_extra"), 0, 0, 0, 0);
  // Reads 32 colours in one run from the first, so the palette needs at least 32 entries of four
  // packed floats.
  glUniform4fv(glGetUniformLocation(program_, "u_palette"), 32, &colors.palette[0].r);

  // Depth 0..1 as the projection gives it, where the driver can; without
  // it the 0..1 range lands in the upper half of the depth buffer, still
  // ordered.
  if (clip_control_) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  // Back faces have to reach the fragment shader, which hides, tints or lights them by the
  // back-face mode.
  glDisable(GL_CULL_FACE);
  const bool transparent = style.opacity < 0.999f;
  if (transparent) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Triangles are not sorted, so a near one writing depth would remove those behind it that come
    // later.
    glDepthMask(GL_FALSE);
  } else {
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
  }
  glDrawElements(GL_TRIANGLES, GLsizei(g.indices.size()), GL_UNSIGNED_INT, nullptr);
  // A depth clear obeys this mask, so leaving it off would stop the next clear from working.
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glBindVertexArray(0);
}

}  // namespace qv_viewport
