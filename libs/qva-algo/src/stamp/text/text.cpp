/*
 * Turns lines of text into one flat triangle mesh, centred on the origin and scaled so that the
 * digit 0 is as tall as the requested height. layout measures each line through load, then replays
 * the glyph outlines through the FreeType callbacks into an Outline, which flattens curves into a
 * single shared Path. fill tessellates that Path for all lines at once, and layout then orients,
 * welds and centres the triangles. FreeType and GLU failures, characters that cannot be stamped
 * and text without ink come back as a StampError.
 */
#include "qva_algo/stamp/text.hpp"

#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <unordered_map>

#include "qva_algo/stamp/upper.hpp"

namespace qva_algo::stamp::text {

// Lowercase letters are outside the set, so layout rejects them with an error instead of
// converting them.
bool supported(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '.' || c == '/' ||
         c == ':' || c == '_' || c == '#';
}

std::string char_literal(char32_t c) {
  std::string body;
  switch (c) {
    case '\t': body = "\\t"; break;
    case '\n': body = "\\n"; break;
    case '\r': body = "\\r"; break;
    case '\0': body = "\\0"; break;
    case '\'': body = "\\'"; break;
    case '\\': body = "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
        body = buf;
      } else {
        body = encode_utf8(std::u32string_view(&c, 1));
      }
  }
  return "'" + body + "'";
}

namespace {

struct FtLibrary {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // The face belongs to the library, so it has to be released first. The null checks cover an
  // early return from layout when initialisation failed halfway.
  ~FtLibrary() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

std::string ft_message(FT_Error e) {
  const char* s = FT_Error_String(e);
  // FT_Error_String returns null when FreeType was built without error texts, hence the numeric
  // fallback.
  return s ? std::string(s) : "FreeType error " + std::to_string(e);
}

// Path of the whole text: closed polylines in mm (f32, as the sink maps them).
struct Path {
  std::vector<std::vector<std::array<float, 2>>> contours;
};

// Receives one glyph outline in font units and adds it to the path, curves
// flattened within the tolerance.
struct Outline {
  Path* path;
  float ox, oy, sx, sy;
  // End point of the previous segment. FreeType passes only the remaining points of a segment, so
  // every drawing call must leave its end here for the next one.
  std::array<float, 2> last{};

  std::array<float, 2> map(double x, double y) const {
    return {static_cast<float>(x) * sx + ox, static_cast<float>(y) * sy + oy};
  }
  void move_to(double x, double y) {
    path->contours.emplace_back();
    last = map(x, y);
    path->contours.back().push_back(last);
  }
  void line_to(double x, double y) {
    last = map(x, y);
    path->contours.back().push_back(last);
  }
  void quad_to(double cx, double cy, double x, double y) {
    const auto p0 = last, p1 = map(cx, cy), p2 = map(x, y);
    const double dx = double(p0[0]) - 2.0 * p1[0] + p2[0], dy = double(p0[1]) - 2.0 * p1[1] + p2[1];
    // Splitting a quadratic into n equal steps leaves a chord error of at most |p0 - 2p1 + p2| /
    // (4n²), solved here for n. A second difference of 16 tolerances gives sqrt(16 / 4) = 2
    // segments. The minimum of 1 keeps the end point when the difference is zero.
    const int n = std::max(1, static_cast<int>(std::ceil(std::sqrt(std::hypot(dx, dy) / (4.0 * kTolerance)))));
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n, u = 1.0 - t;
      path->contours.back().push_back({static_cast<float>(u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0]),
                                       static_cast<float>(u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1])});
    }
    last = p2;
  }
  void curve_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    const auto p0 = last, p1 = map(c1x, c1y), p2 = map(c2x, c2y), p3 = map(x, y);
    const double m = std::max(std::hypot(double(p0[0]) - 2.0 * p1[0] + p2[0], double(p0[1]) - 2.0 * p1[1] + p2[1]),
                              std::hypot(double(p1[0]) - 2.0 * p2[0] + p3[0], double(p1[1]) - 2.0 * p2[1] + p3[1]));
    // Same idea for a cubic: its second derivative is at most 6m, and the chord error at most that
    // over 8n². With m at 12 tolerances, n is sqrt(72 / 8) = 3.
    const int n = std::max(1, static_cast<int>(std::ceil(std::sqrt(6.0 * m / (8.0 * kTolerance)))));
    for (int i = 1; i <= n; ++i) {
      const double t = double(i) / n, u = 1.0 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      path->contours.back().push_back({static_cast<float>(a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0]),
                                       static_cast<float>(a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1])});
    }
    last = p3;
  }
  void close() {
    auto& c = path->contours.back();
    // Contours are implicitly closed, so a repeated start point would add a zero-length edge.
    // Exact comparison works because equal font coordinates map to equal floats, and a curve's
    // last step has t = 1 and lands exactly on its end point.
    if (c.size() > 1 && c.front() == c.back()) c.pop_back();
  }
};

