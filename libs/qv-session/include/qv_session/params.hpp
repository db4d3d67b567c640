#pragma once
// Parameter records of the session's built-in commands and their reader.
//
// Parameters come from agents and scripts, so every record refuses fields it
// does not define, at every depth, before anything is read (the JSON kit's
// refusing reader, `qv_json::read_strict`).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_command/command.hpp"
#include "qv_json/json.hpp"
#include "qv_json/strict.hpp"

namespace qv_session::builtins {

struct NoParams {
  bool operator==(const NoParams&) const = default;
};

struct NewParams {
  std::string patient_code;
  bool operator==(const NewParams&) const = default;
};

struct OpenParams {
  std::string path;
  bool operator==(const OpenParams&) const = default;
};

struct SaveParams {
  std::optional<std::string> path;  // absent or null: no path given
  bool operator==(const SaveParams&) const = default;
};

struct RewindParams {
  std::string step;
  bool operator==(const RewindParams&) const = default;
};

// Role of an imported scan; Auto lets the import decide.
enum class RoleChoice { Auto, Upper, Lower, Bite };

struct ImportFileParam {
  std::string path;
  std::optional<RoleChoice> role;
  bool operator==(const ImportFileParam&) const = default;
};

// Exactly one of `path` and `files` (checked by the command, not the reader).
struct ImportParams {
  std::optional<std::string> path;
  std::optional<std::vector<ImportFileParam>> files;
  std::optional<RoleChoice> role;
  bool operator==(const ImportParams&) const = default;
};

enum class RoleParam { Upper, Lower, Bite };

struct SetRoleParams {
  RoleParam from = RoleParam::Upper;
  RoleParam to = RoleParam::Upper;
  std::optional<std::string> scan_id;
  bool operator==(const SetRoleParams&) const = default;
};

struct RemoveScanParams {
  std::string scan_id;
  bool operator==(const RemoveScanParams&) const = default;
};

constexpr auto json_enum(qv_json::Tag<RoleChoice>) {
  return qv_json::enumeration<RoleChoice>("RoleChoice", {{RoleChoice::Auto, "auto"},
                                                         {RoleChoice::Upper, "upper"},
                                                         {RoleChoice::Lower, "lower"},
                                                         {RoleChoice::Bite, "bite"}});
}
constexpr auto json_enum(qv_json::Tag<RoleParam>) {
  return qv_json::enumeration<RoleParam>(
      "RoleParam", {{RoleParam::Upper, "upper"}, {RoleParam::Lower, "lower"}, {RoleParam::Bite, "bite"}});
}

inline auto json_record(qv_json::Tag<NoParams>) { return qv_json::record<NoParams>("NoParams"); }
inline auto json_record(qv_json::Tag<NewParams>) {
  return qv_json::record<NewParams>("NewParams",
                                    qv_json::field_or_empty("patient_code", &NewParams::patient_code));
}
inline auto json_record(qv_json::Tag<OpenParams>) {
  return qv_json::record<OpenParams>("OpenParams", qv_json::field("path", &OpenParams::path));
}
inline auto json_record(qv_json::Tag<SaveParams>) {
  return qv_json::record<SaveParams>("SaveParams", qv_json::field_or_empty("path", &SaveParams::path));
}
inline auto json_record(qv_json::Tag<RewindParams>) {
  return qv_json::record<RewindParams>("RewindParams", qv_json::field("step", &RewindParams::step));
}
inline auto json_record(qv_json::Tag<ImportFileParam>) {
  using F = ImportFileParam;
  return qv_json::record<F>("ImportFileParam", qv_json::field("path", &F::path),
                            qv_json::field_or_empty("role", &F::role));
}
inline auto json_record(qv_json::Tag<ImportParams>) {
  using P = ImportParams;
  return qv_json::record<P>("ImportParams", qv_json::field_or_empty("path", &P::path),
                            qv_json::field_or_empty("files", &P::files), qv_json::field_or_empty("role", &P::role));
}
inline auto json_record(qv_json::Tag<SetRoleParams>) {
  using P = SetRoleParams;
  return qv_json::record<P>("SetRoleParams", qv_json::field("from", &P::from), qv_json::field("to", &P::to),
                            qv_json::field_or_empty("scan_id", &P::scan_id));
}
inline auto json_record(qv_json::Tag<RemoveScanParams>) {
  return qv_json::record<RemoveScanParams>("RemoveScanParams",
                                           qv_json::field("scan_id", &RemoveScanParams::scan_id));
}


// Reads a parameter record: null asks for every default, an object is read
// by field name, an array as the field values in field order. A failure is
// Invalid with "parameters: " and the reader's message.
template <class T>
qv_command::CommandResult<T> parse_params(const qv_json::Value& params) {
  const qv_json::Value v = params.is_null() ? qv_json::Value::object() : params;
  auto r = qv_json::read_strict<T>(v);
  if (!r) return std::unexpected(qv_command::CommandError::invalid("parameters: " + r.error().message()));
  return std::move(*r);
}

}  // namespace qv_session::builtins
