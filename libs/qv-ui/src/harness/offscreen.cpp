/*
 * Renders with OpenGL into framebuffers that need no window, reads the pixels back as an image,
 * and draws lit triangle meshes. Offscreen instances share one reference-counted EGL display, and
 * each owns its context, a drawing framebuffer that may be multisampled, and a single-sample one
 * for reading. The usual order is create, clear, draw, read. MeshRenderer uses whatever context is
 * current and draws into whatever framebuffer is bound, so the Offscreen must be bound before it
 * is created, used or destroyed.
 */
#include "qv_ui/harness/offscreen.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "../platform/gl_driver.hpp"

namespace qv_ui::harness {
namespace {

// The surfaceless display, initialised while any offscreen lives and
// terminated with the last one: llvmpipe's renderer threads belong to the
// display's screen, and a thread still running at exit can crash the leak
// checker's tracer.
struct Display {
  std::mutex lock;
  EGLDisplay display = EGL_NO_DISPLAY;
  uint32_t users = 0;
};

// A function-local static is built on first use, and its construction is thread safe.
Display& egl() {
  static Display d;
  return d;
}

// Adds one user to the shared display, initialising it for the first. Each success must be paired
// with one release_display. The software choice matters only to the caller that initialises the
// display; later callers get the display as it is.
std::expected<EGLDisplay, UiError> acquire_display(bool software) {
  Display& d = egl();
  std::lock_guard g(d.lock);
  if (d.users == 0) {
    // The final 0 keeps a value already set in the environment. The variable has to be in place
    // before EGL initialises, because Mesa picks its driver then.
    if (software) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto get = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get) return std::unexpected(UiError::egl("eglGetPlatformDisplayEXT missing"));
    EGLDisplay dpy = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor))
      return std::unexpected(UiError::egl("the surfaceless platform does not initialise"));
    pin_loaded_libraries();
    d.display = dpy;
  }
  // Counted only after success, so a failed attempt leaves users at 0 and the next caller tries
  // again.
  ++d.users;
  return d.display;
}

void release_display() {
  Display& d = egl();
  std::lock_guard g(d.lock);
  // With two users the first release leaves 1 and returns; the second reaches 0 and goes on to
  // terminate the display.
  if (d.users == 0 || --d.users > 0) return;
  eglTerminate(d.display);
  d.display = EGL_NO_DISPLAY;
}

// glGetString gives null on error, for instance with no current context, and a std::string must
// not be built from null.
std::string gl_string(GLenum e) {
  const auto* s = reinterpret_cast<const char*>(glGetString(e));
  return s ? s : "";
}

}  // namespace

std::expected<std::unique_ptr<Offscreen>, UiError> Offscreen::create(const OffscreenOptions& o) {
  if (o.width == 0 || o.height == 0 || o.width > kMaxSide || o.height > kMaxSide)
    return std::unexpected(UiError::gl("framebuffer size out of range"));
  auto dpy = acquire_display(o.software);
  if (!dpy) return std::unexpected(dpy.error());
  if (!eglBindAPI(EGL_OPENGL_API)) {
    // No Offscreen exists yet, so the display's user count has to be given back by hand on this
    // path and the next.
    release_display();
    return std::unexpected(UiError::egl("no desktop OpenGL"));
  }
  const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                          EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext ctx = eglCreateContext(*dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
  if (ctx == EGL_NO_CONTEXT) {
    release_display();
    return std::unexpected(UiError::egl("no OpenGL 3.3 core context"));
  }
  // From here on the object owns the context and the display count, so an early return cleans up
  // through the destructor.
  std::unique_ptr<Offscreen> s(new Offscreen());
  s->display_ = *dpy;
  s->context_ = ctx;
  s->w_ = o.width;
  s->h_ = o.height;
  // Zero samples asks for plain single-sample storage, so a request for 0 or 1 turns multisampling
  // off.
  s->samples_ = o.samples > 1 ? o.samples : 0;
  if (!eglMakeCurrent(*dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx))
    return std::unexpected(UiError::egl("cannot make the context current"));
  s->renderer_ = gl_string(GL_RENDERER);
  s->version_ = gl_string(GL_VERSION);
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  // Storage with more samples than the driver's limit is an error, so a request for 16 where the
  // limit is 8 becomes 8.
  if (s->samples_ > static_cast<uint32_t>(max_samples)) s->samples_ = static_cast<uint32_t>(max_samples);

  // Creates a framebuffer with a colour buffer and, if depth is not null, a depth buffer of the
  // same sample count, as completeness requires. It leaves the new framebuffer bound.
  auto make_target = [&](GLuint& fbo, GLuint& color, GLuint* depth, uint32_t samples) {
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, GLsizei(samples), GL_RGBA8, GLsizei(s->w_), GLsizei(s->h_));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    if (depth) {
      glGenRenderbuffers(1, depth);
      glBindRenderbuffer(GL_RENDERBUFFER, *depth);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, GLsizei(samples), GL_DEPTH_COMPONENT24, GLsizei(s->w_),
                                       GLsizei(s->h_));
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, *depth);
    }
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  };
  // The resolve target has no depth buffer because only colour is copied into it.
  if (!make_target(s->fbo_, s->color_, &s->depth_, s->samples_) ||
      !make_target(s->resolve_fbo_, s->resolve_color_, nullptr, 0))
    return std::unexpected(UiError::gl("incomplete framebuffer"));
  // The resolve framebuffer was bound last, so the drawing one is bound again for the caller.
  s->bind();
  return s;
}

