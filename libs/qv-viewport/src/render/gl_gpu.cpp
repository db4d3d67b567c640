/*
 * Draws frames with OpenGL: programs are built once, meshes and points go into buffers, and each
 * frame is rendered into off-screen targets. A frame is drawn into draw_fbo, blitted to
 * resolve_fbo, and, when there is an outline, a selection mask is drawn against the resolved depth
 * and turned into an outline over the resolved colour. The GPU objects own their GL names and
 * delete them in their destructors, so a current context is needed there as well as in every
 * upload and render. Meshes and points handed back to GlGpu are cast without a check, so they must
 * have come from its own upload methods.
 */
#include "qv_viewport/render/gl_gpu.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "qv_viewport/render/shaders.hpp"
#include "shader_compile.hpp"

namespace qv_viewport {

namespace {

// The wire vertex array reads positions from the same vbo as the solid one, so both must live and
// die together. A mesh whose edges were never built still has zeros in wire_vao and edges, which
// the GL delete calls ignore.
struct GlMesh : GpuMesh {
  GLuint vao = 0, vbo = 0, attr = 0, ibo = 0, wire_vao = 0, edges = 0;
  GLsizei count = 0, edge_count = 0;
  uint32_t vertex_count = 0;
  // Records that the build was tried, not that it found edges: an edgeless mesh has this true with
  // edge_count 0, and render tests both.
  bool edges_built = false;
  ~GlMesh() override {
    const GLuint v[2] = {vao, wire_vao};
    glDeleteVertexArrays(2, v);
    const GLuint b[4] = {vbo, attr, ibo, edges};
    glDeleteBuffers(4, b);
  }
};

// The buffers hold positions, normals and colours in that order. The two flags tell render which
// optional arrays were really uploaded; for the others it supplies a constant attribute value.
struct GlPoints : GpuPoints {
  GLuint vao = 0, buffers[3] = {0, 0, 0};
  GLsizei count = 0;
  bool colors = false, normals = false;
  ~GlPoints() override {
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(3, buffers);
  }
};

using detail::compile;

// Compiles and links one pair. The caller owns the returned program; on failure nothing is left
// allocated and the error text carries the compile or link message.
std::expected<GLuint, std::string> program(const shaders::Source& vs, const shaders::Source& fs) {
  auto v = compile(GL_VERTEX_SHADER, vs);
  if (!v) return std::unexpected(v.error());
  auto f = compile(GL_FRAGMENT_SHADER, fs);
  if (!f) {
    glDeleteShader(*v);
    return std::unexpected(f.error());
  }
  const GLuint p = glCreateProgram();
  glAttachShader(p, *v);
  glAttachShader(p, *f);
  glLinkProgram(p);
  // A shader attached to a program is merely marked for deletion here and is freed when the
  // program goes, so both outcomes of the link are covered by this one place.
  glDeleteShader(*v);
  glDeleteShader(*f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (ok) return p;
  char log[2048] = {};
  glGetProgramInfoLog(p, sizeof log, nullptr, log);
  glDeleteProgram(p);
  return std::unexpected(std::string(vs.name) + " + " + fs.name + ": " + log);
}

// In core since `minor_core` of version 4, or as the extension.
bool has_feature(GLint minor_core, std::string_view extension) {
  GLint major = 0, minor = 0, count = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // With minor_core 5, a 4.6 context passes at once, while a 4.3 context has to list the extension
  // by its exact name.
  if (major > 4 || (major == 4 && minor >= minor_core)) return true;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
    if (e && std::string_view(e) == extension) return true;
  }
  return false;
}

// glUniform calls write to the program in use, not to p, so glUseProgram(p) must come first. A
// name the program lacks gives location -1, which GL silently ignores.
void u4(GLuint p, const char* n, float x, float y, float z, float w) {
  glUniform4f(glGetUniformLocation(p, n), x, y, z, w);
}
void uc(GLuint p, const char* n, const Color& c) { u4(p, n, c.r, c.g, c.b, c.a); }
// Sent without transposing, so GL reads the sixteen floats column by column.
void um(GLuint p, const char* n, const Mat4& m) { glUniformMatrix4fv(glGetUniformLocation(p, n), 1, GL_FALSE, m.m.data()); }

void camera_uniforms(GLuint p, const CameraRecord& c) {
  um(p, "u_view", c.view);
  um(p, "u_proj", c.proj);
  u4(p, "u_camera_params", c.params.x, c.params.y, c.params.z, c.params.w);
}

// Serves both the mesh and the wire program; uniforms that one of them does not use are dropped by
// the -1 rule.
void mesh_uniforms(GLuint p, const MeshRecord& r, const CameraRecord& c) {
  camera_uniforms(p, c);
  um(p, "u_model", r.model);
  um(p, "u_normal_mat", r.normal);
  uc(p, "u_base_color", r.base);
  u4(p, "u_mesh_params", float(r.mode), float(r.backface), r.opacity, float(r.palette_count));
  uc(p, "u_back_color", c.back);
  uc(p, "u_hover_color", c.hover);
  uc(p, "u_wire_color", c.wire);
  u4(p, "u_extra", r.tint ? 1.0f : 0.0f, 0, 0, 0);
  // Reads 32 four-float vectors in a row starting at the first entry's r, so the palette must hold
  // at least 32 tightly packed colours. Changing that size means changing this count and the
  // shader's array together.
  glUniform4fv(glGetUniformLocation(p, "u_palette"), 32, &r.palette[0].r);
}

// Replaces the whole attribute buffer, which must already have room for vertex_count values. With
// 5 vertices and 3 attributes, the last two become 0. The buffer stays bound to GL_ARRAY_BUFFER
// afterwards, which upload relies on.
void write_attributes(GlMesh& m, std::span<const uint32_t> a) {
  // Missing attributes read as 0; extra ones are not written.
  std::vector<uint32_t> v(m.vertex_count, 0);
  std::copy_n(a.begin(), std::min<size_t>(a.size(), v.size()), v.begin());
  glBindBuffer(GL_ARRAY_BUFFER, m.attr);
  glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(v.size() * 4), v.data());
}

}  // namespace

