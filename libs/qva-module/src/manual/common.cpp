/*
 * Supplies the shared steps of the manual tooth commands: mapping teeth to arches, loading a scan
 * with its labels, checking numbers, writing labels back and discarding what was computed for a
 * tooth. A command takes a copy of the aligners data from data_of, edits it with these helpers and
 * collects the refs of replaced blobs in a Dropped list. It then calls finish, which puts the data
 * into the case and prunes those blobs. Until finish runs, the edits exist only in the copy.
 * Failures travel back as CommandResult errors.
 */
#include "qva_module/manual/common.hpp"

#include <cmath>

#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"
#include "qva_module/open_scan/open_scan.hpp"
#include "qva_algo/frame.hpp"

namespace qva_module::manual::common {

namespace {

using qv_case::ScanRole;

bool pair_has(const qva_model::IprStep& s, Fdi t) { return s.between.first == t || s.between.second == t; }

}  // namespace

qv_case::ScanRole role_of(Arch a) { return a == Arch::Upper ? qv_case::ScanRole::Upper : qv_case::ScanRole::Lower; }
std::string_view english(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
// The tens digit is the FDI quadrant: 1 and 2 are upper permanent, 5 and 6 upper deciduous. So 26
// gives 2 and Upper, 36 gives 3 and Lower. Everything else falls to Lower, even 0, so this does
// not validate a number; fdi_of does.
Arch arch_of_tooth(uint8_t n) {
  const unsigned q = n / 10;
  return q == 1 || q == 2 || q == 5 || q == 6 ? Arch::Upper : Arch::Lower;
}

std::vector<qva_algo::Vec3> ArchLabels::vertices() const {
  std::vector<qva_algo::Vec3> out;
  if (!mesh) return out;
  out.reserve(mesh->vertices.size());
  for (const auto& v : mesh->vertices) out.push_back({double(v[0]), double(v[1]), double(v[2])});
  return out;
}

// Returns two meshes: the stored scan, and the opened mesh that open_part derives from it. The
// labels follow the opened mesh, while stored labels are counted against the full scan. An arch
// with no stored labels is not an error: every vertex gets 0, the label of no tooth.
CommandResult<ArchLabels> arch_labels(const qv_case::CaseState& state, const AlignersState& s, Arch arch) {
  const qv_case::Scan* scan = state.case_.scan(role_of(arch));
  if (!scan) return std::unexpected(invalid("the case has no " + std::string(english(arch)) + " scan"));
  auto mesh = state.blobs.require(scan->mesh);
  if (!mesh) return std::unexpected(CommandError::from(std::move(mesh.error())));
  auto open = open_scan::open_part(s, scan->mesh, *mesh);
  if (!open) return std::unexpected(std::move(open.error()));
  ArchLabels out;
  out.scan = *mesh;
  out.mesh = *open;
  const size_t n = out.mesh->vertices.size();
  auto it = s.labels.find(role_of(arch));
  if (it == s.labels.end()) {
    out.labels.assign(n, 0);
    return out;
  }
  auto lab = state.blobs.require(it->second);
  if (!lab) return std::unexpected(CommandError::from(std::move(lab.error())));
  if (!(*lab)->vertex_labels) return std::unexpected(commands::messages::labels_missing(arch));
  const auto& vl = *(*lab)->vertex_labels;
  if (vl.size() != out.scan->vertices.size())
    return std::unexpected(commands::messages::labels_mismatch(arch, vl.size(), out.scan->vertices.size()));
  // Labels are matched by index, so vertex i of the opened mesh has to be vertex i of the scan.
  // With 1000 scan vertices and 980 in the opened mesh, labels 0 to 979 are kept.
  out.labels.assign(vl.begin(), vl.begin() + std::min(vl.size(), n));
  out.had_labels = true;
  return out;
}

// Builds the matrix that takes arch coordinates to case coordinates. The frame depends on the
// seeds and on whether this arch is marked as flipped, so changing either can change the result.
CommandResult<qv_case::Mat4> arch_to_case(const AlignersState& s, Arch arch, std::span<const qva_algo::Vec3> points) {
  auto f = qva_algo::frame::run({points, s.seeds, arch, s.occlusal_flipped.contains(role_of(arch))});
  if (!f)
    return std::unexpected(CommandError::failed(std::string(english(arch)) + " arch: " +
                                                std::string(qva_algo::frame::message(f.error()))));
  const auto& af = f->arch_frame;
  // Stored column by column: x axis in 0 to 2, y axis in 4 to 6, normal in 8 to 10, origin in 12
  // to 14. The arch point (0, 0, 2) lands at the origin plus twice the normal. Callers index these
  // slots directly.
  return qv_case::Mat4{af.x[0], af.x[1], af.x[2], 0, af.y[0], af.y[1], af.y[2], 0,
                       af.n[0], af.n[1], af.n[2], 0, af.origin[0], af.origin[1], af.origin[2], 1};
}

qv_json::Value Forgotten::json() const {
  qv_json::Value v = qv_json::Value::object();
  v["frame"] = frame;
  v["solid"] = solid;
  v["movement"] = movement;
  return v;
}

CommandError invalid(std::string text) { return CommandError::invalid(std::move(text)); }

// Runs another registered command from inside a manual one. The input state is not modified; the
// new one comes back as the first of the pair, so a chain of commands must hand each result to the
// next.
CommandResult<std::pair<qv_case::CaseState, qv_json::Value>> run_command(std::string_view id,
                                                                          const qv_case::CaseState& state,
                                                                          qv_json::Value params,
                                                                          const qv_jobs::JobCtx& ctx) {
  auto spec = commands::find(id);
  if (!spec) return std::unexpected(CommandError::failed("the command " + std::string(id) + " is not available"));
  return spec->execute(state, params, ctx);
}

// A case without the module yields empty data, so a first command can start from nothing; data of
// another type is an error. The result is a copy.
CommandResult<AlignersState> data_of(const qv_case::CaseState& state) {
  const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId);
  if (!m) return AlignersState{};
  const auto* s = m->downcast_ref<AlignersState>();
  if (!s) return std::unexpected(invalid("the Aligners data cannot be read"));
  return *s;
}

// An explicit arch wins but must agree with the tooth: Upper with 36 is refused. Without an arch
// the tooth decides, and without both the only scan does. Two scans are ambiguous and give an
// error.
CommandResult<Arch> pick_arch(const qv_case::CaseState& state, std::optional<Arch> arch, std::optional<uint8_t> fdi) {
  if (arch && fdi && arch_of_tooth(*fdi) != *arch)
    return std::unexpected(invalid("tooth " + std::to_string(unsigned{*fdi}) + " is not in the " +
                                   std::string(english(*arch)) + " arch"));
  if (arch) return *arch;
  if (fdi) return arch_of_tooth(*fdi);
  std::vector<Arch> have;
  for (Arch a : {Arch::Upper, Arch::Lower})
    if (state.case_.scan(role_of(a))) have.push_back(a);
  if (have.empty()) return std::unexpected(invalid("the case has no scan"));
  if (have.size() == 2) return std::unexpected(invalid("the case has both arches: give the arch (upper or lower)"));
  return have.front();
}

// The general check comes first so that a number Fdi::try_from refuses is reported as a bad tooth
// even above 49. Called directly, permanent reports every number above 49 as deciduous.
CommandResult<Fdi> fdi_of(uint8_t n) {
  auto t = Fdi::try_from(n);
  if (!t) return std::unexpected(commands::messages::invalid("aligners-err-seed-bad-tooth", {{"fdi", std::to_string(unsigned{n})}}));
  return permanent(n);
}

CommandResult<Fdi> permanent(uint8_t n) {
  if (n > 49) return std::unexpected(commands::messages::invalid("aligners-err-deciduous", {{"fdi", std::to_string(unsigned{n})}}));
  auto t = Fdi::try_from(n);
  if (!t) return std::unexpected(commands::messages::invalid("aligners-err-seed-bad-tooth", {{"fdi", std::to_string(unsigned{n})}}));
  return *t;
}

CommandResult<uint16_t> label_of(uint8_t n) {
  if (n == 0) return uint16_t{0};
  auto t = fdi_of(n);
  if (!t) return std::unexpected(t.error());
  return uint16_t{t->get()};
}

CommandResult<std::array<double, 3>> point(double x, double y, double z) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
    return std::unexpected(invalid("a coordinate is not a finite number"));
  return std::array<double, 3>{x, y, z};
}