Offscreen::~Offscreen() {
  if (!context_) return;
  auto dpy = static_cast<EGLDisplay>(display_);
  // GL deletes names in the current context, so this one must be current first. It is then
  // unbound, since a context still current would only be marked for destruction, and the display
  // is released last because the earlier calls use it.
  eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_));
  const GLuint fbos[] = {fbo_, resolve_fbo_};
  const GLuint rbs[] = {color_, depth_, resolve_color_};
  glDeleteFramebuffers(2, fbos);
  glDeleteRenderbuffers(3, rbs);
  eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(dpy, static_cast<EGLContext>(context_));
  release_display();
}

// Builds a key from the renderer's first word and Mesa's major and minor version. A renderer
// "llvmpipe (x)" with a version containing "Mesa 1.2.3" gives "llvmpipe-mesa-1.2". The patch level
// is dropped, so patch releases share a key. Without a Mesa version the key is empty.
std::string Offscreen::golden_key() const {
  auto at = version_.find("Mesa ");
  if (at == std::string::npos) return "";
  std::string v = version_.substr(at + 5);
  auto dot = v.find('.');
  if (dot == std::string::npos) return "";
  auto end = v.find_first_not_of("0123456789", dot + 1);
  std::string mesa = v.substr(0, end);
  std::string word = renderer_.substr(0, renderer_.find(' '));
  return word + "-mesa-" + mesa;
}

// Makes the context current as well as the framebuffer, so several Offscreens can be used in turn
// on one thread.
void Offscreen::bind() {
  eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                 static_cast<EGLContext>(context_));
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, GLsizei(w_), GLsizei(h_));
}

void Offscreen::clear(std::array<float, 4> c) {
  bind();
  glClearColor(c[0], c[1], c[2], c[3]);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::expected<Image, UiError> Offscreen::read() {
  bind();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve_fbo_);
  // glReadPixels cannot read a multisampled framebuffer, so the blit first averages the samples
  // into the single-sample one. The source and destination rectangles must be equal for such a
  // resolve.
  glBlitFramebuffer(0, 0, GLint(w_), GLint(h_), 0, 0, GLint(w_), GLint(h_), GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolve_fbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  Image img{w_, h_, std::vector<uint8_t>(size_t(w_) * h_ * 4)};
  glReadPixels(0, 0, GLsizei(w_), GLsizei(h_), GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  GLenum err = glGetError();
  // Restored before the error test, so drawing can go on after a failed read too.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  if (err != GL_NO_ERROR) return std::unexpected(UiError::gl("read back failed: " + std::to_string(err)));
  // OpenGL's rows run bottom to top.
  const size_t row = size_t(w_) * 4;
  std::vector<uint8_t> tmp(row);
  // Swaps rows from the outside in. With an odd height the middle row stays: for 5 rows, 0 swaps
  // with 4 and 1 with 3.
  for (uint32_t y = 0; y < h_ / 2; ++y) {
    uint8_t* a = img.rgba.data() + y * row;
    uint8_t* b = img.rgba.data() + (h_ - 1 - y) * row;
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
  return img;
}

namespace {

// The view matrix from draw is a rotation plus a translation, so its upper 3x3 part turns normals
// correctly without an inverse transpose.
const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
uniform mat4 u_view;
uniform mat4 u_proj;
out vec3 v_normal;
out vec3 v_view_pos;
void main() {
  vec4 p = u_view * vec4(a_pos, 1.0);
  v_view_pos = p.xyz;
  v_normal = mat3(u_view) * a_normal;
  gl_Position = u_proj * p;
}
)";

const char* kFragment = R"(#version 330 core
in vec3 v_normal;
in vec3 v_view_pos;
uniform vec3 u_colour;
out vec4 o_colour;
void main() {
  vec3 n = normalize(v_normal);
  vec3 l = normalize(-v_view_pos);
  float d = abs(dot(n, l));
  o_colour = vec4(u_colour * (0.25 + 0.75 * d), 1.0);
}
)";

// Returns 0 on failure, which is never a valid shader name, and puts the compiler's message in
// log, cut to the buffer's 1023 characters.
GLuint compile(GLenum type, const char* src, std::string& log) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buf[1024] = {};
    glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    log = buf;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

using Vec3 = std::array<float, 3>;
Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 normalised(Vec3 a) {
  float l = std::sqrt(dot(a, a));
  // A zero vector is returned as it is, since dividing by its length would give NaN.
  return l > 0 ? Vec3{a[0] / l, a[1] / l, a[2] / l} : a;
}

}  // namespace

const char* MeshRenderer::vertex_source() { return kVertex; }
const char* MeshRenderer::fragment_source() { return kFragment; }

std::expected<std::unique_ptr<MeshRenderer>, UiError> MeshRenderer::create() {
  std::string log;
  GLuint vs = compile(GL_VERTEX_SHADER, kVertex, log);
  if (!vs) return std::unexpected(UiError::gl("vertex shader: " + log));
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment, log);
  if (!fs) {
    glDeleteShader(vs);
    return std::unexpected(UiError::gl("fragment shader: " + log));
  }
  std::unique_ptr<MeshRenderer> r(new MeshRenderer());
  r->program_ = glCreateProgram();
  glAttachShader(r->program_, vs);
  glAttachShader(r->program_, fs);
  glLinkProgram(r->program_);
  // An attached shader is only marked for deletion, so the program keeps both until it is deleted
  // itself.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(r->program_, GL_LINK_STATUS, &ok);
  if (!ok) return std::unexpected(UiError::gl("shader link"));
  glGenVertexArrays(1, &r->vao_);
  glGenBuffers(3, r->vbo_);
  return r;
}

