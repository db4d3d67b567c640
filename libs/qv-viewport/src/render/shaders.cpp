/*
 * Holds the GLSL sources for meshes, their wire edges, selection masks and outlines, and point
 * sprites. The macros paste shared uniform blocks and helper functions in after the version line,
 * so stages that use the same block agree on names and types. Surfaces are lit in view space by a
 * light at the eye plus a vertical ambient blend. For the outline, mask shaders first mark the
 * covered pixels, and a full-screen pass then turns the mask into a ring.
 */
#include "qv_viewport/render/shaders.hpp"

namespace qv_viewport::shaders {

namespace {

// Camera record: params.x 1 in orthographic mode, params.y the wire depth
// offset as a fraction of the depth range.
#define QV_CAMERA                  \
  "uniform mat4 u_view;\n"         \
  "uniform mat4 u_proj;\n"         \
  "uniform vec4 u_camera_params;\n"

// The palette length of 32 is tied to the clamp to index 31 in the mesh vertex shader and to the
// count uploaded by the mesh renderer; change them together.
#define QV_MESH                                                               \
  "uniform mat4 u_model;\n"                                                   \
  "uniform mat4 u_normal_mat;\n"                                              \
  "uniform vec4 u_base_color;\n"                                              \
  /* x colour mode, y back-face mode, z opacity, w palette count */          \
  "uniform vec4 u_mesh_params;\n"                                             \
  "uniform vec4 u_back_color;\n"                                              \
  "uniform vec4 u_hover_color;\n"                                             \
  "uniform vec4 u_wire_color;\n"                                              \
  "uniform vec4 u_extra;\n"                                                   \
  "uniform vec4 u_palette[32];\n"

// Turns sRGB channels into linear light so that lighting sums behave. Both curves are computed and
// mix picks one per channel: 0.04045 or less takes the straight part, while 0.5 takes the power
// curve and gives about 0.214.
#define QV_SRGB                                                                    \
  "vec3 srgb_decode(vec3 c) {\n"                                                   \
  "  vec3 lo = c / 12.92;\n"                                                       \
  "  vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));\n"                             \
  "  return mix(hi, lo, vec3(lessThanEqual(c, vec3(0.04045))));\n"                 \
  "}\n"

// Expects a unit normal in view space, so the blend follows the camera and not the world. A normal
// pointing up the screen gets the cool end, one pointing down the warm end, and n.y = 0 the
// midpoint (0.31, 0.31, 0.325).
#define QV_AMBIENT                                                                 \
  "vec3 ambient(vec3 n) {\n"                                                       \
  "  return mix(vec3(0.20, 0.18, 0.17), vec3(0.42, 0.44, 0.48), n.y * 0.5 + 0.5);\n" \
  "}\n"

}  // namespace

// Mode 1 unpacks four bytes with red lowest, so 0xff0000ff is opaque red, then multiplies by the
// base colour. Mode 2 keeps index 0 for value 0 and cycles the rest through 1 to n: with n = 3,
// value 3 gives 3 and value 4 wraps to 1. Other modes use the base colour alone. The max with 1
// avoids a modulo by zero when the palette count is 0.
const Source kMeshVertex{"mesh.vert", "#version 330 core\n" QV_CAMERA QV_MESH QV_SRGB R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in uint a_color;
out vec3 v_view_pos;
out vec3 v_normal;
out vec4 v_color;

vec4 vertex_color() {
  int mode = int(u_mesh_params.x);
  if (mode == 1) {
    vec4 c = vec4(float(a_color & 255u), float((a_color >> 8) & 255u), float((a_color >> 16) & 255u),
                  float((a_color >> 24) & 255u)) / 255.0;
    return vec4(srgb_decode(c.rgb), c.a) * u_base_color;
  }
  if (mode == 2) {
    uint n = uint(max(int(u_mesh_params.w), 1));
    uint index = a_color == 0u ? 0u : 1u + (a_color - 1u) % n;
    vec4 p = u_palette[min(index, 31u)];
    return vec4(p.rgb, p.a * u_base_color.a);
  }
  return u_base_color;
}

void main() {
  vec4 world = u_model * vec4(a_position, 1.0);
  vec4 view_pos = u_view * world;
  gl_Position = u_proj * view_pos;
  v_view_pos = view_pos.xyz;
  v_normal = (u_normal_mat * vec4(a_normal, 0.0)).xyz;
  v_color = vertex_color();
}
)"};

// Interpolation shortens normals, hence the normalize; back faces flip theirs so both sides are
// lit. The direction to the eye is a constant +z in orthographic mode, where view rays are
// parallel. Back-face mode 2 discards the back, mode 1 blends in the back colour by its alpha, and
// other values leave it as the front.
const Source kMeshFragment{"mesh.frag", "#version 330 core\n" QV_CAMERA QV_MESH QV_AMBIENT R"(
in vec3 v_view_pos;
in vec3 v_normal;
in vec4 v_color;
out vec4 o_color;

void main() {
  int backface = int(u_mesh_params.y);
  if (!gl_FrontFacing && backface == 2) discard;
  vec3 n = normalize(v_normal);
  if (!gl_FrontFacing) n = -n;
  vec3 v = u_camera_params.x >= 0.5 ? vec3(0.0, 0.0, 1.0) : normalize(-v_view_pos);
  float ndl = max(dot(n, v), 0.0);
  float specular = pow(ndl, 48.0) * 0.18;
  vec3 base = v_color.rgb;
  if (!gl_FrontFacing && backface == 1) base = mix(base, u_back_color.rgb, u_back_color.a);
  vec3 rgb = base * (ambient(n) + 0.72 * ndl) + vec3(specular);
  rgb = mix(rgb, u_hover_color.rgb, u_hover_color.a * u_extra.x);
  o_color = vec4(rgb, v_color.a * u_mesh_params.z);
}
)"};

// Scaling the offset by clip.w cancels the later perspective divide, so edges move nearer by the
// same depth at each distance and win the depth test against their own faces.
const Source kWireVertex{"wire.vert", "#version 330 core\n" QV_CAMERA QV_MESH R"(
layout(location = 0) in vec3 a_position;
void main() {
  vec4 clip = u_proj * u_view * u_model * vec4(a_position, 1.0);
  clip.z -= u_camera_params.y * clip.w;
  gl_Position = clip;
}
)"};

// Opacity scales the edge alpha too, so edges fade along with their mesh.
const Source kWireFragment{"wire.frag", "#version 330 core\n" QV_MESH R"(
out vec4 o_color;
void main() { o_color = vec4(u_wire_color.rgb, u_wire_color.a * u_mesh_params.z); }
)"};

// Uses a twentieth of the wire offset, enough to separate the mask from equal surface depth while
// staying close to it.
const Source kMaskVertex{"mask.vert", "#version 330 core\n" QV_CAMERA QV_MESH R"(
layout(location = 0) in vec3 a_position;
void main() {
  vec4 clip = u_proj * u_view * u_model * vec4(a_position, 1.0);
  clip.z -= u_camera_params.y * 0.05 * clip.w;
  gl_Position = clip;
}
)"};

// Fills both channels that the outline shader reads: red for the seen part and green for the
// hidden part.
const Source kMaskFragment{"mask.frag", R"(#version 330 core
out vec4 o_color;
void main() { o_color = vec4(1.0, 1.0, 0.0, 1.0); }
)"};

// Builds a quad from six vertex ids per point, so the attributes must hold still over each run of
// six. Clip space spans 2 across the target, so a 10 pixel sprite on a 1000 pixel width moves each
// corner by 0.01, or 5 pixels. Multiplying by clip.w keeps that size at any distance. There is no
// model matrix: positions are already in world space.
const Source kPointsVertex{"points.vert", "#version 330 core\n" QV_CAMERA QV_SRGB R"(
// x sprite diameter in pixels, y and z target size, w 1 with normals.
uniform vec4 u_points_color;
uniform vec4 u_points_params;
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_normal;  // signed bytes, normalised
layout(location = 2) in vec4 a_color;   // unsigned bytes, normalised
out vec3 v_view_pos;
out vec3 v_normal;
out vec4 v_color;
out vec2 v_corner;

const vec2 kCorners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                 vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
  vec2 corner = kCorners[gl_VertexID % 6];
  vec4 view_pos = u_view * vec4(a_position, 1.0);
  vec4 clip = u_proj * view_pos;
  vec2 offset = corner * u_points_params.x / u_points_params.yz;
  clip.xy += offset * clip.w;
  gl_Position = clip;
  v_view_pos = view_pos.xyz;
  v_normal = (u_view * vec4(a_normal.xyz, 0.0)).xyz;
  v_color = vec4(srgb_decode(a_color.rgb), a_color.a) * u_points_color;
  v_corner = corner;
}
)"};

