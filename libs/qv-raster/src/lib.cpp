// The rasteriser. Work is split so that results never depend on the thread
// count: per-vertex and per-face set-up are pure per index, and the image is
// drawn in bands of rows, each band walking its faces in list order, so a
// pixel sees exactly the sequence of depth tests a single thread would make.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "qv_jobs/parallel.hpp"
#include "qv_raster/raster.hpp"

namespace qv_raster {

using qv_mesh::TriMesh;
using qv_mesh::Vec3f;

std::string RasterError::message() const {
  switch (kind) {
    case Kind::Size:
      return "invalid image size " + std::to_string(width) + "x" + std::to_string(height) + " (each side 1..=" +
             std::to_string(kMaxSide) + " and at most " + std::to_string(kMaxPixels) +
             " pixels, supersampling included)";
    case Kind::Png: return "PNG encoding failed: " + text;
    case Kind::Io: return io.message();
  }
  return {};
}

uint8_t channel_byte(float c) {
  // The negated test is true for NaN, which a plain c < 0 would let through to the integer
  // conversion.
  if (!(c >= 0.0f)) c = 0.0f;  // NaN too
  if (c > 1.0f) c = 1.0f;
  float v = c * 255.0f + 0.5f;
  v = std::clamp(v, 0.0f, 255.0f);
  return static_cast<uint8_t>(v);
}

Image Image::filled(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  Image img;
  img.width = width;
  img.height = height;
  img.pixels.resize(size_t{width} * height * 4);
  uint8_t* px = img.pixels.data();
  qv_jobs::par_for(height, 64, [&](size_t y) {
    for (size_t i = y * width * 4, end = i + size_t{width} * 4; i < end; i += 4) std::memcpy(px + i, rgba.data(), 4);
  });
  return img;
}

// Unchecked: x must be below width and y below height.
std::array<uint8_t, 4> Image::pixel(uint32_t x, uint32_t y) const {
  std::array<uint8_t, 4> p;
  std::memcpy(p.data(), &pixels[(size_t{y} * width + x) * 4], 4);
  return p;
}

std::expected<std::vector<uint8_t>, RasterError> Image::to_png() const {
  // The encoder gets a bare pointer and reads width * height * 4 bytes, so a shorter buffer would
  // be read past its end.
  if (pixels.size() != size_t{width} * height * 4)
    return std::unexpected(RasterError::png("pixel buffer does not match the image size"));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // First pass measures, second writes.
  // Speed over size: renders are answers to requests, not archives.
  image.flags = PNG_IMAGE_FLAG_FAST;
  // A null buffer asks only for the encoded length. The flags have to be the same for both calls,
  // since they affect the compressed size. A row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
    return std::unexpected(RasterError::png(image.message));
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
    return std::unexpected(RasterError::png(image.message));
  // The second call stores the number of bytes it wrote in size.
  out.resize(size);
  return out;
}

namespace {

Vec3f transform_point(const Mat4f& m, const Vec3f& v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2] + m[12], m[1] * v[0] + m[5] * v[1] + m[9] * v[2] + m[13],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14]};
}
// Directions have no position, so the translation column is left out. The length may change;
// prepare normalises afterwards.
Vec3f transform_vector(const Mat4f& m, const Vec3f& v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2], m[1] * v[0] + m[5] * v[1] + m[9] * v[2],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2]};
}
bool finite3(const Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

using Rgb = std::array<float, 3>;
// Flat uses one colour for the item, Interpolated blends the three corner colours, and Nearest
// takes the colour of the corner with the largest weight, so that label colours never mix into a
// colour outside the palette.
enum class ColorMode { Flat, Interpolated, Nearest };

// Per-vertex normals from the faces. Faces that are not drawn (an index out
// of range, a corner that is not finite) are left out, so they disturb no
// other vertex.
std::vector<Vec3f> vertex_normals(const TriMesh& mesh) {
  const size_t nv = mesh.vertices.size(), nf = mesh.faces.size();
  std::vector<Vec3f> face_n(nf);
  // Bytes rather than vector<bool>, whose neighbouring flags share storage and could not be
  // written from several threads. Faces skipped below keep the initial 0.
  std::vector<uint8_t> drawn(nf);
  qv_jobs::par_for(nf, 8192, [&](size_t f) {
    const auto& fc = mesh.faces[f];
    if (fc[0] >= nv || fc[1] >= nv || fc[2] >= nv) return;
    const Vec3f& a = mesh.vertices[fc[0]];
    // Left unnormalised on purpose of weighting: the length is twice the face area, so a face of
    // area 2 counts four times as much as one of area 0.5.
    face_n[f] = qv_mesh::cross(qv_mesh::sub(mesh.vertices[fc[1]], a), qv_mesh::sub(mesh.vertices[fc[2]], a));
    drawn[f] = finite3(face_n[f]);
  });
  // Sums in face order, as the mesh's own normals are made.
  std::vector<Vec3f> acc(nv, Vec3f{0, 0, 0});
  // Serial because faces share vertices, and because float sums depend on the order of addition.
  for (size_t f = 0; f < nf; ++f) {
    if (!drawn[f]) continue;
    for (uint32_t v : mesh.faces[f])
      for (int k = 0; k < 3; ++k) acc[v][k] += face_n[f][k];
  }
  // A vertex that no drawn face uses keeps a zero normal and is later shaded with the ambient part
  // alone.
  qv_jobs::par_for(nv, 8192, [&](size_t i) { acc[i] = qv_mesh::normalize_or_zero(acc[i]); });
  return acc;
}

// Rows per band, the unit of parallel drawing; kFaceChunk is the unit of parallel binning. Neither
// affects the resulting pixels.
constexpr uint32_t kBandRows = 16;
constexpr size_t kFaceChunk = 16384;

// One item, projected and shaded, ready to draw.
struct ScreenVertex {
  // x and y are in pixels with y pointing down, z is the distance along the view direction
  // (smaller is nearer), and shade is the light factor for the colour.
  float x, y, z, shade;
};

// Borrows the item's mesh for its face list. color stays empty in Flat mode, where only flat is
// read.
struct Prepared {
  const TriMesh* mesh = nullptr;
  std::vector<ScreenVertex> v;  // one cache line holds four
  std::vector<Rgb> color;  // per vertex, Interpolated and Nearest
  Rgb flat{};
  ColorMode mode = ColorMode::Flat;
};

// Does all per-vertex work once, so that draw_face only interpolates. The results are indexed like
// the mesh's vertices, which lets faces address them directly.
Prepared prepare(const Item& item, const Camera& cam, float ambient) {
  const TriMesh& mesh = *item.mesh;
  const size_t nv = mesh.vertices.size();
  Prepared p;
  p.mesh = &mesh;
  p.v.resize(nv);

  std::vector<Vec3f> computed;
  const std::vector<Vec3f>* normals = nullptr;
  // The mesh's own normals are used only when there is exactly one per vertex; otherwise indexing
  // them by vertex could run past the end.
  if (mesh.normals && mesh.normals->size() == nv) {
    normals = &*mesh.normals;
  } else {
    computed = vertex_normals(mesh);
    normals = &computed;
  }
  // The light shines along the view direction. The absolute value taken below lights both sides of
  // a surface alike, so face orientation does not matter: with ambient 0.25 and a normal 60
  // degrees off the light, shade is 0.25 + 0.75 * 0.5 = 0.625.
  const Vec3f light{-cam.forward[0], -cam.forward[1], -cam.forward[2]};
  const float hw = static_cast<float>(cam.width) / 2, hh = static_cast<float>(cam.height) / 2;
  const Mat4f& m = item.transform;
  qv_jobs::par_for(nv, 8192, [&](size_t i) {
    const Vec3f d = qv_mesh::sub(transform_point(m, mesh.vertices[i]), cam.target);
    const Vec3f n = qv_mesh::normalize_or_zero(transform_vector(m, (*normals)[i]));
    // The target lands in the image centre: at width 1000 and scale 10, a point 5 units to the
    // right gets x = 500 + 50. Up is subtracted because rows count downwards.
    p.v[i] = ScreenVertex{hw + cam.scale * qv_mesh::dot(d, cam.right), hh - cam.scale * qv_mesh::dot(d, cam.up),
                          qv_mesh::dot(d, cam.forward),
                          ambient + (1.0f - ambient) * std::fabs(qv_mesh::dot(n, light))};
  });

  auto per_vertex = [&](auto&& color_of) {
    p.color.resize(nv);
    qv_jobs::par_for(nv, 8192, [&](size_t i) { p.color[i] = color_of(i); });
  };
  auto rgb = [](const qv_scene::Color& c) { return Rgb{c.r, c.g, c.b}; };
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, qv_scene::Solid>) {
          p.flat = rgb(c.color);
        } else if constexpr (std::is_same_v<T, qv_scene::VertexColors>) {
          // Colours that are absent or not one per vertex fall back to a single fixed colour for
          // the whole item.
          if (c.colors && c.colors->size() == nv) {
            p.mode = ColorMode::Interpolated;
            per_vertex([&](size_t i) { return rgb((*c.colors)[i]); });
          } else {
            p.flat = Rgb{0.93f, 0.91f, 0.84f};
          }
        } else {
          // Labels reads the labels stored in the mesh, LabelsWith brings its own. Either way a
          // missing or mismatched array draws the item in the palette's unlabelled colour.
          const std::vector<uint16_t>* labels = nullptr;
          if constexpr (std::is_same_v<T, qv_scene::Labels>)
            labels = mesh.vertex_labels ? &*mesh.vertex_labels : nullptr;
          else
            labels = c.labels.get();
          if (labels && labels->size() == nv) {
            p.mode = ColorMode::Nearest;
            per_vertex([&](size_t i) { return rgb(c.palette.color_of((*labels)[i])); });
          } else {
            p.flat = rgb(c.palette.unlabelled);
          }
        }
      },
      item.coloring);
  return p;
}