GlTargets::~GlTargets() {
  const GLuint f[3] = {draw_fbo, resolve_fbo, mask_fbo};
  glDeleteFramebuffers(3, f);
  const GLuint r[3] = {color_rb, depth_rb, resolve_depth};
  glDeleteRenderbuffers(3, r);
  // display_tex is either a separate view or the same name as color_tex; zero takes its place in
  // the second case so the name is listed once.
  const GLuint t[3] = {color_tex, mask_tex, display_tex != color_tex ? display_tex : 0};
  glDeleteTextures(3, t);
}

// Returns tightly packed RGBA bytes of the resolved image, top row first. The read binding is put
// back, and the call waits for the GPU to finish the drawing it reads.
std::vector<uint8_t> GlTargets::read() const {
  std::vector<uint8_t> px(size_t(width) * height * 4);
  GLint prev = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev));
  // GL rows run bottom up; images top down.
  const size_t row = size_t(width) * 4;
  // Swaps mirrored rows in place. With height 5, rows 0 and 4 and rows 1 and 3 trade places, and
  // row 2 stays where it is.
  for (uint32_t y = 0; y < height / 2; ++y)
    std::swap_ranges(px.begin() + ptrdiff_t(y * row), px.begin() + ptrdiff_t((y + 1) * row),
                     px.begin() + ptrdiff_t((height - 1 - y) * row));
  return px;
}

// Needs a current context. If a program fails, returning drops g, and its destructor deletes those
// already built.
std::expected<std::shared_ptr<GlGpu>, std::string> GlGpu::create(uint32_t samples) {
  std::shared_ptr<GlGpu> g(new GlGpu);
  g->samples_ = samples;
  const std::pair<const shaders::Source*, const shaders::Source*> srcs[] = {
      {&shaders::kMeshVertex, &shaders::kMeshFragment},     {&shaders::kWireVertex, &shaders::kWireFragment},
      {&shaders::kMaskVertex, &shaders::kMaskFragment},     {&shaders::kPointsVertex, &shaders::kPointsFragment},
      {&shaders::kFullVertex, &shaders::kOutlineFragment}};
  // Must list the members in the same order as srcs, since the loop pairs them by index.
  uint32_t* dst[] = {&g->mesh_, &g->wire_, &g->mask_, &g->points_, &g->outline_};
  for (size_t k = 0; k < 5; ++k) {
    auto p = program(*srcs[k].first, *srcs[k].second);
    if (!p) return std::unexpected(p.error());
    *dst[k] = *p;
  }
  g->clip_control_ = has_feature(5, "GL_ARB_clip_control");
  g->texture_view_ = has_feature(3, "GL_ARB_texture_view");
  // No 4.x version reaches minor 99, so on version 4 the extension list alone decides.
  g->skip_decode_ = has_feature(99, "GL_EXT_texture_sRGB_decode");
  glGenVertexArrays(1, &g->empty_vao_);
  return g;
}

