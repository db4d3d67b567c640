/*
 * Derives what the view shows from the aligners module's data: moved teeth, labels, seed markers,
 * contact colours, and texts about arches that are outdated or not yet built. Missing data ends as
 * a null pointer, an empty optional or list, or an error text, so callers must check before use.
 * Contact colouring gets its labels through scan_labels, which ensures one label per vertex, then
 * builds both arch models and maps them against each other. The functions that return translated
 * text have loader() run before any lookup.
 */
#include "qv_workspace/view/overlay.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "qv_i18n/i18n.hpp"
#include "qv_workspace/loader.hpp"
#include "qva_algo/teeth.hpp"

namespace qv_workspace::overlay {

namespace occ = qva_algo::occlusion;

namespace {
// Text longer than 95 characters is cut off, not written past the buffer.
template <class... A>
std::string fmt(const char* f, A... a) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}
}  // namespace

const AlignersState* aligners(const CaseState& state) {
  return state.module_data<AlignersState>(qva_model::kAlignersModuleId);
}

qv_scene::LabelPalette palette() { return qv_scene::LabelPalette::standard(); }

std::string role_name(ScanRole role) {
  loader();
  return qv_i18n::tr(role == ScanRole::Upper ? "ws-role-upper" : "ws-role-lower");
}

// Matches the index field, not the place in the vector, so gaps in the numbering do no harm. The
// pointer refers into s.stages and lasts only while that vector is unchanged.
const Stage* stage(const AlignersState& s, uint32_t index) {
  for (const Stage& st : s.stages)
    if (st.index == index) return &st;
  return nullptr;
}

// Wraps the setup poses as a stage under a reserved index, so they can go wherever a Stage is
// accepted, such as posed_mesh. It is returned by value because it has no entry in s.stages.
std::optional<Stage> final_stage(const AlignersState& s) {
  if (s.setup.poses.empty()) return std::nullopt;
  Stage st;
  st.index = kFinalStageIndex;
  st.poses = s.setup.poses;
  return st;
}

// The stage pose is given in the tooth's rest frame. Going into that frame, applying the pose and
// coming back out gives a move that can be used on mesh vertices directly.
Pose tooth_move(const ToothFrame& frame, const Pose& pose) {
  const Pose rest = qva_algo::teeth::rest_pose(frame);
  return rest.compose(pose).compose(rest.inverse());
}

// Returns nothing when no vertex would move or when the labels don't match the vertices one to
// one. The mesh is copied only after the cheap checks have passed.
std::optional<qv_mesh::TriMesh> posed_mesh(const qv_mesh::TriMesh& mesh, std::span<const uint16_t> labels,
                                           const std::map<Fdi, ToothFrame>& frames, const Stage& st) {
  // Labels are at most 16 bits: a flat table beats a map on 500k vertices.
  std::vector<std::optional<Pose>> moves(65536);
  bool any = false;
  for (const auto& [fdi, pose] : st.poses) {
    auto f = frames.find(fdi);
    // Without a frame the pose can't be turned into a mesh-space move, so that tooth stays where
    // it is.
    if (f == frames.end()) continue;
    moves[fdi.get()] = tooth_move(f->second, pose);
    any = true;
  }
  if (!any || labels.size() != mesh.vertices.size()) return std::nullopt;
  qv_mesh::TriMesh out = mesh;
  bool moved = false;
  for (size_t i = 0; i < out.vertices.size(); ++i) {
    // A 16-bit label can't reach beyond the 65536 slots, so no range check is needed. Vertices
    // whose label has no move keep their position.
    const auto& m = moves[labels[i]];
    if (!m) continue;
    auto& v = out.vertices[i];
    const qv_case::Vec3 p = m->apply_point({double(v[0]), double(v[1]), double(v[2])});
    v = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    moved = true;
  }
  if (!moved) return std::nullopt;
  // Normals copied from the source mesh no longer fit once vertices have moved; a mesh without
  // normals stays without them.
  if (out.normals) out.update_normals();
  return out;
}

// Callers use the labels by scan vertex index, so a label mesh of a different size counts as
// absent.
qv_case::MeshPtr scan_labels(const CaseState& state, ScanRole role, const qv_mesh::TriMesh& scan) {
  const AlignersState* s = aligners(state);
  if (!s) return nullptr;
  auto it = s->labels.find(role);
  if (it == s->labels.end()) return nullptr;
  qv_case::MeshPtr m = state.mesh(it->second);
  if (!m || !m->vertex_labels || m->vertex_labels->size() != scan.vertices.size()) return nullptr;
  return m;
}

// Null in the same cases as scan_labels.
std::shared_ptr<const std::vector<uint16_t>> scan_label_list(const CaseState& state, ScanRole role,
                                                            const qv_mesh::TriMesh& scan) {
  qv_case::MeshPtr m = scan_labels(state, role, scan);
  if (!m) return nullptr;
  return {m, &*m->vertex_labels};  // aliasing: keeps the label mesh alive
}

