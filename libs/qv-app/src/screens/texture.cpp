// Recent-project thumbnails as textures of the window's OpenGL context.
#include <GL/gl.h>

#include "qv_app/screens/recent.hpp"

namespace qv_app::screens {

std::optional<qv_ui::TextureId> upload_thumbnail(const Rgba& img) {
  // Only with a context current on this thread (the window's, or a test's
  // offscreen one); without one the card keeps its drawn arch.
  if (glGetString(GL_VERSION) == nullptr) return std::nullopt;
  if (img.width == 0 || img.height == 0 || img.pixels.size() != size_t(img.width) * img.height * 4) return std::nullopt;
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return std::nullopt;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, 0x812F);  // GL_CLAMP_TO_EDGE
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, 0x812F);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(img.width), static_cast<GLsizei>(img.height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, img.pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &name);
    return std::nullopt;
  }
  return qv_ui::TextureId{name};
}

void release_thumbnail(qv_ui::TextureId id) {
  if (glGetString(GL_VERSION) == nullptr) return;
  const auto name = static_cast<GLuint>(id.value);
  glDeleteTextures(1, &name);
}

}  // namespace qv_app::screens