// Shared by all bands of a draw. Depth and image use the same row-major pixel index, so both must
// have these dimensions.
struct Target {
  Image& image;
  std::vector<float>& depth;
  uint32_t width, height;
};

// Screen-space set-up of one face: false when it is left out.
struct FaceSetup {
  // Corner positions in double, twice the signed area, and the inclusive row and column ranges.
  // Meaningful only after setup_face has returned true.
  double x0, y0, z0, x1, y1, z1, x2, y2, z2, area;
  uint32_t i0, i1, i2;
  uint32_t r0, r1, c0, c1;
};

// max(0, floor(lo)) to min(n - 1, ceil(hi)) for finite lo <= hi, clamped
// in floating point before the conversion so that a far-off vertex cannot
// overflow it; false when the range is empty.
bool pixel_range(double lo, double hi, uint32_t n, uint32_t& first, uint32_t& last) {
  // For n = 10, a span of 2.3 to 5.1 gives 2 to 6, and -3 to -0.4 gives 0 to 0.
  const double top = double(n) - 1;
  lo = std::max(lo, 0.0);
  if (!(lo <= top) || !(hi > -1.0)) return false;  // floor(lo) > n - 1 or ceil(hi) < 0
  hi = std::min(hi, top);
  first = static_cast<uint32_t>(lo);  // truncation is floor for lo >= 0
  const double t = std::trunc(hi);
  last = static_cast<uint32_t>(std::max(0.0, t < hi ? t + 1 : t));
  return first <= last;
}

