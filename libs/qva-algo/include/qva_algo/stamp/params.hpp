/*
 * Holds the data that goes into and comes out of label stamping, with its JSON forms. A caller
 * fills Params, whose Placement variant either names a tooth or gives a point by hand; a
 * successful run reports a Placed, and a failure travels as a StampError. The json_enum overloads
 * fix the spelling of each enum value in JSON, and the Codec specialisations at the end handle the
 * variant and the two records.
 */
#pragma once
// Parameters, placement record and error of the label stamp (embossed on a
// model, engraved into a printed shell).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/anatomy.hpp"

namespace qva_algo::stamp {

using Vec3 = std::array<double, 3>;
using anatomy::Arch;
using qv_case::Fdi;

enum class Kind : uint8_t { Model, Shell };
enum class Face : uint8_t { Lingual, Buccal };
enum class Read : uint8_t { Inside, Outside };
enum class DateFormat : uint8_t { DDMMYY, DD_MM_YY, YYMMDD };
enum class ToothChoice : uint8_t { M6R, M6L, M7R, M7L, PM5R, PM5L };
enum class Method : uint8_t { Local, Sdf };

// Holds each enumerator once. If the size is raised without adding its entry, the spare slot is
// zero-initialised and silently repeats M6R.
inline constexpr std::array<ToothChoice, 6> kToothChoices = {ToothChoice::M6R, ToothChoice::M6L, ToothChoice::M7R,
                                                             ToothChoice::M7L, ToothChoice::PM5R, ToothChoice::PM5L};

// The FDI tooth a choice names in an arch.
Fdi fdi(ToothChoice c, Arch arch);

// The unnamed tag only selects the overload. Its template argument lets argument-dependent lookup
// find the function in this namespace, so it belongs beside the enum. Enumerators can be renamed
// freely, but changing a string changes the JSON.
constexpr auto json_enum(qv_json::Tag<Kind>) {
  return qv_json::enumeration<Kind>("Kind", {{Kind::Model, "model"}, {Kind::Shell, "shell"}});
}
constexpr auto json_enum(qv_json::Tag<Face>) {
  return qv_json::enumeration<Face>("Face", {{Face::Lingual, "lingual"}, {Face::Buccal, "buccal"}});
}
constexpr auto json_enum(qv_json::Tag<Read>) {
  return qv_json::enumeration<Read>("Read", {{Read::Inside, "inside"}, {Read::Outside, "outside"}});
}
constexpr auto json_enum(qv_json::Tag<DateFormat>) {
  // An identifier cannot contain dots, so DD_MM_YY is spelled with underscores in code and
  // "DD.MM.YY" in JSON.
  return qv_json::enumeration<DateFormat>(
      "DateFormat",
      {{DateFormat::DDMMYY, "DDMMYY"}, {DateFormat::DD_MM_YY, "DD.MM.YY"}, {DateFormat::YYMMDD, "YYMMDD"}});
}
constexpr auto json_enum(qv_json::Tag<ToothChoice>) {
  return qv_json::enumeration<ToothChoice>("ToothChoice", {{ToothChoice::M6R, "M6R"},
                                                           {ToothChoice::M6L, "M6L"},
                                                           {ToothChoice::M7R, "M7R"},
                                                           {ToothChoice::M7L, "M7L"},
                                                           {ToothChoice::PM5R, "PM5R"},
                                                           {ToothChoice::PM5L, "PM5L"}});
}
constexpr auto json_enum(qv_json::Tag<Method>) {
  return qv_json::enumeration<Method>("Method", {{Method::Local, "local"}, {Method::Sdf, "sdf"}});
}

struct TeethPlacement {
  ToothChoice tooth = ToothChoice::M6R;
  Face face = Face::Lingual;
  Read read = Read::Inside;
  bool operator==(const TeethPlacement&) const = default;
};

// The defaults are zero vectors, which have no direction, so normal and up must be set before use.
struct ManualPlacement {
  Vec3 point{};
  Vec3 normal{};
  Vec3 up{};
  bool operator==(const ManualPlacement&) const = default;
};

// Tooth (found by the site search) or manual (a point given by hand).
using Placement = std::variant<TeethPlacement, ManualPlacement>;

// A plain Params{} takes the literals below and skips the lookup made by defaults(), so the two
// can differ.
struct Params {
  std::string text = "{arch} {number} {passive}\n{date}\n{code}";
  uint32_t number = 1;
  bool passive = false;
  std::string code;
  // When unset, the label takes the day from the clock given to Layouts::make, so equal Params can
  // give different texts on different days.
  std::optional<std::string> date;
  DateFormat date_format = DateFormat::DDMMYY;
  // Character height in millimetres, measured on the digit "0", not the height of the whole label.
  double height = 0.7;
  double depth = 0.08;
  double min_wall = 0.35;
  double margin = 0.2;
  double clearance = 0.0;
  Kind kind = Kind::Model;
  Placement placement = TeethPlacement{};
  Method method = Method::Local;
  // Optional, so read the effective value through resolution(), which returns a plain double.
  std::optional<double> resolution_mm;