struct Decomposer {
  Outline* out;
  bool open = false;
};

int ft_move(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decomposer*>(user);
  // FreeType does not report the end of a contour, so each move closes the previous one. The last
  // contour is left open here and is closed by layout after the decomposition.
  if (d->open) d->out->close();
  d->out->move_to(to->x, to->y);
  d->open = true;
  return 0;
}
int ft_line(const FT_Vector* to, void* user) {
  static_cast<Decomposer*>(user)->out->line_to(to->x, to->y);
  return 0;
}
int ft_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<Decomposer*>(user)->out->quad_to(c->x, c->y, to->x, to->y);
  return 0;
}
int ft_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<Decomposer*>(user)->out->curve_to(c1->x, c1->y, c2->x, c2->y, to->x, to->y);
  return 0;
}

struct Ink {
  bool has_outline = false;
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

std::expected<Ink, StampError> load(FT_Face face, FT_UInt glyph) {
  if (FT_Error e = FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING))
    return std::unexpected(StampError::font(ft_message(e)));
  Ink ink;
  // A glyph without contours, such as a space, is not an error; has_outline stays false and layout
  // only moves the pen.
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->glyph->outline.n_contours <= 0) return ink;
  FT_BBox box;
  FT_Outline_Get_BBox(&face->glyph->outline, &box);
  ink = {true, double(box.xMin), double(box.yMin), double(box.xMax), double(box.yMax)};
  return ink;
}

// GLU tessellation state.
struct Tess {
  // A deque keeps its elements in place on push_back. GLU holds pointers to these coordinates
  // while tess_combine appends new ones, which would dangle with a vector.
  std::deque<std::array<GLdouble, 3>> coords;
  std::vector<uint32_t> indices;
  GLenum error = 0;
};

void tess_vertex(void* data, void* user) {
  // The vertex data is an index into coords carried in a pointer, never an address to dereference.
  static_cast<Tess*>(user)->indices.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
}
void tess_edge(GLboolean, void*) {}
void tess_begin(GLenum, void*) {}
void tess_end(void*) {}
void tess_error(GLenum e, void* user) { static_cast<Tess*>(user)->error = e; }
// Called where contours cross or vertices merge. The new point is appended to coords and its index
// handed back, so tess_vertex treats it like an input vertex.
void tess_combine(GLdouble c[3], void*[4], GLfloat[4], void** out, void* user) {
  auto* t = static_cast<Tess*>(user);
  // Positions are kept in f32, as the tessellator's output.
  t->coords.push_back({double(float(c[0])), double(float(c[1])), 0.0});
  *out = reinterpret_cast<void*>(static_cast<uintptr_t>(t->coords.size() - 1));
}