// Depends only on its arguments, so the binning and drawing passes of draw_item get identical
// values for a face.
bool setup_face(const Prepared& p, size_t f, uint32_t width, uint32_t height, FaceSetup& s) {
  const auto& fc = p.mesh->faces[f];
  const size_t nv = p.v.size();
  if (fc[0] >= nv || fc[1] >= nv || fc[2] >= nv) return false;
  s.i0 = fc[0], s.i1 = fc[1], s.i2 = fc[2];
  const ScreenVertex &a = p.v[s.i0], &b = p.v[s.i1], &c = p.v[s.i2];
  s.x0 = a.x, s.y0 = a.y, s.z0 = a.z;
  s.x1 = b.x, s.y1 = b.y, s.z1 = b.z;
  s.x2 = c.x, s.y2 = c.y, s.z2 = c.z;
  // The sign tells the winding on screen; both windings are drawn.
  s.area = (s.x1 - s.x0) * (s.y2 - s.y0) - (s.x2 - s.x0) * (s.y1 - s.y0);
  // draw_face divides by the area, so near-zero faces go. A corner with a non-finite x or y also
  // makes the area non-finite, which gives pixel_range the finite input it needs.
  if (!std::isfinite(s.area) || std::fabs(s.area) < 1e-12) return false;
  // Depth plays no part in the area and needs its own test.
  if (!std::isfinite(s.z0) || !std::isfinite(s.z1) || !std::isfinite(s.z2)) return false;
  return pixel_range(std::min({s.x0, s.x1, s.x2}), std::max({s.x0, s.x1, s.x2}), width, s.c0, s.c1) &&
         pixel_range(std::min({s.y0, s.y1, s.y2}), std::max({s.y0, s.y1, s.y2}), height, s.r0, s.r1);
}