MeshRenderer::~MeshRenderer() {
  glDeleteBuffers(3, vbo_);
  glDeleteVertexArrays(1, &vao_);
  glDeleteProgram(program_);
}

// Checks the arrays, uploads them anew on each call and draws them as indexed triangles. Positions
// and normals hold three floats per vertex, and three indices make a face. Depth testing is left
// on, and culling and blending off, for whatever draws next.
std::expected<void, UiError> MeshRenderer::draw(std::span<const float> positions, std::span<const float> normals,
                                                 std::span<const uint32_t> indices, const MeshCamera& cam,
                                                 float aspect, std::array<float, 3> colour) {
  if (positions.size() % 3 != 0 || normals.size() != positions.size() || indices.size() % 3 != 0)
    return std::unexpected(UiError::gl("mesh arrays do not match"));
  const size_t nv = positions.size() / 3;
  // GL does not reliably catch an index past the vertex data, so each one is checked before the
  // upload. Nine floats make 3 vertices, so index 3 is refused.
  for (uint32_t i : indices)
    if (i >= nv) return std::unexpected(UiError::gl("face names a missing vertex"));
  // Written as a negated comparison so that NaN fails too; the second test stops infinity.
  if (!(aspect > 0.0f) || !std::isfinite(aspect)) return std::unexpected(UiError::gl("bad aspect"));

  // Column-major view (look-at) and perspective matrices.
  Vec3 f = normalised(sub(cam.target, cam.eye));
  // The camera's right and up axes. With the eye at (0, 0, 5), the target at the origin and up
  // along y, f is (0, 0, -1), s is (1, 0, 0) and u is (0, 1, 0), so the origin lands at z = -5 in
  // view space. The up vector must not be parallel to the viewing direction, or s becomes zero.
  Vec3 s = normalised(cross(f, cam.up));
  Vec3 u = cross(s, f);
  const float view[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0,
                          -dot(s, cam.eye), -dot(u, cam.eye), dot(f, cam.eye), 1};
  // Dividing by 360 rather than 180 halves the angle while turning it into radians: 90 degrees
  // gives tan(45°) = 1, so t is 1.
  const float t = 1.0f / std::tan(cam.fov_y_deg * 3.14159265f / 360.0f);
  const float n = cam.near_plane, fa = cam.far_plane;
  // Maps the near plane to depth -1 and the far plane to 1 after the division by w, which the -1
  // entry sets to the distance in front of the camera.
  const float proj[16] = {t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, (fa + n) / (n - fa), -1,
                          0, 0, 2 * fa * n / (n - fa), 0};

  glUseProgram(program_);
  glUniformMatrix4fv(glGetUniformLocation(program_, "u_view"), 1, GL_FALSE, view);
  glUniformMatrix4fv(glGetUniformLocation(program_, "u_proj"), 1, GL_FALSE, proj);
  glUniform3f(glGetUniformLocation(program_, "u_colour"), colour[0], colour[1], colour[2]);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_[0]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size_bytes()), positions.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_[1]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(normals.size_bytes()), normals.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(1);
  // The vertex array records this binding, so it must be made while vao_ is bound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo_[2]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size_bytes()), indices.data(), GL_STATIC_DRAW);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
  glBindVertexArray(0);
  glUseProgram(0);
  GLenum err = glGetError();
  if (err != GL_NO_ERROR) return std::unexpected(UiError::gl("draw failed: " + std::to_string(err)));
  return {};
}

}  // namespace qv_ui::harness