  // The defaults, the three clinical values looked up on every call.
  static Params defaults();
  // Longest edge under the text / voxel size of the field method (mm).
  double resolution() const;
  // Doubles compare exactly: a margin computed as 0.1 + 0.2 differs from 0.3, and a NaN makes an
  // object unequal to itself. Placements match only when both hold the same alternative.
  bool operator==(const Params&) const = default;
};

// Where a stamp was put.
struct Placed {
  std::string text;
  std::vector<std::string> lines;
  // Optional, like face, because a manual placement names neither.
  std::optional<Fdi> tooth;
  std::optional<Face> face;
  double tilt_deg = 0.0;
  Vec3 center{};
  Vec3 normal{};
  Vec3 up{};
  double width_mm = 0.0;
  double height_mm = 0.0;
  double depth_mm = 0.0;
  bool engraved = false;
  bool operator==(const Placed&) const = default;
};

// Being scoped, the Placement enumerator does not clash with the variant alias of that name.
enum class StampErrorKind : uint8_t { Invalid, Font, Geometry, Placement };

struct StampError {
  StampErrorKind kind = StampErrorKind::Invalid;
  std::string text;

  // These factories initialise by position, so kind must stay declared before text.
  static StampError invalid(std::string t) { return {StampErrorKind::Invalid, std::move(t)}; }
  static StampError font(std::string t) { return {StampErrorKind::Font, std::move(t)}; }
  static StampError geometry(std::string t) { return {StampErrorKind::Geometry, std::move(t)}; }
  static StampError placement(std::string t) { return {StampErrorKind::Placement, std::move(t)}; }

  std::string message() const;
  std::string debug() const;
  bool operator==(const StampError&) const = default;
};

// The case code reduced to at most 8 of A-Z, 0-9 and '-', after full
// upper-case mapping.
std::string clean_code(std::string_view code);

// JSON Schemas (draft 2020-12) of the parameters and of the placed record.
qv_json::Value params_schema();
qv_json::Value placed_schema();

}  // namespace qva_algo::stamp

namespace qv_json {
// Placement is an alias, so this specialises the codec for the std::variant type itself. It must
// be declared before any use that would instantiate the codec for that type.
template <>
struct Codec<qva_algo::stamp::Placement> {
  static void write(Sink& s, const qva_algo::stamp::Placement& p);
  static Result<qva_algo::stamp::Placement> read(const Value& v);
};
template <>
struct Codec<qva_algo::stamp::Params> {
  static void write(Sink& s, const qva_algo::stamp::Params& p);
  static Result<qva_algo::stamp::Params> read(const Value& v);
};
// Has no read: the placed record is output only.
template <>
struct Codec<qva_algo::stamp::Placed> {
  static void write(Sink& s, const qva_algo::stamp::Placed& p);
};
}  // namespace qv_json