// edge_width is the reach of an edge colour into the face, in pixels of the drawn image.
struct Style {
  bool wireframe;
  Rgb wire;
  double edge_width;
};

// Draws the rows [row_lo, row_hi] of one set-up face.
void draw_face(const Prepared& p, const FaceSetup& s, uint32_t row_lo, uint32_t row_hi, const Style& st,
               Target& t) {
  const double a = s.area;
  const bool positive = a > 0;
  const double abs_a = std::fabs(a);
  auto length = [](double dx, double dy) { return std::sqrt(dx * dx + dy * dy); };
  // Each length belongs to the edge opposite corner 0, 1 and 2 in turn, matching w0, w1 and w2.
  const double len12 = st.wireframe ? length(s.x2 - s.x1, s.y2 - s.y1) : 0;
  const double len20 = st.wireframe ? length(s.x0 - s.x2, s.y0 - s.y2) : 0;
  const double len01 = st.wireframe ? length(s.x1 - s.x0, s.y1 - s.y0) : 0;
  for (uint32_t row = row_lo; row <= row_hi; ++row) {
    const double py = row + 0.5;
    for (uint32_t col = s.c0; col <= s.c1; ++col) {
      // Pixels are sampled at their centres.
      const double px = col + 0.5;
      // Each e is twice the signed area of the triangle formed by the sample and the edge opposite
      // that corner. For corners (0,0), (4,0), (0,4) and the sample (0.5,0.5) they are 12, 2 and 2
      // out of an area of 16, giving weights 0.75, 0.125 and 0.125.
      const double e0 = (s.x1 - px) * (s.y2 - py) - (s.x2 - px) * (s.y1 - py);
      const double e1 = (px - s.x0) * (s.y2 - s.y0) - (s.x2 - s.x0) * (py - s.y0);
      const double e2 = (s.x1 - s.x0) * (py - s.y0) - (px - s.x0) * (s.y1 - s.y0);
      // w = e / area >= 0 exactly when e is zero or has the area's sign.
      if (positive ? (e0 < 0 || e1 < 0 || e2 < 0) : (e0 > 0 || e1 > 0 || e2 > 0)) continue;
      const double w0 = e0 / a, w1 = e1 / a, w2 = e2 / a;
      const float depth = static_cast<float>(w0 * s.z0 + w1 * s.z1 + w2 * s.z2);
      const size_t idx = size_t{row} * t.width + col;
      // Strictly nearer wins, so at equal depth, as on an edge shared by two faces, the earlier
      // face keeps the pixel. The negated form also rejects a NaN depth.
      if (!(depth < t.depth[idx])) continue;
      t.depth[idx] = depth;
      Rgb out;
      bool wire = false;
      if (st.wireframe) {
        // Weight times area over edge length is the distance to that edge in pixels. In the
        // example above w1 gives 0.125 * 16 / 4 = 0.5, which is within an edge width of 0.75.
        wire = (len12 > 0 && w0 * abs_a / len12 < st.edge_width) || (len20 > 0 && w1 * abs_a / len20 < st.edge_width) ||
               (len01 > 0 && w2 * abs_a / len01 < st.edge_width);
      }
      if (wire) {
        // Edges take the wire colour as it is, without shading.
        out = st.wire;
      } else {
        Rgb base;
        switch (p.mode) {
          case ColorMode::Flat: base = p.flat; break;
          case ColorMode::Interpolated: {
            const Rgb &c0 = p.color[s.i0], &c1 = p.color[s.i1], &c2 = p.color[s.i2];
            for (int k = 0; k < 3; ++k) base[k] = static_cast<float>(w0 * c0[k] + w1 * c1[k] + w2 * c2[k]);
            break;
          }
          case ColorMode::Nearest: {
            uint32_t v = s.i0;
            // Ties go to the lower corner: corner 0 wins unless another weight is strictly larger,
            // and corner 1 beats corner 2 when they are equal.
            if (w1 > w0 || w2 > w0) v = w1 < w2 ? s.i2 : s.i1;
            base = p.color[v];
            break;
          }
        }
        const float shade =
            static_cast<float>(w0 * p.v[s.i0].shade + w1 * p.v[s.i1].shade + w2 * p.v[s.i2].shade);
        for (int k = 0; k < 3; ++k) out[k] = base[k] * shade;
      }
      uint8_t* px8 = &t.image.pixels[idx * 4];
      px8[0] = channel_byte(out[0]);
      px8[1] = channel_byte(out[1]);
      px8[2] = channel_byte(out[2]);
      // Drawn pixels are opaque whatever alpha the item's colour has; only untouched background
      // keeps its own alpha.
      px8[3] = 255;
    }
  }
}

