#pragma once
// The patient case record and the immutable case state built around it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_case/blob.hpp"
#include "qv_case/lib.hpp"
#include "qv_case/module.hpp"
#include "qv_case/pose.hpp"
#include "qv_json/json.hpp"
#include "qv_json/uuid.hpp"
#include "qv_mesh/io.hpp"

namespace qv_json {
// A scan's length unit is written as "m", "cm", "mm" or "um".
constexpr auto json_enum(Tag<qv_mesh::io::Units>) {
  using qv_mesh::io::Units;
  return enumeration<Units>("Units", {{Units::Meters, "m"},
                                      {Units::Centimeters, "cm"},
                                      {Units::Millimeters, "mm"},
                                      {Units::Micrometers, "um"}});
}
}  // namespace qv_json

namespace qv_case {

using qv_json::Uuid;
using qv_mesh::io::Units;

// Sorts upper < lower < bite.
enum class ScanRole : uint8_t { Upper, Lower, Bite };
enum class RoleSource : uint8_t { Explicit, FileName, Detected, DetectedUnsure, Provisional };
enum class Jaws : uint8_t { Upper, Lower, Both };

constexpr auto json_enum(qv_json::Tag<ScanRole>) {
  return qv_json::enumeration<ScanRole>("ScanRole",
                                        {{ScanRole::Upper, "upper"}, {ScanRole::Lower, "lower"}, {ScanRole::Bite, "bite"}});
}
constexpr auto json_enum(qv_json::Tag<RoleSource>) {
  return qv_json::enumeration<RoleSource>("RoleSource", {{RoleSource::Explicit, "explicit"},
                                                         {RoleSource::FileName, "file_name"},
                                                         {RoleSource::Detected, "detected"},
                                                         {RoleSource::DetectedUnsure, "detected_unsure"},
                                                         {RoleSource::Provisional, "provisional"}});
}
constexpr auto json_enum(qv_json::Tag<Jaws>) {
  return qv_json::enumeration<Jaws>("Jaws", {{Jaws::Upper, "upper"}, {Jaws::Lower, "lower"}, {Jaws::Both, "both"}});
}

// "upper", "file_name": the JSON texts.
inline std::string_view to_text(ScanRole r) { return qv_json::text_of(r); }
inline std::string_view to_text(RoleSource s) { return qv_json::text_of(s); }
inline std::string_view to_text(Jaws j) { return qv_json::text_of(j); }
// "Upper", "DetectedUnsure": the value names.
std::string_view debug_name(ScanRole r);
std::string_view debug_name(RoleSource s);
std::string_view debug_name(Jaws j);
// A role in JSON: "upper", "lower", "bite"; read from that text or from
// {"upper": null}. Maps and sets keyed by role use the generic map and set
// codecs, which write in role order (upper, lower, bite).
inline std::string_view scan_role_name(ScanRole r) { return to_text(r); }
inline qv_json::Result<ScanRole> scan_role_from_json(const qv_json::Value& v) { return qv_json::read<ScanRole>(v); }
inline qv_json::Result<ScanRole> scan_role_from_key(std::string_view name) {
  return qv_json::enum_from_text<ScanRole>(name);
}

// The other arch of upper is lower and the reverse (bite has none).
inline ScanRole other_arch(ScanRole r) { return r == ScanRole::Upper ? ScanRole::Lower : ScanRole::Upper; }

// One imported scan: one arch, or one bite registration.
struct Scan {
  Uuid id;
  ScanRole role = ScanRole::Upper;
  RoleSource role_source = RoleSource::Explicit;
  std::string source_name;
  Units source_units = Units::Millimeters;
  Pose import_xform;
  BlobRef mesh;

  bool operator==(const Scan&) const = default;
};

struct WorldFrame {
  Pose from_case;
  bool operator==(const WorldFrame&) const = default;
};

struct Case {
  Uuid id;
  std::string patient_code;
  std::string case_id;
  std::string notes;
  Jaws jaws = Jaws::Both;
  std::vector<Scan> scans;
  WorldFrame world_frame;

  // A new case: a fresh random id, the code exactly as given, empty texts,
  // both jaws, no scans, the identity world frame.
  static Case make(std::string patient_code);

  // First scan of the role / with the id, in list order.
  const Scan* scan(ScanRole role) const;
  const Scan* scan_by_id(const Uuid& id) const;
  // Every scan of the role, in list order.
  std::vector<const Scan*> scans_of(ScanRole role) const;

  bool operator==(const Case&) const = default;
};

inline auto json_record(qv_json::Tag<Scan>) {
  using qv_json::record, qv_json::field, qv_json::field_or;
  return record<Scan>("Scan", field("id", &Scan::id), field("role", &Scan::role),
                      field_or("role_source", &Scan::role_source, RoleSource::Explicit),
                      field("source_name", &Scan::source_name), field("source_units", &Scan::source_units),
                      field("import_xform", &Scan::import_xform), field("mesh", &Scan::mesh));
}
inline auto json_record(qv_json::Tag<WorldFrame>) {
  return qv_json::record<WorldFrame>("WorldFrame", qv_json::field("from_case", &WorldFrame::from_case));
}
inline auto json_record(qv_json::Tag<Case>) {
  using qv_json::record, qv_json::field, qv_json::field_or, qv_json::field_or_empty;
  return record<Case>("Case", field("id", &Case::id), field("patient_code", &Case::patient_code),
                      field_or_empty("case_id", &Case::case_id), field_or_empty("notes", &Case::notes),
                      field_or("jaws", &Case::jaws, Jaws::Both), field("scans", &Case::scans),
                      field("world_frame", &Case::world_frame));
}

// One scan of the aligner view key: role, mesh and import pose.
using ScanTriple = std::tuple<ScanRole, BlobRef, Pose>;
// Appends [["upper","<hex>",{"t":[...],"q":[...]}],...] as compact text.
inline void write_scan_triples(std::string& out, const std::vector<ScanTriple>& triples) {
  out += *qv_json::to_text(triples);
}

// The complete immutable state of a case. Built once, then shared read-only
// (std::shared_ptr<const CaseState>); every change is made on a copy, which
// copies the record and the module states and shares every mesh.
struct CaseState {
  explicit CaseState(Case c) : case_(std::move(c)) {}

  Case case_;
  BlobStore blobs;
  std::map<std::string, ModuleState> modules;  // ordered by id bytes

  MeshPtr mesh(const BlobRef& ref) const { return blobs.get(ref); }
  const ModuleState* module(std::string_view id) const;
  ModuleState* module_mut(std::string_view id);
  // Replaces a state stored under the id; the id is not checked.
  void set_module(std::string id, ModuleState state);
  // The state under the id as T, or nothing (absent, or another type).
  template <class T>
  const T* module_data(std::string_view id) const {
    const ModuleState* m = module(id);
    return m ? m->downcast_ref<T>() : nullptr;
  }
  template <class T>
  T* module_data_mut(std::string_view id) {
    ModuleState* m = module_mut(id);
    return m ? m->downcast_mut<T>() : nullptr;
  }
  // The scans' meshes and every module state's references.
  BlobSet referenced_blobs() const;
  // 248 + 136 per scan + every module state's approx_bytes.
  uint64_t approx_bytes_without_blobs() const;
};

}  // namespace qv_case