GlGpu::~GlGpu() {
  for (GLuint p : {mesh_, wire_, mask_, points_, outline_})
    if (p) glDeleteProgram(p);
  if (empty_vao_) glDeleteVertexArrays(1, &empty_vao_);
}

// Uses geometry prepared beforehand for this mesh if there is some, otherwise computes it now.
// Per-vertex attributes get a buffer of their own so that update_colors can rewrite them without
// touching positions or normals.
std::shared_ptr<GpuMesh> GlGpu::upload(const qv_mesh::TriMesh& mesh, std::span<const uint32_t> attributes) {
  std::optional<MeshGeometry> ready = take_prepared_geometry(mesh);
  const MeshGeometry g = ready ? std::move(*ready) : mesh_geometry(mesh);
  auto m = std::make_shared<GlMesh>();
  // Each vertex is six floats, position then normal, which gives the 24-byte stride and the
  // normal's offset of 12 below. A list of 36 floats is 6 vertices.
  m->vertex_count = uint32_t(g.vertices.size() / 6);
  m->count = GLsizei(g.indices.size());
  glGenVertexArrays(1, &m->vao);
  glGenBuffers(1, &m->vbo);
  glGenBuffers(1, &m->attr);
  glGenBuffers(1, &m->ibo);
  glBindVertexArray(m->vao);
  glBindBuffer(GL_ARRAY_BUFFER, m->vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.vertices.size() * 4), g.vertices.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
  glBindBuffer(GL_ARRAY_BUFFER, m->attr);
  // Reserves storage without contents; write_attributes then fills it through glBufferSubData,
  // which cannot grow a buffer.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(m->vertex_count) * 4), nullptr, GL_DYNAMIC_DRAW);
  write_attributes(*m, attributes);
  glEnableVertexAttribArray(2);
  // The integer variant hands the shader the unsigned value itself; the plain one would convert it
  // to float. It captures the attr buffer still bound by write_attributes.
  glVertexAttribIPointer(2, 1, GL_UNSIGNED_INT, 4, nullptr);
  // The element buffer binding is stored in the bound vertex array, so this has to happen before
  // the array is unbound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m->ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indices.size() * 4), g.indices.data(), GL_STATIC_DRAW);
  glBindVertexArray(0);
  return m;
}

void GlGpu::update_colors(GpuMesh& mesh, std::span<const uint32_t> attributes) {
  write_attributes(static_cast<GlMesh&>(mesh), attributes);
}

// Builds the line indices on first request and returns at once on later calls. The source must be
// the mesh that was uploaded, because its edge indices address vertices in the existing vbo.
void GlGpu::ensure_edges(GpuMesh& mesh, const qv_mesh::TriMesh& source) {
  auto& m = static_cast<GlMesh&>(mesh);
  if (m.edges_built) return;
  m.edges_built = true;
  const std::vector<uint32_t> e = edge_indices(source);
  m.edge_count = GLsizei(e.size());
  glGenVertexArrays(1, &m.wire_vao);
  glGenBuffers(1, &m.edges);
  glBindVertexArray(m.wire_vao);
  glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.edges);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(e.size() * 4), e.data(), GL_STATIC_DRAW);
  glBindVertexArray(0);
}