// Works in two passes: chunks of faces are sorted into bands in parallel, then bands are drawn in
// parallel. Each chunk writes only its own bins, so the first pass needs no locking, and it must
// finish before the second reads them.
void draw_item(const Prepared& p, const Style& st, Target& t) {
  const size_t nf = p.mesh->faces.size();
  // Rounded up, so a height of 100 gives 7 bands, the last with rows 96 to 99.
  const uint32_t bands = (t.height + kBandRows - 1) / kBandRows;
  const size_t chunks = (nf + kFaceChunk - 1) / kFaceChunk;
  // bins[chunk * bands + band]: the faces of the chunk that touch the band.
  std::vector<std::vector<uint32_t>> bins(chunks * bands);
  qv_jobs::par_for(chunks, 1, [&](size_t c) {
    FaceSetup s;
    const size_t end = std::min(nf, (c + 1) * kFaceChunk);
    for (size_t f = c * kFaceChunk; f < end; ++f) {
      if (!setup_face(p, f, t.width, t.height, s)) continue;
      // A face enters every band it touches: rows 10 to 40 put it into bands 0, 1 and 2.
      for (uint32_t b = s.r0 / kBandRows; b <= s.r1 / kBandRows; ++b)
        bins[c * bands + b].push_back(static_cast<uint32_t>(f));
    }
  });
  // Bands cover disjoint rows of image and depth, so threads never write the same pixel. Taking
  // the chunks in ascending order restores the face order of the list.
  qv_jobs::par_for(bands, 1, [&](size_t b) {
    const uint32_t lo = static_cast<uint32_t>(b) * kBandRows;
    const uint32_t hi = std::min(t.height, lo + kBandRows) - 1;
    FaceSetup s;
    for (size_t c = 0; c < chunks; ++c)
      for (uint32_t f : bins[c * bands + b]) {
        // The result can be ignored: only faces that passed the same set-up were binned. Bins thus
        // hold just an index per face.
        setup_face(p, f, t.width, t.height, s);
        draw_face(p, s, std::max(lo, s.r0), std::min(hi, s.r1), st, t);
      }
  });
}

std::array<uint8_t, 4> color_bytes(const qv_scene::Color& c) {
  return {channel_byte(c.r), channel_byte(c.g), channel_byte(c.b), channel_byte(c.a)};
}

}  // namespace

std::optional<qv_mesh::Aabb> scene_bounds(std::span<const Item> items) {
  struct Box {
    Vec3f lo{INFINITY, INFINITY, INFINITY};
    Vec3f hi{-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    void add(const Box& o) {
      // An empty part adds nothing and must not set any, or the infinite start values would pass
      // as a real box.
      if (!o.any) return;
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], o.lo[k]), hi[k] = std::max(hi[k], o.hi[k]);
      any = true;
    }
  };
  Box total;
  for (const Item& item : items) {
    if (!item.mesh) continue;
    // All vertices count, including those that no face uses. Minimum and maximum do not depend on
    // how the vertices are split into chunks.
    const auto& verts = item.mesh->vertices;
    Box b = qv_jobs::par_chunked_reduce(
        verts.size(), 65536, Box{},
        [&](size_t lo, size_t hi) {
          Box part;
          for (size_t i = lo; i < hi; ++i) {
            const Vec3f p = transform_point(item.transform, verts[i]);
            // A vertex that is not finite would blank the whole picture.
            if (!finite3(p)) continue;
            Box one{p, p, true};
            part.add(one);
          }
          return part;
        },
        [](Box a, const Box& c) {
          a.add(c);
          return a;
        });
    total.add(b);
  }
  if (!total.any) return std::nullopt;
  return qv_mesh::Aabb{total.lo, total.hi};
}