// Cuts the quad to a disc by dropping corners outside the unit circle. Points without normals get
// a flat 0.95 of their colour; the others have their normal turned to the viewer, since a point
// has no front or back face.
const Source kPointsFragment{"points.frag", "#version 330 core\n" QV_CAMERA QV_AMBIENT R"(
uniform vec4 u_points_params;
in vec3 v_view_pos;
in vec3 v_normal;
in vec4 v_color;
in vec2 v_corner;
out vec4 o_color;

void main() {
  if (dot(v_corner, v_corner) > 1.0) discard;
  vec3 rgb;
  if (u_points_params.w <= 0.5) {
    rgb = v_color.rgb * 0.95;
  } else {
    vec3 v = u_camera_params.x >= 0.5 ? vec3(0.0, 0.0, 1.0) : normalize(-v_view_pos);
    vec3 n = normalize(v_normal);
    if (dot(n, v) < 0.0) n = -n;
    float ndl = max(dot(n, v), 0.0);
    rgb = v_color.rgb * (ambient(n) + 0.72 * ndl) + vec3(pow(ndl, 48.0) * 0.12);
  }
  o_color = vec4(rgb, v_color.a);
}
)"};

// Needs no vertex buffer: ids 0, 1 and 2 give (-1, 1), (3, 1) and (-1, -3), one triangle that
// covers the whole screen without a diagonal seam.
const Source kFullVertex{"full.vert", R"(#version 330 core
void main() {
  float x = float((gl_VertexID * 2) & 2);
  float y = float(gl_VertexID & 2);
  gl_Position = vec4(2.0 * x - 1.0, 1.0 - 2.0 * y, 0.0, 1.0);
}
)"};

