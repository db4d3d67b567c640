/*
 * Generates a synthetic arch from a parameter set and puts it into a copy of the case as a scan
 * with its labels and seeds. The JSON entry turns the parameters into a typed set and hands over
 * to run_demo, which refuses conflicting cases, runs the generator, clears what the old scan of
 * that role left behind and then inserts the new data. The input state is left untouched, so an
 * error or a cancel on the way simply drops the copy. Blob references are collected before the
 * clearing and settled at the end, once scans and module state have their final form.
 */
#include "qva_module/commands/demo.hpp"

#include <algorithm>
#include <cstdio>

#include "qva_model/state.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"
#include "qva_module/module.hpp"

namespace qva_module::commands::demo {

namespace {

using qv_case::BlobRef;
using qv_case::ScanRole;
using qv_command::CommandError;
using qv_json::Value;
using qva_algo::anatomy::Arch;
using qva_model::AlignersState;
namespace gen = qva_algo::demo;

ScanRole role_of(Arch a) { return a == Arch::Upper ? ScanRole::Upper : ScanRole::Lower; }
std::string english(Arch a) { return a == Arch::Upper ? "upper" : "lower"; }

qv_module_api::CommandResult<qv_module_api::RunOutput> run_json(const qv_case::CaseState& state, const Value& params,
                                                                const qv_jobs::JobCtx& ctx) {
  loader();
  gen::Params p;
  // Null parameters are accepted and run the generator with a default-constructed set.
  if (!params.is_null()) {
    auto r = gen::read_params(params);
    if (!r) return std::unexpected(CommandError::invalid("parameters: " + r.error().message()));
    p = *r;
  }
  return run_demo(state, p, ctx);
}

// These two the demonstration supplies afresh; every other cleared name is
// data of the old scan that no longer describes the arch.
bool replaced_by_demo(std::string_view n) { return n == "seeds" || n == "labels"; }

}  // namespace

// Derives the id from seed and arch, so the same pair gives the same id again. The arch takes the
// lowest bit: seed 5 gives 11, tail 00000000000b, for the upper and 10, tail 00000000000a, for the
// lower. Reducing the seed modulo 2^47 keeps the doubled value below 2^48, which is twelve hex
// digits and fits tail with its terminator.
qv_json::Uuid demo_scan_id(const gen::Params& p) {
  const uint64_t n = 2 * (p.seed % (uint64_t{1} << 47)) + (p.arch == Arch::Upper ? 1 : 0);
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012llx", static_cast<unsigned long long>(n));
  return *qv_json::Uuid::parse(std::string(kDemoIdPrefix) + tail);
}

bool is_demo_id(const qv_json::Uuid& id) { return id.to_string().starts_with(kDemoIdPrefix); }

qv_module_api::CommandResult<qv_module_api::RunOutput> run_demo(const qv_case::CaseState& state, const gen::Params& p,
                                                                const qv_jobs::JobCtx& ctx) {
  loader();
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());
  const ScanRole role = role_of(p.arch);
  // The demo arch may stand beside another demo arch, but not beside a scan of the other role with
  // an ordinary id. A scan of the same role passes here whatever its id, since it is replaced
  // below.
  for (const auto& sc : state.case_.scans)
    if (sc.role != role && !is_demo_id(sc.id))
      return std::unexpected(messages::invalid("aligners-err-demo-patient-case"));
  const qv_case::ModuleState* m = state.module(qva_model::kAlignersModuleId);
  AlignersState s;
  // A case without this module's state starts from an empty one; a state of another type ends the
  // run.
  if (m) {
    const auto* a = m->downcast_ref<AlignersState>();
    if (!a) return std::unexpected(messages::no_data());
    s = *a;
  }
  gen::DemoArch made = gen::run(p);
  if (ctx.is_cancelled()) return std::unexpected(CommandError::cancelled());