// Builds one octahedron per seed in a single mesh. The size is the distance from centre to corner,
// so a marker is twice that across. Each corner carries the seed's tooth number as its label.
std::optional<qv_mesh::TriMesh> seed_markers(std::span<const qva_model::Seed> seeds, float size) {
  if (seeds.empty()) return std::nullopt;
  static constexpr float kDirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // Corner order runs counter-clockwise seen from outside, so the faces point outwards; keep that
  // when editing the table.
  static constexpr uint32_t kTris[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                           {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  std::vector<qv_mesh::Vec3f> verts;
  std::vector<qv_mesh::Face> faces;
  std::vector<uint16_t> labels;
  verts.reserve(seeds.size() * 6);
  faces.reserve(seeds.size() * 8);
  labels.reserve(seeds.size() * 6);
  for (const auto& seed : seeds) {
    // Index of this seed's first corner. For the second seed it is 6, so the triangle {0, 2, 4}
    // becomes {6, 8, 10}.
    const auto b = static_cast<uint32_t>(verts.size());
    for (const auto& d : kDirs) {
      verts.push_back({static_cast<float>(d[0] * size + seed.position[0]), static_cast<float>(d[1] * size + seed.position[1]),
                       static_cast<float>(d[2] * size + seed.position[2])});
      labels.push_back(seed.fdi.get());
    }
    for (const auto& t : kTris) faces.push_back({b + t[0], b + t[1], b + t[2]});
  }
  qv_mesh::TriMesh m(std::move(verts), std::move(faces));
  m.vertex_labels = std::move(labels);
  return m;
}

// Fails with an untranslated English text when the scan or its labels are missing, and passes on
// the error if the model itself can't be built.
std::expected<occ::ArchModel, std::string> arch_model(const CaseState& state, const AlignersState& s, ScanRole role) {
  const char* name = role == ScanRole::Upper ? "upper" : "lower";
  const qv_case::Scan* scan = state.case_.scan(role);
  qv_case::MeshPtr mesh = scan ? state.mesh(scan->mesh) : nullptr;
  if (!mesh) return std::unexpected(fmt("no %s scan", name));
  qv_case::MeshPtr lab = scan_labels(state, role, *mesh);
  // A label count that doesn't match the scan ends here too, since scan_labels returns null for
  // both cases.
  if (!lab) return std::unexpected(fmt("the %s scan is not segmented", name));
  std::vector<qva_algo::Vec3> points;
  points.reserve(mesh->vertices.size());
  for (const auto& v : mesh->vertices) points.push_back({v[0], v[1], v[2]});
  std::vector<occ::Tri> faces;
  faces.reserve(mesh->faces.size());
  for (const auto& f : mesh->faces) faces.push_back({f[0], f[1], f[2]});
  auto model = occ::ArchModel::create(role == ScanRole::Upper ? qva_algo::anatomy::Arch::Upper : qva_algo::anatomy::Arch::Lower,
                                      points, std::move(faces), *lab->vertex_labels, s.seeds,
                                      s.occlusal_flipped.contains(role));
  if (!model) return std::unexpected(model.error());
  return std::move(*model);
}

namespace {
// Standard sRGB decoding, with the straight segment near black; 0.5 becomes about 0.214.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
}  // namespace

// Only the three colour channels are decoded; alpha is already linear and passes through.
Color contact_color(double d) {
  const occ::Rgba c = occ::contact_color(d);
  return {srgb_to_linear(c[0]), srgb_to_linear(c[1]), srgb_to_linear(c[2]), c[3]};
}

// Both arches must have a usable model. The lower one is built first, so its error is the one
// reported when both fail.
std::expected<ContactColors, std::string> contact_colors(const CaseState& state) {
  const AlignersState* s = aligners(state);
  if (!s) return std::unexpected(std::string("no Aligners data"));
  auto lower = arch_model(state, *s, ScanRole::Lower);
  if (!lower) return std::unexpected(lower.error());
  auto upper = arch_model(state, *s, ScanRole::Upper);
  if (!upper) return std::unexpected(upper.error());
  auto map = occ::contact_map(*lower, *upper);
  if (!map) return std::unexpected(map.error().message());
  const Color gum = palette().unlabelled;
  auto colours = [&](const occ::ArchModel& m, const occ::ArchContacts& c) {
    // Stopping at the shorter list keeps the index valid in both.
    const size_t n = std::min(m.labels.size(), c.distances.size());
    std::vector<Color> out;
    out.reserve(n);
    // Label 0 marks a vertex that belongs to no tooth, so it gets the unlabelled colour whatever
    // its distance is.
    for (size_t i = 0; i < n; ++i) out.push_back(m.labels[i] == 0 ? gum : contact_color(c.distances[i]));
    return std::make_shared<const std::vector<Color>>(std::move(out));
  };
  ContactColors cc;
  cc.lower_colors = colours(*lower, map->lower);
  cc.upper_colors = colours(*upper, map->upper);
  cc.penetration_mm = map->penetration_mm;
  cc.teeth_in_contact = map->lower.teeth_in_contact.size() + map->upper.teeth_in_contact.size();
  return cc;
}

// Each swatch asks contact_color for a value inside its range, so the legend follows any change to
// the colours. The range -0.10 to -0.05, for example, is sampled at -0.075.
std::vector<LegendRow> contact_legend() {
  static constexpr double kBounds[] = {-0.10, -0.05, 0.00, 0.05, 0.10, 0.30, 0.50};
  std::vector<LegendRow> rows;
  rows.push_back({contact_color(-0.6), "ws-contacts-penetration", fmt("< %.2f mm", kBounds[0])});
  for (size_t i = 0; i + 1 < std::size(kBounds); ++i) {
    const double lo = kBounds[i], hi = kBounds[i + 1];
    // The upper bound picks the text: up to 0 is penetration, up to 0.10 is contact, and the 0.30
    // and 0.50 rows are near. The slight excess over 0.1 absorbs rounding.
    const std::string_view key = hi <= 0 ? "ws-contacts-penetration"
                                 : hi <= 0.100000001 ? "ws-contacts-contact"
                                                     : "ws-contacts-near";
    rows.push_back({contact_color((lo + hi) / 2), key, fmt("%.2f \u2026 %.2f mm", lo, hi)});
  }
  // Infinity stands for a vertex with nothing opposite, which falls in the open last range.
  rows.push_back({contact_color(std::numeric_limits<double>::infinity()), "ws-contacts-none",
                  fmt("\u2265 %.2f mm", kBounds[6])});
  return rows;
}

// Upper comes before lower, and the joined names keep that order.
std::vector<ScanRole> outdated_arches(const CaseState& state) {
  std::vector<ScanRole> out;
  const AlignersState* s = aligners(state);
  if (!s) return out;
  for (ScanRole r : {ScanRole::Upper, ScanRole::Lower})
    if (s->teeth_out_of_date(r)) out.push_back(r);
  return out;
}

std::optional<std::string> outdated_arch_names(const CaseState& state) {
  std::string out;
  for (ScanRole r : outdated_arches(state)) out += (out.empty() ? "" : ", ") + role_name(r);
  if (out.empty()) return std::nullopt;
  return out;
}

// Builds text of the form "upper: a, b; lower: c", leaving out an arch without changes.
std::optional<std::string> outdated_reasons(const CaseState& state) {
  const AlignersState* s = aligners(state);
  if (!s) return std::nullopt;
  loader();
  std::string out;
  for (ScanRole r : {ScanRole::Upper, ScanRole::Lower}) {
    std::string reasons;
    for (qva_model::TeethChange c : s->teeth_changes(r)) {
      std::string_view key;
      // There is no default branch, so a new TeethChange value needs its own case or its key stays
      // empty.
      switch (c) {
        case qva_model::TeethChange::Colours: key = "ws-teeth-why-colours"; break;
        case qva_model::TeethChange::Marks: key = "ws-teeth-why-marks"; break;
        case qva_model::TeethChange::Missing: key = "ws-teeth-why-missing"; break;
        case qva_model::TeethChange::Orientation: key = "ws-teeth-why-orientation"; break;
        case qva_model::TeethChange::Hand: key = "ws-teeth-why-hand"; break;
      }
      reasons += (reasons.empty() ? "" : ", ") + qv_i18n::tr(key);
    }
    if (reasons.empty()) continue;
    out += (out.empty() ? "" : "; ") + role_name(r) + ": " + reasons;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {
// An arch counts as built only with both a gingiva and at least one crown of its own.
bool built(const AlignersState& s, ScanRole r) {
  if (!s.gingiva.contains(r)) return false;
  for (const auto& [fdi, blob] : s.crowns)
    if (arch_of(fdi.get()) == r) return true;
  return false;
}
}  // namespace

// Arches without a scan are left out. The key depends on whether the arch already has labels.
std::vector<std::pair<ScanRole, std::string_view>> unbuilt_arches(const CaseState& state, const AlignersState& s) {
  std::vector<std::pair<ScanRole, std::string_view>> out;
  for (ScanRole r : {ScanRole::Upper, ScanRole::Lower})
    if (state.case_.scan(r) && !built(s, r))
      out.emplace_back(r, s.labels.contains(r) ? "ws-teeth-unbuilt-run" : "ws-teeth-unbuilt-separate");
  return out;
}

std::vector<std::string> unbuilt_lines(const CaseState& state) {
  std::vector<std::string> out;
  const AlignersState* s = aligners(state);
  // Stays silent until one arch is built, so the result holds at most one line, about the other
  // arch.
  if (!s || (!built(*s, ScanRole::Upper) && !built(*s, ScanRole::Lower))) return out;
  loader();
  for (const auto& [role, key] : unbuilt_arches(state, *s)) {
    const std::string arch = role_name(role);
    out.push_back(qv_i18n::tr_args(key, {{"arch", arch}}));
  }
  return out;
}

}  // namespace qv_workspace::overlay