// Takes the strongest mask value within the radius and subtracts the pixel's own, so only the ring
// outside the shape remains. The weight softens the rim: at radius 2, a texel 1 away counts fully
// and one 2 away counts half. Cost grows with the square of the radius, 25 fetches at radius 2.
// The clamp keeps lookups inside the mask at its borders.
const Source kOutlineFragment{"outline.frag", R"(#version 330 core
// x radius in pixels, y hidden strength.
uniform vec4 u_outline_color;
uniform vec4 u_outline_params;
uniform sampler2D u_mask;
out vec4 o_color;

void main() {
  ivec2 size = textureSize(u_mask, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  float r = u_outline_params.x;
  int ri = int(ceil(r));
  vec2 here = texelFetch(u_mask, p, 0).rg;
  vec2 near = vec2(0.0);
  for (int dy = -ri; dy <= ri; ++dy)
    for (int dx = -ri; dx <= ri; ++dx) {
      float w = clamp(r + 0.5 - length(vec2(dx, dy)), 0.0, 1.0);
      if (w > 0.0) {
        ivec2 q = clamp(p + ivec2(dx, dy), ivec2(0), size - 1);
        near = max(near, texelFetch(u_mask, q, 0).rg * w);
      }
    }
  float seen = clamp(near.r - here.r, 0.0, 1.0);
  float hidden = clamp(near.g - here.g, 0.0, 1.0) * u_outline_params.y;
  o_color = vec4(u_outline_color.rgb, max(seen, hidden) * u_outline_color.a);
}
)"};

}  // namespace qv_viewport::shaders