std::expected<std::pair<std::vector<Vec2>, std::vector<uint32_t>>, StampError> fill(const Path& path) {
  Tess t;
  t.indices.reserve(1024);
  GLUtesselator* tess = gluNewTess();
  if (!tess) return std::unexpected(StampError::font("the glyphs cannot be filled: out of memory"));
  using Cb = _GLUfuncptr;
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Cb>(tess_vertex));
  // Registering an edge flag callback makes GLU emit only separate triangles, no fans or strips.
  // The empty function is therefore needed: indices is read in groups of three.
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Cb>(tess_edge));
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Cb>(tess_begin));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Cb>(tess_end));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Cb>(tess_error));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Cb>(tess_combine));
  // With nonzero winding, overlapping contours merge into one area, while inner contours running
  // the opposite way remain holes.
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  gluTessNormal(tess, 0.0, 0.0, 1.0);
  for (const auto& c : path.contours)
    for (const auto& p : c) t.coords.push_back({double(p[0]), double(p[1]), 0.0});
  gluTessBeginPolygon(tess, &t);
  size_t k = 0;
  for (const auto& c : path.contours) {
    gluTessBeginContour(tess);
    // k keeps counting across contours, matching the order in which coords was filled above.
    for (size_t i = 0; i < c.size(); ++i, ++k) gluTessVertex(tess, t.coords[k].data(), reinterpret_cast<void*>(k));
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (t.error != 0) {
    const auto* s = reinterpret_cast<const char*>(gluErrorString(t.error));
    return std::unexpected(StampError::font(std::string("the glyphs cannot be filled: ") + (s ? s : "error")));
  }
  std::vector<Vec2> v;
  v.reserve(std::max<size_t>(512, t.coords.size()));
  for (const auto& c : t.coords) v.push_back({c[0], c[1]});
  t.indices.resize(t.indices.size() / 3 * 3);
  return std::pair{std::move(v), std::move(t.indices)};
}

// Snaps a coordinate to a grid of 0.00001 mm, so 1.234567 becomes 123457. The limits are checked
// before the cast because converting an out-of-range double to an integer is undefined.
int64_t key_of(double v) {
  const double r = std::round(v * 100000.0);
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

struct PairHash {
  size_t operator()(const std::pair<int64_t, int64_t>& p) const {
    // Multiplying only the first hash keeps the pairs (x, y) and (y, x) from colliding
    // systematically.
    return std::hash<int64_t>()(p.first) * 0x9E3779B97F4A7C15ull ^ std::hash<int64_t>()(p.second);
  }
};

}  // namespace