// Each point is one instance: a divisor of 1 advances the attributes per point instead of per
// vertex. Normals and colours are used when their length equals that of the points, and otherwise
// ignored, leaving their flag false.
std::shared_ptr<GpuPoints> GlGpu::upload_points(const std::vector<Vec3>& points,
                                                const std::vector<std::array<uint8_t, 3>>* colors,
                                                const std::vector<Vec3>* normals) {
  auto p = std::make_shared<GlPoints>();
  p->count = GLsizei(points.size());
  glGenVertexArrays(1, &p->vao);
  glGenBuffers(3, p->buffers);
  glBindVertexArray(p->vao);
  glBindBuffer(GL_ARRAY_BUFFER, p->buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(points.size() * sizeof(Vec3)), points.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vec3), nullptr);
  glVertexAttribDivisor(0, 1);
  if (normals && normals->size() == points.size()) {
    std::vector<int8_t> n(points.size() * 3);
    for (size_t i = 0; i < points.size(); ++i) {
      // Unit length keeps each component within -127..127 after scaling, so the cast to int8_t
      // cannot overflow. A component of 0.5 becomes 64, which the normalized attribute reads back
      // as about 0.504. A zero normal stays zero.
      const Vec3 u = normalize_or_zero((*normals)[i]);
      n[i * 3] = int8_t(std::lround(u.x * 127)), n[i * 3 + 1] = int8_t(std::lround(u.y * 127));
      n[i * 3 + 2] = int8_t(std::lround(u.z * 127));
    }
    glBindBuffer(GL_ARRAY_BUFFER, p->buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n.size()), n.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_BYTE, GL_TRUE, 3, nullptr);
    glVertexAttribDivisor(1, 1);
    p->normals = true;
  }
  if (colors && colors->size() == points.size()) {
    glBindBuffer(GL_ARRAY_BUFFER, p->buffers[2]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(colors->size() * 3), colors->data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 3, GL_UNSIGNED_BYTE, GL_TRUE, 3, nullptr);
    glVertexAttribDivisor(2, 1);
    p->colors = true;
  }
  glBindVertexArray(0);
  return p;
}

// Allocates three framebuffers: one to draw into, one holding the resolved colour texture and
// depth, and one for the outline mask. A zero dimension is raised to 1, and the caller's
// framebuffer binding is restored at the end.
std::shared_ptr<Targets> GlGpu::targets(uint32_t width, uint32_t height) {
  auto t = std::make_shared<GlTargets>();
  t->width = std::max(width, 1u);
  t->height = std::max(height, 1u);
  const auto w = GLsizei(t->width), h = GLsizei(t->height);
  GLint prev = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prev);
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  // sRGB storage is chosen when the stored bytes can also be sampled without decoding, by a
  // texture view or by the skip-decode parameter. Otherwise plain RGBA8 is used, and render leaves
  // sRGB encoding off.
  t->srgb = texture_view_ || skip_decode_;
  const GLenum colour_format = t->srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8;
  // Multisampled colour and depth (4, else 2 samples) when the driver
  // gives them; otherwise the same passes run single-sampled.
  const auto attempt = [&](GLsizei samples) {
    // A second attempt replaces the framebuffer and both renderbuffers of the one before, which
    // would otherwise leak.
    if (t->draw_fbo) {
      glDeleteFramebuffers(1, &t->draw_fbo);
      const GLuint r[2] = {t->color_rb, t->depth_rb};
      glDeleteRenderbuffers(2, r);
    }
    glGenFramebuffers(1, &t->draw_fbo);
    glGenRenderbuffers(1, &t->color_rb);
    glGenRenderbuffers(1, &t->depth_rb);
    glBindFramebuffer(GL_FRAMEBUFFER, t->draw_fbo);
    glBindRenderbuffer(GL_RENDERBUFFER, t->color_rb);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, colour_format, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->color_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, t->depth_rb);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t->depth_rb);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  };
  t->samples = 1;
  for (GLsizei n : {GLsizei(4), GLsizei(2)}) {
    // Takes the first count that passes. With samples_ 4 and a driver limit of 2, 4 is skipped and
    // 2 is tried; with samples_ 1 both are skipped and the single-sampled call below runs.
    if (refuse_msaa_ || n > GLsizei(samples_) || n > max_samples || !attempt(n)) continue;
    GLint got = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, t->color_rb);
    // The driver may allocate more samples than requested, so the real number is read back.
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &got);
    t->samples = uint32_t(std::max(got, 1));
    break;
  }
  if (t->samples == 1) attempt(0);

  glGenFramebuffers(1, &t->resolve_fbo);
  glGenTextures(1, &t->color_tex);
  glGenRenderbuffers(1, &t->resolve_depth);
  glBindTexture(GL_TEXTURE_2D, t->color_tex);
  // Views need immutable storage (there with them since 4.3).
  if (t->srgb && texture_view_) glTexStorage2D(GL_TEXTURE_2D, 1, colour_format, w, h);
  else glTexImage2D(GL_TEXTURE_2D, 0, GLint(colour_format), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  t->display_tex = t->color_tex;
  if (t->srgb && texture_view_) {
    glGenTextures(1, &t->display_tex);
    // The view shares the colour texture's memory but labels it RGBA8, so sampling it returns the
    // sRGB-encoded bytes unchanged. Filter settings belong to each texture name and are set again
    // for the view.
    glTextureView(t->display_tex, GL_TEXTURE_2D, t->color_tex, GL_RGBA8, 0, 1, 0, 1);
    glBindTexture(GL_TEXTURE_2D, t->display_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, t->color_tex);
  } else if (t->srgb) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, t->resolve_depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, t->resolve_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->color_tex, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t->resolve_depth);

  glGenFramebuffers(1, &t->mask_fbo);
  glGenTextures(1, &t->mask_tex);
  glBindTexture(GL_TEXTURE_2D, t->mask_tex);
  // Two channels are enough: red for visible selection, green for all of it.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, w, h, 0, GL_RG, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, t->mask_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->mask_tex, 0);
  // Shared with resolve_fbo, so the mask pass tests against the depth that the blit has just
  // resolved, with no copy of its own.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t->resolve_depth);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(prev));
  return t;
}

