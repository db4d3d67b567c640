#pragma once
// One GL shader stage from source, shared by the mesh program and the GPU upload path.
#include <GL/gl.h>
#include <GL/glext.h>

#include <expected>
#include <string>

#include "qv_viewport/render/shaders.hpp"

namespace qv_viewport::detail {

inline std::expected<GLuint, std::string> compile(GLenum stage, const shaders::Source& s) {
  const GLuint sh = glCreateShader(stage);
  glShaderSource(sh, 1, &s.text, nullptr);
  glCompileShader(sh);
  GLint ok = 0;
  glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (ok) return sh;
  char log[2048] = {};
  glGetShaderInfoLog(sh, sizeof log, nullptr, log);
  glDeleteShader(sh);
  return std::unexpected(std::string(s.name) + ": " + log);
}

}  // namespace qv_viewport::detail
