#include "qva_module/manual/common.hpp"

#include <cmath>

#include "qva_module/commands/messages.hpp"
#include "qva_module/commands/registry.hpp"

namespace qva_module::manual::common {

namespace {

using qv_case::ScanRole;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
std::string_view english(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }
Arch arch_of_tooth(uint8_t n) {
  const unsigned q = n / 10;
  return q == 1 || q == 2 || q == 5 || q == 6 ? Arch::Upper : Arch::Lower;
}
bool pair_has(const qva_model::IprStep& s, Fdi t) { return s.between.first == t || s.between.second == t; }

}  // namespace

qv_json::Value Forgotten::json() const {
  qv_json::Value v = qv_json::Value::object();
  v["frame"] = frame;
  v["solid"] = solid;
  v["movement"] = movement;
  return v;
}

CommandError invalid(std::string text) { return CommandError::invalid(std::move(text)); }

CommandResult<std::pair<qv_case::CaseState, qv_json::Value>> run_command(std::string_view id,
                                                                          const qv_case::CaseState& state,
                                                                          qv_json::Value params,
                                                                          const qv_jobs::JobCtx& ctx) {
  auto spec = commands::find(id);
  if (!spec) return std::unexpected(CommandError::failed("the command " + std::string(id) + " is not available"));
  return spec->execute(state, params, ctx);
}

CommandResult<AlignersState> data_of(const qv_case::CaseState& state) {
  const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId);
  if (!m) return AlignersState{};
  const auto* s = m->downcast_ref<AlignersState>();
  if (!s) return std::unexpected(invalid("the Aligners data cannot be read"));
  return *s;
}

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

BlobRef store_labels(qv_case::CaseState& state, AlignersState& s, Dropped& dropped, Arch arch,
                     const qv_mesh::TriMesh& scan, std::vector<uint16_t> labels) {
  labels.resize(scan.vertices.size(), 0);
  qv_mesh::TriMesh copy = scan;
  copy.vertex_labels = std::move(labels);
  copy.face_labels.reset();
  const BlobRef ref = state.blobs.insert(std::move(copy));
  const ScanRole role = role_of(arch);
  s.forget_separation(role);
  auto it = s.labels.find(role);
  if (it != s.labels.end() && it->second != ref) dropped.push_back(it->second);
  s.labels[role] = ref;
  return ref;
}

void finish(qv_case::CaseState& state, AlignersState s, const Dropped& dropped) {
  state.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  finish_blobs(state, dropped);
}

void finish_blobs(qv_case::CaseState& state, const Dropped& dropped) {
  if (dropped.empty()) return;
  const qv_case::BlobSet referenced = state.referenced_blobs();
  const qv_case::BlobSet gone(dropped.begin(), dropped.end());
  qv_case::BlobSet keep;
  for (const auto& [ref, _] : state.blobs.blobs)
    if (referenced.contains(ref) || !gone.contains(ref)) keep.insert(ref);
  state.blobs.retain_only(keep);
}

Forgotten forget_tooth(AlignersState& s, Dropped& dropped, Fdi tooth) {
  Forgotten f;
  f.frame = s.tooth_frames.erase(tooth) > 0;
  f.frame = s.tooth_geometry.erase(tooth) > 0 || f.frame;
  if (auto it = s.crowns.find(tooth); it != s.crowns.end()) {
    dropped.push_back(it->second);
    s.crowns.erase(it);
    f.solid = true;
  }
  bool moved = s.setup.poses.erase(tooth) > 0;
  moved = s.setup.locked.erase(tooth) > 0 || moved;
  moved = std::erase_if(s.setup.ipr, [&](const auto& step) { return pair_has(step, tooth); }) > 0 || moved;
  for (auto& st : s.stages) {
    moved = st.poses.erase(tooth) > 0 || moved;
    moved = std::erase_if(st.ipr, [&](const auto& step) { return pair_has(step, tooth); }) > 0 || moved;
  }
  f.movement = moved;
  s.dirty.erase(tooth);
  return f;
}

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
