/*
 * Connects the package export with the print checker and the HTML reports by translating between
 * their types. A mesh check runs in the checker and is packed with its problems as JSON values;
 * when texts or the report are needed, the full check is rebuilt from that JSON. The reading side
 * is lenient: absent or mistyped numbers become zero, and a problem with an unknown code is
 * dropped. Patient page, report and note texts are produced by the report library from the
 * converted input.
 */
#include "qva_module/commands/export/documents.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "qva_algo/report/patient.hpp"
#include "qva_algo/report/report.hpp"

namespace qva_module::commands::export_ {

namespace {

namespace pc = qva_algo::printcheck;
namespace text = qva_algo::report::text;
using qv_json::Value;

double number_of(const Value& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Reads at most three entries and leaves the rest at zero: [1, 2] gives (1, 2, 0), and a fourth
// entry is ignored.
pc::Vec3d vec_of(const Value& o, const char* key) {
  pc::Vec3d out{};
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (size_t i = 0; i < 3 && i < it->size(); ++i) out[i] = (*it)[i].is_number() ? (*it)[i].get<double>() : 0.0;
  return out;
}

// Tries each code from 0 up to Flap and compares names. This relies on the values being contiguous
// and Flap being the last; a code placed after it would not be found, and problem_of would drop
// its problems.
std::optional<pc::Code> code_of(const std::string& name) {
  for (uint8_t c = 0; c <= static_cast<uint8_t>(pc::Code::Flap); ++c)
    if (pc::code_name(static_cast<pc::Code>(c)) == name) return static_cast<pc::Code>(c);
  return std::nullopt;
}

// Rebuilds a problem from the JSON that package_check stored. Only a missing or unknown code
// rejects it; other fields fall back to their defaults or to zero.
std::optional<pc::Problem> problem_of(const Value& o) {
  if (!o.is_object()) return std::nullopt;
  auto code = o.find("code");
  if (code == o.end() || !code->is_string()) return std::nullopt;
  auto c = code_of(code->get<std::string>());
  if (!c) return std::nullopt;
  pc::Problem p;
  p.code = *c;
  if (auto n = o.find("count"); n != o.end() && n->is_number_integer()) p.count = n->get<int64_t>();
  if (auto at = o.find("at"); at != o.end() && at->is_array())
    for (const Value& v : *at) {
      pc::Vec3d x{};
      // A malformed point is still added, as zeros, so the number of positions stays that of the
      // input.
      for (size_t i = 0; i < 3 && v.is_array() && i < v.size(); ++i) x[i] = v[i].is_number() ? v[i].get<double>() : 0.0;
      p.at.push_back(x);
    }
  p.min_mm = number_of(o, "min_mm");
  p.limit_mm = number_of(o, "limit_mm");
  p.size_mm = vec_of(o, "size_mm");
  p.plate_mm = vec_of(o, "plate_mm");
  return p;
}

qva_algo::report::Workflow workflow_of(qva_algo::export_::Workflow w) {
  switch (w) {
    case qva_algo::export_::Workflow::Thermo: return qva_algo::report::Workflow::Thermo;
    case qva_algo::export_::Workflow::Direct: return qva_algo::report::Workflow::Direct;
    // Leaves the switch for the return below, which also catches a value outside the enumeration.
    case qva_algo::export_::Workflow::Both: break;
  }
  return qva_algo::report::Workflow::Both;
}

}  // namespace

text::Note report_note(const qva_algo::export_::Note& n) {
  using K = qva_algo::export_::NoteArg::Kind;
  text::Note out;
  out.key = n.key;
  for (const auto& a : n.args) {
    // The kind decides which member of the argument is read and which type it becomes. Order is
    // kept, so arguments retain their positions in the note.
    switch (a.kind) {
      case K::Text: out.args.emplace_back(text::NoteText{a.text}); break;
      case K::Count: out.args.emplace_back(text::NoteCount{a.value}); break;
      case K::Micrometres: out.args.emplace_back(text::NoteMicrometres{a.value}); break;
      case K::Key: out.args.emplace_back(text::NoteKey{a.text}); break;
    }
  }
  out.arch = n.arch;
  out.stage = n.stage;
  out.aligner = n.on_aligner;
  out.passive = n.passive;
  return out;
}

package::PrintCheck package_check(const pc::PrintCheck& c) {
  package::PrintCheck out;
  out.ok = c.ok;
  out.volume_mm3 = c.volume_mm3;
  out.size_mm = c.size_mm;
  out.min_thickness_mm = c.min_thickness_mm;
  for (const pc::Problem& p : c.problems) out.problems.push_back(pc::to_json(p));
  // Caps the 64-bit count at the largest 32-bit value: 5000000000 becomes 4294967295, where a bare
  // cast would wrap to 705032704.
  if (c.reach) out.reach = qva_algo::export_::Reach{static_cast<uint32_t>(std::min<uint64_t>(c.reach->n_far, UINT32_MAX))};
  return out;
}

// Counterpart of package_check. The stored verdict is copied, not worked out again, so ok can be
// false even if unreadable problems were left out of the list.
pc::PrintCheck full_check(const package::PrintCheck& c) {
  pc::PrintCheck out;
  out.ok = c.ok;
  out.volume_mm3 = c.volume_mm3;
  out.size_mm = c.size_mm;
  out.min_thickness_mm = c.min_thickness_mm;
  for (const Value& v : c.problems)
    if (auto p = problem_of(v)) out.problems.push_back(std::move(*p));
  if (c.reach) {
    pc::Reach r;
    r.n_far = c.reach->n_far;
    out.reach = r;
  }
  return out;
}

pc::CheckOptions check_options(const package::CheckOptions& o) {
  pc::CheckOptions out;
  out.self_intersections = o.self_intersections;
  out.min_thickness_mm = o.min_thickness_mm;
  out.thickness_samples = o.sample_budget;
  out.build_plate_mm = o.build_plate_mm;
  out.max_genus = 0;
  return out;
}

package::PrintCheck ReportDocuments::check(const qv_mesh::TriMesh& mesh, const package::CheckOptions& o) const {
  return package_check(pc::check(mesh, check_options(o)));
}

// The texts come from the checker's own type, so the packed check is expanded first.
std::vector<std::string> ReportDocuments::problem_texts(const package::PrintCheck& c,
                                                        qva_algo::export_::Lang lang) const {
  return full_check(c).problem_texts(lang);
}

std::string ReportDocuments::patient_html(const qva_algo::schedule::Calendar& calendar, const std::string& heading,
                                          qva_algo::export_::Lang lang) const {
  qva_algo::report::patient::PatientOptions o;
  o.label = heading;
  o.lang = lang;
  return qva_algo::report::patient::patient_html(calendar, o);
}

std::string ReportDocuments::report_html(const package::ReportInput& in) const {
  qva_algo::report::ReportInput r;
  r.patient_code = in.patient_code;
  r.title = in.title;
  r.generated = in.date;
  r.version = in.version;
  // The pointers in the input may be null; the matching part of the report then keeps its default.
  if (in.entries)
    for (const auto& e : *in.entries) r.files.push_back({e.name, e.kind, e.bytes, e.blake3});
  if (in.checks)
    for (const auto& f : *in.checks) r.checks.push_back({f.name, f.kind, f.stage, f.arch, full_check(f.check)});
  if (in.notes) r.notes = *in.notes;
  r.state = in.state;
  r.md_signs = in.md_signs;
  if (in.calendars) r.calendars = *in.calendars;
  if (in.attachments) r.attachments = *in.attachments;
  if (in.renders)
    for (const auto& [name, png] : in.renders->images) {
      // These names must match the ones render_views gives its images. Others are ignored, and of
      // two with the same name the later one wins.
      if (name == "occlusal") r.renders.occlusal = png;
      if (name == "frontal") r.renders.frontal = png;
    }
  r.workflow = workflow_of(in.workflow);
  r.lang = in.lang;
  return qva_algo::report::report_html(r);
}

std::string ReportDocuments::note_text(const qva_algo::export_::Note& note, qva_algo::export_::Lang lang) const {
  return text::note(report_note(note), lang);
}

}  // namespace qva_module::commands::export_
