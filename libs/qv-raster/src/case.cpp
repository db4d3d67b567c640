/*
 * Turns a case state into a list of drawable items, settles the view and produces PNG bytes.
 * render_case_png_with runs the whole path: case_items_with collects scans and scene entries in
 * world space, effective_view reads the heights of those same items, then the rasteriser draws and
 * encodes them. Items hold plain mesh pointers, so the state and the entries must outlive the
 * list. Errors from drawing and encoding leave as text.
 */
#include "qv_raster/case.hpp"

#include <algorithm>

namespace qv_raster {

using qv_case::ScanRole;

namespace {

// Keeps the element order, so the input has to be column-major like Mat4f.
Mat4f to_f32(const qv_case::Mat4& m) {
  Mat4f out;
  for (size_t i = 0; i < 16; ++i) out[i] = static_cast<float>(m[i]);
  return out;
}

// a × b, column-major, in 32-bit floats.
Mat4f mul(const Mat4f& a, const Mat4f& b) {
  Mat4f out;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      // Element (r, c) sits at 4 * c + r. The product applies b first and then a, so a mesh's own
      // placement goes in as b and the world frame as a.
      for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = s;
    }
  return out;
}

// No list admits every role, while a list that is present but empty admits none.
bool holds(const std::optional<std::vector<ScanRole>>& roles, ScanRole r) {
  return !roles || std::ranges::find(*roles, r) != roles->end();
}

}  // namespace

namespace case_render {

qv_scene::LabelPalette label_palette() { return qv_scene::LabelPalette::standard(); }

std::vector<Item> case_items_with(const qv_case::CaseState& state, const LabelledBlobs& labelled,
                                  const std::optional<std::vector<ScanRole>>& visible,
                                  std::span<const qv_scene::SceneEntry> entries) {
  const Mat4f world = to_f32(state.case_.world_frame.from_case.to_mat4());
  // Roles whose scan gives way to an entry. Only entries shown under the same visibility count, so
  // a hidden replacement leaves its scan in the picture.
  std::vector<ScanRole> replaced;
  for (const auto& e : entries)
    if (e.shown_with(visible) && e.replaces_scan && e.role) replaced.push_back(*e.role);

  std::vector<Item> items;
  for (const qv_case::Scan& scan : state.case_.scans) {
    if (!holds(visible, scan.role) || std::ranges::find(replaced, scan.role) != replaced.end()) continue;
    const qv_case::MeshPtr mesh = state.mesh(scan.mesh);
    if (!mesh) continue;
    Item item{qv_scene::Solid{kScanColor}, mul(world, to_f32(scan.import_xform.to_mat4())), mesh.get()};
    auto lab = labelled.find(scan.role);
    if (lab != labelled.end()) {
      const qv_case::MeshPtr lm = state.mesh(lab->second);
      if (lm && lm->vertex_labels) {
        // Labels go by vertex index, so they fit the scan's own mesh only when the counts agree.
        // The item then gets its own copy of the labels.
        if (lm->vertices.size() == mesh->vertices.size()) {
          item.coloring = qv_scene::LabelsWith{label_palette(),
                                               std::make_shared<const std::vector<uint16_t>>(*lm->vertex_labels)};
        } else {
          // With differing counts the labelled copy is drawn in place of the scan's mesh, under
          // the same transform.
          item.mesh = lm.get();
          item.coloring = qv_scene::Labels{label_palette()};
        }
      }
    }
    items.push_back(std::move(item));
  }

  const qv_scene::BlobLookup lookup = [&](const qv_case::BlobRef& r) { return state.mesh(r); };
  for (const auto& e : entries) {
    const qv_scene::MeshItem* m = e.mesh_item();
    if (!m || !e.shown_with(visible)) continue;
    const qv_case::MeshPtr mesh = e.resolve_mesh(lookup);
    if (!mesh) continue;  // held by the entry or by the state
    items.push_back(Item{m->coloring, mul(world, to_f32(m->pose.to_mat4())), mesh.get()});
  }
  return items;
}

std::vector<Item> case_items(const qv_case::CaseState& state, const LabelledBlobs& labelled,
                             const std::optional<std::vector<ScanRole>>& visible) {
  return case_items_with(state, labelled, visible, {});
}

// Only an automatic Occlusal can change. The mean world height of the labelled vertices is
// compared with that of all vertices in labelled items: labelled heights 6 and 8 beside unlabelled
// 0 and 2 give 7 against 4, so OcclusalLower. Every item must have a mesh.
View effective_view(const RenderRequest& request, const qv_case::CaseState& state, std::span<const Item> items) {
  const View view = request.options.view;
  if (view != View::Occlusal || !request.auto_view) return view;

  // Teeth stand above the gum on a lower arch and below it on an upper one.
  double sum_all = 0, sum_labelled = 0;
  uint64_t n_all = 0, n_labelled = 0;
  for (const Item& item : items) {
    const std::vector<uint16_t>* labels = nullptr;
    if (std::holds_alternative<qv_scene::Labels>(item.coloring))
      labels = item.mesh->vertex_labels ? &*item.mesh->vertex_labels : nullptr;
    else if (const auto* lw = std::get_if<qv_scene::LabelsWith>(&item.coloring))
      labels = lw->labels.get();
    const auto& verts = item.mesh->vertices;
    if (!labels || labels->size() != verts.size() || verts.empty()) continue;
    const Mat4f& m = item.transform;
    for (size_t i = 0; i < verts.size(); ++i) {
      const float z = m[2] * verts[i][0] + m[6] * verts[i][1] + m[10] * verts[i][2] + m[14];
      sum_all += z;
      ++n_all;
      if ((*labels)[i] != 0) {
        sum_labelled += z;
        ++n_labelled;
      }
    }
  }
  // If every vertex is labelled the two means coincide and tell nothing, so that case falls
  // through to the scan roles, as does a scene without labels.
  if (n_labelled > 0 && n_labelled < n_all)
    return sum_labelled / double(n_labelled) > sum_all / double(n_all) ? View::OcclusalLower : View::Occlusal;

  bool lower = false, upper = false;
  for (const qv_case::Scan& scan : state.case_.scans) {
    if (!holds(request.visible, scan.role)) continue;
    lower = lower || scan.role == ScanRole::Lower;
    upper = upper || scan.role == ScanRole::Upper;
  }
  return lower && !upper ? View::OcclusalLower : View::Occlusal;
}

}  // namespace case_render

std::expected<std::vector<uint8_t>, std::string> RenderRequest::render_case_png_with(
    const qv_case::CaseState& state, const LabelledBlobs& labelled,
    std::span<const qv_scene::SceneEntry> entries) const {
  const std::vector<Item> items = case_render::case_items_with(state, labelled, visible, entries);
  RenderOptions opts = options;
  opts.view = case_render::effective_view(*this, state, items);
  auto image = render(items, opts);
  if (!image) return std::unexpected(image.error().message());
  auto png = image->to_png();
  if (!png) return std::unexpected(png.error().message());
  return std::move(*png);
}

std::expected<std::vector<uint8_t>, std::string> RenderRequest::render_case_png(
    const qv_case::CaseState& state, const LabelledBlobs& labelled) const {
  return render_case_png_with(state, labelled, {});
}

}  // namespace qv_raster