std::expected<TextShape, StampError> layout(std::span<const std::string> lines, double height) {
  FtLibrary ft;
  if (FT_Error e = FT_Init_FreeType(&ft.lib)) return std::unexpected(StampError::font(ft_message(e)));
  const auto bytes = font_bytes();
  // FreeType reads the font from this buffer without copying it, so the memory must stay valid
  // while the face is in use.
  if (FT_Error e = FT_New_Memory_Face(ft.lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &ft.face))
    return std::unexpected(StampError::font(ft_message(e)));
  const FT_UInt zero = FT_Get_Char_Index(ft.face, '0');
  auto zero_ink = zero ? load(ft.face, zero) : std::expected<Ink, StampError>(Ink{});
  if (!zero_ink) return std::unexpected(zero_ink.error());
  if (!zero_ink->has_outline) return std::unexpected(StampError::font("the font has no digit 0"));
  const double h = height;
  // The ink height of the digit 0 sets the scale: if it is 1400 font units and height is 7, one
  // unit is 0.005 mm vertically and 0.0047 mm horizontally.
  const double sy = h / (zero_ink->ymax - zero_ink->ymin);
  const double sx = 0.94 * sy;
  const double spacing = 0.085 * h, space = 0.4 * h, pitch = 1.45 * h;

  Path path;
  for (size_t k = 0; k < lines.size(); ++k) {
    struct Placed1 {
      FT_UInt glyph;
      double x;
    };
    std::vector<Placed1> glyphs;
    double pen = 0.0;
    for (char32_t c : decode_utf8(lines[k])) {
      // Index 0 is FreeType's missing glyph, so unsupported characters and those absent from the
      // font share one error path.
      const FT_UInt g = supported(c) ? FT_Get_Char_Index(ft.face, c) : 0;
      if (g == 0) return std::unexpected(StampError::invalid("the character " + char_literal(c) + " cannot be stamped"));
      auto ink = load(ft.face, g);
      if (!ink) return std::unexpected(ink.error());
      if (ink->has_outline) {
        // Subtracting the left bearing puts the ink edge, not the glyph origin, at the pen. With
        // pen 5, xmin 100 and sx 0.01 the origin is 4 and the ink starts at 5.
        glyphs.push_back({g, pen - ink->xmin * sx});
        pen += (ink->xmax - ink->xmin) * sx + spacing;
      } else {
        pen += space;
      }
    }
    const double width = pen;
    for (const auto& pg : glyphs) {
      // Each glyph is loaded a second time because the face's slot holds one glyph at a time, and
      // its final x is known only once the whole line has been measured.
      if (FT_Error e = FT_Load_Glyph(ft.face, pg.glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING))
        return std::unexpected(StampError::font(ft_message(e)));
      // Centres the line on x = 0 and stacks lines downwards: at height 10 the third line has its
      // baseline at y = -29.
      Outline sink{&path, static_cast<float>(pg.x - width / 2), static_cast<float>(-pitch * double(k)),
                   static_cast<float>(sx), static_cast<float>(sy)};
      Decomposer d{&sink};
      FT_Outline_Funcs funcs{ft_move, ft_line, ft_conic, ft_cubic, 0, 0};
      if (FT_Error e = FT_Outline_Decompose(&ft.face->glyph->outline, &funcs, &d))
        return std::unexpected(StampError::font(ft_message(e)));
      if (d.open) sink.close();
    }
  }

  auto filled = fill(path);
  if (!filled) return std::unexpected(filled.error());
  auto& [verts, idx] = *filled;

  std::vector<std::array<uint32_t, 3>> tris;
  for (size_t i = 0; i + 2 < idx.size(); i += 3) {
    const uint32_t a = idx[i], b = idx[i + 1], c = idx[i + 2];
    const auto &pa = verts[a], &pb = verts[b], &pc = verts[c];
    // Twice the signed area: near zero means a sliver to drop, negative means clockwise. For
    // (0,0), (0,1), (1,0) it is -1, so the last two indices are swapped and all kept triangles run
    // counterclockwise.
    const double d = (pb[0] - pa[0]) * (pc[1] - pa[1]) - (pb[1] - pa[1]) * (pc[0] - pa[0]);
    if (std::abs(d) < 1e-12) continue;
    tris.push_back(d > 0 ? std::array{a, b, c} : std::array{a, c, b});
  }
  const auto empty = StampError::invalid("the text has no visible character");
  if (tris.empty()) return std::unexpected(empty);

  std::unordered_map<std::pair<int64_t, int64_t>, uint32_t, PairHash> first;
  first.reserve(verts.size());
  std::vector<uint32_t> rep(verts.size());
  for (uint32_t i = 0; i < verts.size(); ++i)
    rep[i] = first.try_emplace({key_of(verts[i][0]), key_of(verts[i][1])}, i).first->second;
  std::vector<std::array<uint32_t, 3>> kept;
  kept.reserve(tris.size());
  for (auto t : tris) {
    for (auto& i : t) i = rep[i];
    // Welding can merge corners of a thin triangle, which then has no area left.
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
    kept.push_back(t);
  }
  if (kept.empty()) return std::unexpected(empty);

  double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  double hi[2] = {-lo[0], -lo[1]};
  // Only vertices used by kept triangles count towards the bounds. kept is not empty here, so the
  // infinities are always replaced.
  for (const auto& t : kept)
    for (uint32_t i : t)
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], verts[i][a]);
        hi[a] = std::max(hi[a], verts[i][a]);
      }
  const double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
  // Every vertex is shifted, including those no triangle refers to after welding; they stay in the
  // array so that the indices remain valid.
  for (auto& v : verts) v = {v[0] - cx, v[1] - cy};
  TextShape shape;
  shape.vertices = std::move(verts);
  shape.triangles = std::move(kept);
  shape.size = {hi[0] - lo[0], hi[1] - lo[1]};
  return shape;
}

}  // namespace qva_algo::stamp::text