  qv_case::CaseState next = state;
  qva_module::manual::common::Dropped replaced;
  // Collected while s still names the blobs of the old arch, before the clearing below edits it.
  const qv_case::Scan* old = state.case_.scan(role);
  if (old) replaced.push_back(old->mesh);
  for (const auto& b : s.referenced_blobs()) replaced.push_back(b);
  // A replaced scan leaves nothing of its arch behind: what was computed
  // from it (and a bite registered on it) would describe another model.
  Value cleared = Value::array();
  if (old) {
    // Seeds and labels are kept out of the reported list because new ones are stored further down.
    for (auto n : s.clear_arch(role))
      if (!replaced_by_demo(n)) cleared.push_back(std::string(n));
  } else {
    // Labels and seeds can exist without a scan of the role; left in place, the old seeds would
    // stand beside the new ones.
    s.labels.erase(role);
    std::erase_if(s.seeds, [&](const qva_model::Seed& sd) { return qva_model::in_arch(sd.fdi, role); });
  }
  s.forget_separation(role);
  std::erase_if(next.case_.scans, [&](const qv_case::Scan& sc) { return sc.role == role; });

  // Copied because two blobs are stored: a bare mesh for the scan, and the labelled one, moved
  // away afterwards, for the module's labels. The counts are read before the copy is moved too.
  qv_mesh::TriMesh scan_mesh = made.mesh;
  scan_mesh.vertex_labels.reset();
  scan_mesh.face_labels.reset();
  const uint64_t vertices = scan_mesh.vertices.size();
  const uint64_t triangles = scan_mesh.faces.size();
  const BlobRef scan_ref = next.blobs.insert(std::move(scan_mesh));
  const BlobRef labels_ref = next.blobs.insert(std::move(made.mesh));

  const std::string severity(qv_json::text_of(p.severity));
  const Value record = {{"id", demo_scan_id(p).to_string()},
                        {"role", english(p.arch)},
                        {"source_name", "demo-" + english(p.arch) + "-" + severity + "-seed" + std::to_string(p.seed)},
                        {"source_units", "mm"},
                        {"import_xform", {{"t", {0.0, 0.0, 0.0}}, {"q", {0.0, 0.0, 0.0, 1.0}}}},
                        {"mesh", scan_ref.to_hex()}};
  auto scan = qv_json::read<qv_case::Scan>(record);
  if (!scan) return std::unexpected(CommandError::failed(scan.error().message()));
  next.case_.scans.push_back(std::move(*scan));
  next.case_.world_frame.from_case = qv_case::Pose::identity();
  if (next.case_.patient_code.empty()) next.case_.patient_code = "DEMO";

  Value teeth = Value::array();
  for (const auto& sd : made.seeds) {
    teeth.push_back(unsigned{sd.fdi.get()});
    s.seeds.push_back(sd);
  }
  s.labels[role] = labels_ref;
  std::vector<BlobRef> meshes;
  // Gathered after the new scan is in the list, so the meshes passed on are those of the final
  // case, the other arch included.
  for (const auto& sc : next.case_.scans) meshes.push_back(sc.mesh);
  qva_model::prune_scan_bases(s.scan_bases, meshes);
  next.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(std::move(s)));
  // Runs after set_module, when next holds its final scans and module state.
  qva_module::manual::common::finish_blobs(next, replaced);

  Value out = Value::object();
  out["arch"] = english(p.arch);
  out["labels_blob"] = labels_ref.to_hex();
  out["scan_blob"] = scan_ref.to_hex();
  out["seed"] = p.seed;
  out["severity"] = severity;
  out["teeth"] = std::move(teeth);
  out["triangles"] = triangles;
  out["vertices"] = vertices;
  out["module_cleared"] = std::move(cleared);
  return qv_module_api::RunOutput{std::move(next), std::move(out)};
}

std::vector<qv_module_api::CommandSpec> specs() {
  return {{"aligners.demo", "aligners-cmd-demo-generate", "aligners-cmd-demo-generate-doc", gen::params_schema,
           run_json}};
}

}  // namespace qva_module::commands::demo