// Saves labels as a new mesh blob, leaving the scan itself untouched. It also forgets the arch's
// separation. The caller still has to pass the same data and dropped list to finish.
BlobRef store_labels(qv_case::CaseState& state, AlignersState& s, Dropped& dropped, Arch arch,
                     const qv_mesh::TriMesh& scan, std::vector<uint16_t> labels) {
  // Labels may cover only the opened mesh, but arch_labels demands one per scan vertex: 980 labels
  // for 1000 vertices gain 20 zeros.
  labels.resize(scan.vertices.size(), 0);
  qv_mesh::TriMesh copy = scan;
  copy.vertex_labels = std::move(labels);
  copy.face_labels.reset();
  const BlobRef ref = state.blobs.insert(std::move(copy));
  const ScanRole role = role_of(arch);
  s.forget_separation(role);
  auto it = s.labels.find(role);
  // If the insert returns the ref already in use, that blob is still needed and must not be listed
  // as dropped.
  if (it != s.labels.end() && it->second != ref) dropped.push_back(it->second);
  s.labels[role] = ref;
  return ref;
}

void finish(qv_case::CaseState& state, AlignersState s, const Dropped& dropped) {
  // The data goes in before the pruning, because referenced_blobs reads the case: with the old
  // data still there, replaced blobs would count as referenced and stay.
  state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  finish_blobs(state, dropped);
}

