/*
 * Turns parts into plates of posed, supported and arranged meshes, or into a JobError with a
 * readable message. prepare_cancellable validates the job, runs prepare_part on the parts through
 * par_map, nests the resulting footprints and then moves the meshes to their places. prepare_part
 * tries the preferred pose first and wider ones after it, using support_part as the test for each.
 * Part results, footprints and plans share the index of the input list, and that index ties the
 * stages together.
 */
#include "qv_print/job/job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qv_base/numtext.hpp"
#include "qv_base/text.hpp"
#include "qv_jobs/parallel.hpp"
#include "qv_mesh/solid.hpp"
#include "qv_print/orient/fitting.hpp"
#include "qv_print/orient/place.hpp"

namespace qv_print::job {

using qv_base::num_plain;

JobError JobError::invalid_part(std::string part, std::string reason) {
  JobError e;
  e.kind = Kind::InvalidPart;
  e.part = std::move(part);
  e.text = std::move(reason);
  return e;
}
JobError JobError::invalid_settings(std::string text) {
  JobError e;
  e.kind = Kind::InvalidSettings;
  e.text = std::move(text);
  return e;
}
// poses is the number of poses tried, the preferred one included. lowest is set when the failure
// could be traced back to a point in the part's own coordinates.
JobError JobError::unsupported(std::string part, support::SupportError err, std::optional<qv_mesh::Vec3f> lowest,
                               uint64_t poses) {
  JobError e;
  e.kind = Kind::Unsupported;
  e.part = std::move(part);
  e.support = std::move(err);
  e.lowest = lowest;
  e.poses_tried = poses;
  return e;
}
JobError JobError::of_layout(layout::LayoutError err) {
  JobError e;
  e.kind = Kind::Layout;
  e.layout = std::move(err);
  return e;
}
JobError JobError::of_goo(goo::GooError err) {
  JobError e;
  e.kind = Kind::Goo;
  e.goo = std::move(err);
  return e;
}
JobError JobError::io(std::string text) {
  JobError e;
  e.kind = Kind::Io;
  e.text = std::move(text);
  return e;
}
JobError JobError::of_mesh(qv_mesh::MeshError err) {
  JobError e;
  e.kind = Kind::Mesh;
  e.mesh = std::move(err);
  return e;
}
JobError JobError::cancelled() {
  JobError e;
  e.kind = Kind::Cancelled;
  return e;
}
JobError JobError::vat_overflow(uint64_t plate, double needs, double left, double vat) {
  JobError e;
  e.kind = Kind::VatOverflow;
  e.plate = plate;
  e.needs_ml = needs;
  e.left_ml = left;
  e.vat_ml = vat;
  return e;
}

// code() takes the code from the start of this text, so a message has to begin with its code,
// followed by a character other than a lower-case letter, digit or hyphen. The Layout, Goo and
// Unsupported kinds hand on the inner error's message and thus its code.
std::string JobError::message() const {
  switch (kind) {
    case Kind::NoParts: return "print-no-parts: nothing to print";
    case Kind::InvalidPart: return "print-invalid-part: " + part + ": " + text;
    case Kind::InvalidSettings: return "print-invalid-settings: " + text;
    case Kind::Unsupported: {
      std::string low;
      if (lowest)
        low = fmt::format("; the lowest at ({:.2f}, {:.2f}, {:.2f}) mm in the part's coordinates", (*lowest)[0],
                          (*lowest)[1], (*lowest)[2]);
      return fmt::format("{} (part {}, {} poses tried{})", support ? support->message() : std::string(), part,
                         poses_tried, low);
    }
    case Kind::Layout: return layout ? layout->message() : std::string("print-invalid-layout");
    case Kind::Goo: return goo ? goo->message() : std::string("goo-unknown");
    case Kind::Io: return "print-io: " + text;
    case Kind::Mesh: return "print-mesh: " + (mesh ? mesh->message() : std::string());
    case Kind::Cancelled: return "print-cancelled";
    case Kind::VatOverflow:
      return fmt::format("print-vat-overflow: plate {} needs {:.1f} ml plus {:.1f} ml left in the vat, the vat holds "
                         "{:.0f} ml",
                         plate, needs_ml, left_ml, vat_ml);
  }
  return "print-unknown";
}

// Takes the leading run of lower-case letters, digits and hyphens: "print-io: disk full" gives
// "print-io". Text that starts with another character gives an empty code.
std::string code_of(std::string_view t) {
  size_t n = 0;
  while (n < t.size() && ((t[n] >= 'a' && t[n] <= 'z') || (t[n] >= '0' && t[n] <= '9') || t[n] == '-')) ++n;
  return std::string(t.substr(0, n));
}

std::string JobError::code() const { return code_of(message()); }

// --- the job ---------------------------------------------------------------

PrintJob PrintJob::make(profile::PrinterProfile profile, goo::JobSettings settings, float gap_mm, float margin_mm,
                        float density_g_ml) {
  // Volume, weight and time are reset because they depend on what ends up on a plate. layer_um is
  // copied into the support and orientation parameters, so a later change to settings.layer_um has
  // to be repeated in both. Nothing is checked here; validate() does that when preparation starts.
  PrintJob j;
  j.profile = std::move(profile);
  j.settings = std::move(settings);
  j.settings.volume = 0.0f;
  j.settings.weight_g = 0.0f;
  j.settings.est_time_s = 0;
  j.support_params = support::SupportParams{};
  j.support_params.layer_um = j.settings.layer_um;
  j.orient_params = orient::OrientParams{};
  j.orient_params.layer_um = j.settings.layer_um;
  j.gap_mm = gap_mm;
  j.margin_mm = margin_mm;
  j.density_g_ml = density_g_ml;
  return j;
}

// Reports the first problem found. prepare_cancellable calls it before doing any geometry, so the
// later steps can rely on these ranges.
JobResult<void> PrintJob::validate() const {
  const auto& s = settings;
  const auto& p = profile;
  auto bad = [](std::string t) { return std::unexpected(JobError::invalid_settings(std::move(t))); };
  if (!p.supports_layer_um(s.layer_um))
    return bad(fmt::format("layer_um {} is outside {}\u2013{} \u00b5m for {}", s.layer_um, p.layer_min_um,
                           p.layer_max_um, p.id));
  const std::pair<const char*, float> positive[] = {
      {"exposure_s", s.exposure_s}, {"bottom_exposure_s", s.bottom_exposure_s}, {"density_g_ml", density_g_ml}};
  // The negated form also refuses NaN, for which a plain v <= 0 test would be false.
  for (const auto& [name, v] : positive)
    if (!(std::isfinite(v) && v > 0.0f)) return bad(std::string(name) + " must be a number above 0, not " + num_plain(v));
  if (!(std::isfinite(s.rest_s) && s.rest_s >= 0.0f))
    return bad("rest_s must be a number of 0 or more, not " + num_plain(s.rest_s));
  if (s.pwm < 1 || s.pwm > 255) return bad(fmt::format("pwm must be 1\u2013255, not {}", s.pwm));
  // The limit of 31 matches the 32-byte profile_name field of the goo header, where put_str needs
  // one byte for the closing zero. A bad name is thus refused here, before the long preparation,
  // and not when the file is written.
  bool ascii = !s.resin_name.empty() && s.resin_name.size() <= 31;
  for (unsigned char c : s.resin_name) ascii = ascii && c < 0x80;
  if (!ascii) return bad("resin_name must be 1\u201331 ASCII characters, not " + qv_base::quoted(s.resin_name));
  if (auto g = layout::check_params(p, gap_mm, margin_mm); !g)
    return std::unexpected(JobError::of_layout(std::move(g.error())));
  if (p.machine) {
    if (p.machine->light_source == machine::LightSource::MachineOnly)
      return bad("the light source of " + p.machine->name +
                 " follows its machine parameters only (I3 C = 0): the exposures of the file would be ignored");
    const double build = double(p.build_mm[2]);
    if (build > p.machine->z_travel_mm)
      return bad("the build height " + num_plain(build) + " mm of " + p.id + " exceeds its Z travel " +
                 num_plain(p.machine->z_travel_mm) + " mm");
  }
  // The support values reach the support services unchecked otherwise.
  if (auto sp = support::check_params(support_params); !sp) return bad(sp.error().message());
  return {};
}

// --- preparation -----------------------------------------------------------

namespace {

// Result for one part before nesting. The mesh and the supports share the coordinates of the
// chosen pose, and the footprint encloses them together. If the raft has faces, it is the last
// entry in supports.
struct Supported {
  qv_mesh::TriMesh mesh;
  part::Orientation orientation;
  std::vector<qv_mesh::TriMesh> supports;
  part::Footprint footprint;
  uint64_t contacts = 0;
  double volume_mm3 = 0.0;
};

bool island(const support::SupportError& e) { return e.kind == support::SupportError::Kind::IslandUnsupported; }

// A kept failure gives way only to an island failure with fewer regions; a
// fitting contact counts as infinitely many.
bool replaces(const support::SupportError& now, const support::SupportError& kept) {
  if (!island(now)) return false;
  if (!island(kept)) return true;
  // A tie keeps the earlier failure: 3 regions replace 5, but another 3 do not replace 3.
  return now.count < kept.count;
}

// Finds a pose that can be supported and packs the result. Cancellation is checked on entry and
// before each wider pose, so a support_part call already running finishes first.
JobResult<Supported> prepare_part(const part::PrintPart& pp, const PrintJob& job, const Cancelled& cancelled) {
  if (cancelled && cancelled()) return std::unexpected(JobError::cancelled());
  const auto& mesh = pp.mesh;
  if (auto why = solid_problem(mesh)) return std::unexpected(JobError::invalid_part(pp.id, *why));
  std::vector<bool> flags = pp.fitting ? *pp.fitting : orient::fitting::detect(mesh);
  // The flags are indexed by face, and a caller may supply its own, so the lengths have to match.
  if (flags.size() != mesh.faces.size())
    return std::unexpected(
        JobError::invalid_part(pp.id, fmt::format("{} fitting flags for {} faces", flags.size(), mesh.faces.size())));

  const part::Orientation best = orient::orient_with(mesh, flags, job.orient_params);
  std::vector<part::Orientation> tried{best};
  std::optional<Posed> found;
  part::Orientation used = best;
  auto first = support_part(mesh, flags, job, best);
  std::optional<PoseFailure> kept;
  if (first) {
    found = std::move(*first);
  } else {
    // Set whenever the first pose fails, so kept holds a value if found is still empty after the
    // loop; the error return below dereferences it on that ground.
    kept = std::move(first.error());
    const auto wide = orient::wide_poses(mesh, flags, job.orient_params, tried);
    for (const auto& pose : wide) {
      if (cancelled && cancelled()) return std::unexpected(JobError::cancelled());
      // Recorded before the attempt, so failed poses count too: the preferred pose and 12 failed
      // wider ones are reported as 13.
      tried.push_back(pose);
      auto r = support_part(mesh, flags, job, pose);
      if (r) {
        found = std::move(*r);
        used = pose;
        // The first wider pose that passes wins, so the order given by wide_poses decides between
        // several usable ones.
        break;
      }
      if (replaces(r.error().error, kept->error)) kept = std::move(r.error());
    }
  }
  if (!found) return std::unexpected(JobError::unsupported(pp.id, kept->error, kept->lowest, tried.size()));

  Supported out;
  out.orientation = used;
  out.contacts = found->set.struts.size();
  // Volumes are taken before the meshes are moved out of found below. The model and the struts are
  // summed directly, while the raft goes through the slicing method.
  double volume = mesh_volume_mm3(found->mesh);
  for (const auto& s : found->set.strut_meshes) volume += mesh_volume_mm3(s);
  auto raft = union_volume_mm3(found->set.raft);
  if (!raft) return std::unexpected(std::move(raft.error()));
  out.volume_mm3 = volume + *raft;
  out.supports = std::move(found->set.strut_meshes);
  if (!found->set.raft.faces.empty()) out.supports.push_back(std::move(found->set.raft));
  out.mesh = std::move(found->mesh);
  // Holds references into out, so it is built once supports has its final size; a later push_back
  // could move the elements and leave the references dangling.
  std::vector<std::reference_wrapper<const qv_mesh::TriMesh>> all{std::cref(out.mesh)};
  for (const auto& s : out.supports) all.push_back(std::cref(s));
  out.footprint = footprint(pp.id, all);
  return out;
}

}  // namespace

// Returns the reason why a mesh cannot be printed as a solid, or nullopt if none is found. The
// order matters: check() and the finite test run before the topology is computed, and the edge
// tests come before the volume, whose sign means something just for a closed surface with
// consistent faces.
std::optional<std::string> solid_problem(const qv_mesh::TriMesh& mesh) {
  if (mesh.faces.empty()) return "the mesh has no triangles";
  if (auto c = mesh.check(); !c) return c.error().message();
  for (const auto& v : mesh.vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return "the mesh has a non-finite vertex";
  const auto t = qv_mesh::solid_topology(mesh);
  if (t.boundary_edges) return fmt::format("not a closed solid: {} open (boundary) edges", t.boundary_edges);
  if (t.non_manifold_edges)
    return fmt::format("not a closed solid: {} edges shared by more than two triangles", t.non_manifold_edges);
  if (t.flipped_edges)
    return fmt::format("triangles not consistently oriented: {} edges between flipped triangles", t.flipped_edges);
  // Written as a negation so that a NaN volume is refused as well.
  if (!(t.volume > 0.0))
    return fmt::format("volume {:.3f} mm\u00b3 is not positive (triangles facing inward)", t.volume);
  // Genus counts the holes through a body: a ball has 0, a ring has 1 and is refused. A genus
  // without a value passes.
  if (t.genus && *t.genus >= 1) return fmt::format("{0} holes through the wall (genus {0})", *t.genus);
  return std::nullopt;
}

// Tries one pose: turns the mesh, builds supports, then checks the result. The island check runs
// just when the fitting check has passed, so a reported island failure means that no support
// touched a fitting. The input mesh stays unchanged and can be used for the next pose.
std::expected<Posed, PoseFailure> support_part(const qv_mesh::TriMesh& mesh, const std::vector<bool>& fitting,
                                               const PrintJob& job, const part::Orientation& pose) {
  Posed out;
  out.mesh = orient::oriented_mesh(mesh, pose);
  auto set = support::supports(out.mesh, fitting, job.support_params);
  if (!set) return std::unexpected(PoseFailure{std::move(set.error()), std::nullopt});
  out.set = std::move(*set);
  auto check = support::check_no_fitting_contact(out.mesh, fitting, out.set);
  if (check) check = support::check_islands(out.mesh, out.set, job.settings.layer_um);
  if (check) return out;
  PoseFailure f{std::move(check.error()), std::nullopt};
  if (island(f.error) && !mesh.vertices.empty() && !out.mesh.vertices.empty()) {
    const part::Quat& r = pose.rotation;
    const auto rv = part::rotate(r, mesh.vertices[0]);
    const auto& o = out.mesh.vertices[0];
    // Recovers the shift that oriented_mesh applied after the rotation, from the difference
    // between the posed first vertex and the same vertex merely rotated. This relies on both
    // meshes keeping the same vertex order.
    const qv_mesh::Vec3f t{o[0] - rv[0], o[1] - rv[1], o[2] - rv[2]};
    // Uses the middle of the layer: layer 10 at 50 µm gives 50 * 10.5 / 1000 = 0.525 mm.
    const float z = float(double(job.settings.layer_um) * (double(f.error.layer) + 0.5) / 1000.0);
    const qv_mesh::Vec3f p{f.error.x_mm - t[0], f.error.y_mm - t[1], z - t[2]};
    // Negating the vector part gives the inverse of a unit quaternion, stored here with the scalar
    // last. Together with the subtracted shift it takes the point back to the part's original
    // coordinates.
    f.lowest = part::rotate({-r[0], -r[1], -r[2], r[3]}, p);
  }
  return std::unexpected(std::move(f));
}

// Projects the vertices of the given meshes onto the plate and keeps their convex hull, so
// supports that stick out widen the area used for nesting. The height is measured from z = 0; it
// stays 0 if no vertex lies above that.
part::Footprint footprint(const std::string& id,
                          const std::vector<std::reference_wrapper<const qv_mesh::TriMesh>>& meshes) {
  std::vector<layout::Pt2> pts;
  float height = 0.0f;
  for (const auto& m : meshes)
    for (const auto& v : m.get().vertices) {
      pts.push_back({double(v[0]), double(v[1])});
      if (v[2] > height) height = v[2];
    }
  part::Footprint fp;
  fp.id = id;
  for (const auto& p : layout::convex_hull(std::move(pts))) fp.points.push_back({float(p[0]), float(p[1])});
  fp.height_mm = height;
  return fp;
}

JobResult<PreparedPlates> prepare(std::vector<part::PrintPart> parts, const PrintJob& job) {
  return prepare_cancellable(std::move(parts), job, [] { return false; });
}

// Prepares the parts, nests them and fills the plates. The first failure ends the whole call
// without partial plates. Parts run through par_map, so cancelled has to cope with calls from
// several threads.
JobResult<PreparedPlates> prepare_cancellable(std::vector<part::PrintPart> parts, const PrintJob& job,
                                              const Cancelled& cancelled) {
  if (auto v = job.validate(); !v) return std::unexpected(std::move(v.error()));
  if (parts.empty()) return std::unexpected(JobError::no_parts());
  auto results = qv_jobs::par_map(parts.size(), 1, [&](size_t i) { return prepare_part(parts[i], job, cancelled); });
  // Goes through the results by part index, so with several failures the one of the first part in
  // the input is reported, whichever finished first.
  for (auto& r : results)
    if (!r) return std::unexpected(std::move(r.error()));

  std::vector<part::Footprint> fps;
  fps.reserve(results.size());
  // Kept in input order, because the nesting result refers to parts by their index in this list.
  for (const auto& r : results) fps.push_back(r->footprint);
  auto nested = layout::nest(fps, job.profile, job.gap_mm, job.margin_mm);
  if (!nested) return std::unexpected(JobError::of_layout(std::move(nested.error())));

  PreparedPlates out;
  // Plans are stored by input index, not in the order of placement, so out.parts[2] describes the
  // third part given.
  out.parts.resize(parts.size());
  const double left = resin_left_ml(job.profile.machine);
  for (size_t pi = 0; pi < nested->size(); ++pi) {
    PreparedPlate plate;
    plate.index = pi;
    double volume = 0.0;
    for (const auto& pl : (*nested)[pi].placements) {
      // A reference, since the meshes are moved out below; a part must therefore occur in one
      // placement only.
      Supported& s = *results[pl.part];
      part::PlacedPart placed;
      placed.id = parts[pl.part].id;
      placed.offset_mm = pl.offset_mm;
      // The mesh and its supports have to get the same turn and shift, or the supports would no
      // longer meet the part.
      part::turn_and_shift(s.mesh, pl.quarter_turns, pl.offset_mm);
      for (auto& m : s.supports) part::turn_and_shift(m, pl.quarter_turns, pl.offset_mm);
      placed.mesh = std::move(s.mesh);
      placed.supports = std::move(s.supports);
      PartPlan& plan = out.parts[pl.part];
      plan.id = parts[pl.part].id;
      plan.plate = pi;
      plan.orientation = s.orientation;
      plan.contacts = s.contacts;
      plan.quarter_turns = pl.quarter_turns;
      plan.offset_mm = pl.offset_mm;
      // Still valid after placing, because turning by quarters and shifting on the plate leave the
      // height alone.
      plan.height_mm = s.footprint.height_mm;
      volume += s.volume_mm3;
      if (!std::isnan(s.footprint.height_mm)) plate.height_mm = std::max(plate.height_mm, s.footprint.height_mm);
      plate.parts.push_back(std::move(placed));
    }
    plate.volume_ml = volume / 1000.0;
    // The volume includes struts and rafts, and resin already in the vat counts against its limit.
    // With 40 ml left and a vat of 450 ml, a plate of 410 ml just fits and one of 420 ml ends the
    // whole preparation. Without machine data there is no limit to test.
    if (job.profile.machine && vat_overflows(*job.profile.machine, plate.volume_ml))
      return std::unexpected(JobError::vat_overflow(pi, plate.volume_ml, left, job.profile.machine->vat_max_ml));
    out.plates.push_back(std::move(plate));
  }
  return out;
}

}  // namespace qv_print::job