Image render_with_camera(std::span<const Item> items, const Camera& camera, const RenderOptions& options,
                         float factor) {
  Image image = Image::filled(camera.width, camera.height, color_bytes(options.background));
  // Infinity marks an empty pixel, so the first face with a finite depth there passes the test.
  std::vector<float> depth(size_t{camera.width} * camera.height);
  qv_jobs::par_for(camera.height, 64, [&](size_t y) {
    std::fill_n(depth.begin() + y * camera.width, camera.width, INFINITY);
  });
  Target t{image, depth, camera.width, camera.height};
  if (camera.width == 0 || camera.height == 0) return image;
  const float ambient = std::clamp(std::isnan(options.ambient) ? 0.0f : options.ambient, 0.0f, 1.0f);
  // Scaling by the factor keeps edges equally wide after reduction: at factor 2 the 1.5 drawn
  // pixels become 0.75 in the result.
  const Style st{options.wireframe, Rgb{options.wire_color.r, options.wire_color.g, options.wire_color.b},
                 0.75 * double(factor)};
  // Items are drawn one after another into the same depth buffer, so nearer surfaces hide others
  // across items and the earlier item wins at equal depth.
  for (const Item& item : items) {
    if (!item.mesh || item.mesh->faces.empty()) continue;
    draw_item(prepare(item, camera, ambient), st, t);
  }
  return image;
}

Image render_camera(std::span<const Item> items, const Camera& camera, const RenderOptions& options) {
  return render_with_camera(items, camera, options, 1.0f);
}

Image downsample(const Image& src, uint32_t f) {
  Image out;
  if (f < 2) return src;
  // Rows and columns left over by the division are dropped; render passes exact multiples, so
  // there it loses none.
  out.width = src.width / f;
  out.height = src.height / f;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  // Adding half the divisor rounds to nearest: at factor 2 a channel sum of 10 gives (10 + 2) / 4
  // = 3 for a mean of 2.5.
  const uint32_t ff = f * f, half = ff / 2;
  qv_jobs::par_for(out.height, 8, [&](size_t y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (uint32_t dy = 0; dy < f; ++dy) {
        const uint8_t* row = &src.pixels[((y * f + dy) * size_t{src.width} + size_t{x} * f) * 4];
        for (uint32_t dx = 0; dx < 4 * f; dx += 4)
          for (int ch = 0; ch < 4; ++ch) sum[ch] += row[dx + ch];
      }
      uint8_t* o = &out.pixels[(y * out.width + x) * 4];
      for (int ch = 0; ch < 4; ++ch) o[ch] = static_cast<uint8_t>((sum[ch] + half) / ff);
    }
  });
  return out;
}

std::expected<std::pair<uint32_t, uint32_t>, RasterError> drawn_size(const RenderOptions& options) {
  const uint64_t f = options.supersample == 0 ? 1 : options.supersample;
  // 64-bit products: a side times the factor fits, and both sides are
  // bounded before they are multiplied.
  const uint64_t w = options.width * f, h = options.height * f;
  // The limits apply to the drawn size: 8192 x 8192 passes at factor 1 but fails at factor 2,
  // where the pixel count is exceeded. The error still reports the size as requested.
  if (options.width == 0 || options.height == 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
    return std::unexpected(RasterError::size(options.width, options.height));
  return std::pair{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::expected<Image, RasterError> render(std::span<const Item> items, const RenderOptions& options) {
  const auto size = drawn_size(options);
  if (!size) return std::unexpected(size.error());
  const uint32_t f = options.supersample == 0 ? 1 : options.supersample;
  const auto [w, h] = *size;
  auto bounds = scene_bounds(items);
  // With nothing to frame, the plain background is returned at the requested size, so no reduction
  // is needed.
  if (!bounds) return Image::filled(options.width, options.height, color_bytes(options.background));
  // Framed at the drawn size, so the scale is in supersampled pixels; the margin is a fraction and
  // survives the reduction unchanged.
  const Camera cam = Camera::frame(*bounds, options.view, w, h, options.margin);
  Image image = render_with_camera(items, cam, options, static_cast<float>(f));
  if (f >= 2) return downsample(image, f);
  return image;
}

}  // namespace qv_raster