void finish_blobs(qv_case::CaseState& state, const Dropped& dropped) {
  if (dropped.empty()) return;
  const qv_case::BlobSet referenced = state.referenced_blobs();
  const qv_case::BlobSet gone(dropped.begin(), dropped.end());
  qv_case::BlobSet keep;
  // A blob goes only if it was dropped and nothing refers to it any more. A dropped blob that is
  // still shared stays, and so does an unreferenced one that this command did not drop.
  for (const auto& [ref, _] : state.blobs.blobs)
    if (referenced.contains(ref) || !gone.contains(ref)) keep.insert(ref);
  state.blobs.retain_only(keep);
}

// Erases the results held for one tooth and reports which kinds existed. Its seed, labels, missing
// mark and speed are left for the caller to handle.
Forgotten forget_tooth(AlignersState& s, Dropped& dropped, Fdi tooth) {
  Forgotten f;
  f.frame = s.tooth_frames.erase(tooth) > 0;
  // The erase stands left of the || here and below, since a flag that is already true would
  // otherwise short-circuit it and leave the entry behind.
  f.frame = s.tooth_geometry.erase(tooth) > 0 || f.frame;
  if (auto it = s.crowns.find(tooth); it != s.crowns.end()) {
    dropped.push_back(it->second);
    s.crowns.erase(it);
    f.solid = true;
  }
  bool moved = s.setup.poses.erase(tooth) > 0;
  moved = s.setup.locked.erase(tooth) > 0 || moved;
  // A step lies between two teeth, so it goes when either of them is forgotten, and the neighbour
  // loses it too.
  moved = std::erase_if(s.setup.ipr, [&](const auto& step) { return pair_has(step, tooth); }) > 0 || moved;
  for (auto& st : s.stages) {
    moved = st.poses.erase(tooth) > 0 || moved;
    moved = std::erase_if(st.ipr, [&](const auto& step) { return pair_has(step, tooth); }) > 0 || moved;
  }
  f.movement = moved;
  s.dirty.erase(tooth);
  return f;
}

// The stage is matched by its index field, not its place in the list. An unknown stage, or a tooth
// without an entry, gives the identity pose; a stage lookup does not fall back to the setup.
qv_case::Pose pose_in(const AlignersState& s, std::optional<uint32_t> stage, Fdi tooth) {
  if (stage) {
    for (const auto& st : s.stages)
      if (st.index == *stage) {
        auto it = st.poses.find(tooth);
        return it == st.poses.end() ? qv_case::Pose::identity() : it->second;
      }
    return qv_case::Pose::identity();
  }
  auto it = s.setup.poses.find(tooth);
  return it == s.setup.poses.end() ? qv_case::Pose::identity() : it->second;
}

}  // namespace qva_module::manual::common