// Draws opaque meshes, their edges, points and then transparent meshes, resolves the result and
// adds the outline. The order matters: blended items need the opaque colour and depth beneath
// them. Does nothing if the targets are absent or not GlTargets.
void GlGpu::render(const FrameCallback& f) {
  auto* t = dynamic_cast<GlTargets*>(f.targets.get());
  if (!t) return;
  GLint prev = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prev);
  const auto w = GLsizei(t->width), h = GLsizei(t->height);
  glBindFramebuffer(GL_FRAMEBUFFER, t->draw_fbo);
  glViewport(0, 0, w, h);
  // Depth 0..1 as the projection gives it where the driver can; without
  // it the range lands in the upper half of the depth buffer, still ordered.
  if (clip_control_) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  // glClear obeys the scissor and the colour and depth masks, so state left by other GL users must
  // be reset before it, or parts of the old image would remain.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  // Linear colour in, sRGB bytes stored (and blending done in linear).
  if (t->srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  glClearColor(f.background[0], f.background[1], f.background[2], 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  // Blended colour; the image's alpha stays 1 for the toolkit.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);

  // Dereferences the mesh untested, as draw_edges does; callers check drawable first.
  const auto draw_mesh = [&](const DrawItem& d) {
    auto* m = static_cast<GlMesh*>(d.mesh.get());
    glUseProgram(mesh_);
    mesh_uniforms(mesh_, d.record, f.camera);
    glBindVertexArray(m->vao);
    glDrawElements(GL_TRIANGLES, m->count, GL_UNSIGNED_INT, nullptr);
  };
  // Nothing for an item without edges shown or built.
  const auto draw_edges = [&](const DrawItem& d) {
    auto* m = static_cast<GlMesh*>(d.mesh.get());
    if (!d.show_edges || !m->edges_built || m->edge_count == 0) return;
    glUseProgram(wire_);
    mesh_uniforms(wire_, d.record, f.camera);
    glEnable(GL_BLEND);
    // Edges are tested against depth but do not write it, so they cannot hide anything drawn
    // later. Blending and the depth mask stay changed on return, hence the explicit resets before
    // the points.
    glDepthMask(GL_FALSE);
    glBindVertexArray(m->wire_vao);
    glDrawElements(GL_LINES, m->edge_count, GL_UNSIGNED_INT, nullptr);
  };
  const auto drawable = [](const DrawItem& d) {
    return d.mesh && static_cast<const GlMesh*>(d.mesh.get())->count > 0;
  };
  // Equal depth passes, so an edge lying at the same depth as its triangle can still be drawn.
  glDepthFunc(GL_LEQUAL);
  // Opaque meshes in list order, then their edges.
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  for (const DrawItem& d : f.items)
    if (!d.transparent && drawable(d)) draw_mesh(d);
  for (const DrawItem& d : f.items)
    if (!d.transparent && drawable(d)) draw_edges(d);

  // Point sprites, blended, writing depth.
  glEnable(GL_BLEND);
  glDepthMask(GL_TRUE);
  bool any_points = false;
  for (const PointDraw& pd : f.points) any_points = any_points || (pd.points && static_cast<GlPoints*>(pd.points.get())->count > 0);
  if (any_points) {
    glUseProgram(points_);
    camera_uniforms(points_, f.camera);
    for (const PointDraw& pd : f.points) {
      auto* p = static_cast<GlPoints*>(pd.points.get());
      if (!p || p->count == 0) continue;
      const PointsRecord& r = pd.record;
      uc(points_, "u_points_color", r.color);
      // Normals count when the record asks for them and the buffer really holds them.
      u4(points_, "u_points_params", r.diameter, r.target_w, r.target_h, r.has_normals && p->normals ? 1.0f : 0.0f);
      glBindVertexArray(p->vao);
      // Constant values for disabled arrays are context state, not part of the vertex array, so
      // they are set for each draw: a zero normal, and opaque white for colour.
      if (!p->normals) glVertexAttrib4f(1, 0, 0, 0, 0);
      if (!p->colors) glVertexAttrib4f(2, 1, 1, 1, 1);
      // Six vertices make the two triangles of one sprite. The attributes do not change within an
      // instance, so the corners must be told apart by vertex number.
      glDrawArraysInstanced(GL_TRIANGLES, 0, 6, p->count);
    }
  }

  // Transparent meshes far to near, each with its edges, writing no depth.
  for (const DrawItem* d : f.draw_order()) {
    // draw_order returns the opaque items as well, and those are already drawn.
    if (!d->transparent || !drawable(*d)) continue;
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    draw_mesh(*d);
    draw_edges(*d);
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);

  // Resolve the samples (a plain copy when single-sampled), depth included
  // for the mask.
  glDisable(GL_FRAMEBUFFER_SRGB);  // bytes copied as stored
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t->draw_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t->resolve_fbo);
  // A blit that includes depth must use GL_NEAREST, and a multisampled source needs equal
  // rectangle sizes on both sides.
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);

  // An outline whose rectangle lies wholly off the target was clamped to zero width or height, and
  // is skipped here along with its mask.
  const bool outline = f.outline && !f.outline->meshes.empty() && f.outline->scissor.max_x > f.outline->scissor.min_x &&
                       f.outline->scissor.max_y > f.outline->scissor.min_y;
  if (outline) {
    const OutlinePass& o = *f.outline;
    // Mask: green where the selection covers, red where it is also in front.
    glBindFramebuffer(GL_FRAMEBUFFER, t->mask_fbo);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(mask_);
    camera_uniforms(mask_, f.camera);
    glDepthMask(GL_FALSE);
    // The colour mask lets each pass write its own channel and keep the other. A selected pixel
    // hidden behind another object ends as red 0, green 1; one in front has both at 1.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0) {
        glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
        glDisable(GL_DEPTH_TEST);
      } else {
        glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
      }
      for (size_t k = 0; k < o.meshes.size(); ++k) {
        auto* m = static_cast<GlMesh*>(o.meshes[k].get());
        if (!m || m->count == 0) continue;
        // The mesh's own model matrix travels with its draw item.
        const DrawItem* item = nullptr;
        // The last item using the mesh supplies the matrix if several do; a selected mesh with no
        // item in the frame is left out of the mask.
        for (const DrawItem& d : f.items)
          if (d.mesh == o.meshes[k]) item = &d;
        if (!item) continue;
        um(mask_, "u_model", item->record.model);
        glBindVertexArray(m->vao);
        glDrawElements(GL_TRIANGLES, m->count, GL_UNSIGNED_INT, nullptr);
      }
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);

    glBindFramebuffer(GL_FRAMEBUFFER, t->resolve_fbo);
    if (t->srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_SCISSOR_TEST);
    // Pixel rectangles run top down; GL's scissor bottom up.
    const auto x0 = GLint(o.scissor.min_x), x1 = GLint(o.scissor.max_x);
    // With height 100, a rectangle from 10 to 30 below the top becomes 70 to 90 above the bottom,
    // 20 rows high.
    const auto y0 = GLint(float(h) - o.scissor.max_y), y1 = GLint(float(h) - o.scissor.min_y);
    glScissor(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
    // Uses the blend function set at the start of the frame, so the resolved image's alpha is
    // kept.
    glEnable(GL_BLEND);
    glUseProgram(outline_);
    uc(outline_, "u_outline_color", o.color);
    u4(outline_, "u_outline_params", o.radius, o.hidden, 0, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t->mask_tex);
    glUniform1i(glGetUniformLocation(outline_, "u_mask"), 0);
    // The core profile refuses to draw without a bound vertex array, even when the shader reads no
    // attributes. The three vertices are placed by the shader, and the scissor limits which pixels
    // are touched.
    glBindVertexArray(empty_vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
  }

  glDisable(GL_FRAMEBUFFER_SRGB);
  glBindVertexArray(0);
  glUseProgram(0);
  // Returns to GL's default depth range, which other drawing in the same context expects.
  if (clip_control_) glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(prev));
}

}  // namespace qv_viewport
