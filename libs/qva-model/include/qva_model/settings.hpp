/*
 * Keeps each group of settings as a plain value struct whose member initialisers are its defaults;
 * the json_record functions build such a struct and pass its values on for absent keys.
 * Enumerations are stored by the texts of their enum_info tables, and Quality has a codec of its
 * own on top. The range tables are tied to the fields by key text alone, so a key must read the
 * same in the struct's description, its table and the by-name accessors. A setter stores first and
 * out_of_range judges afterwards, so a command has to ask before it keeps the result.
 */
#pragma once
// Per-case settings of the aligner module: staging, setup, trim, stamp, study
// base, tooth finding, segmentation and print quality, with their defaults,
// JSON forms and the slider ranges the commands check before storing.
//
// Reading never checks a range: stored values stay as they are until a
// command changes them, and the consumers validate at use.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qva_model/describe.hpp"

namespace qva_model {

// --- range rows -------------------------------------------------------------

struct RangeRow {
  // The JSON key of the field. It is matched as text, so the compiler does not notice a key that
  // names no field.
  std::string_view name;
  double min;
  double max;
};

// The first value found outside its row: the row's name, the value as
// stored and the row's bounds.
struct OutOfRange {
  // A view, not a copy: a name taken from one of the constexpr tables below is a string literal
  // and outlives the settings that were checked.
  std::string_view name;
  // Can be NaN, which compares unequal to itself; test it with isnan rather than with ==.
  double value;
  double min;
  double max;
};

// Inside when finite and within the bounds widened by 1e-9.
bool in_range(double v, double min, double max);

// --- staging ----------------------------------------------------------------

enum class PerioStage : uint8_t { Healthy, Stage1, Stage2, Stage3 };
// Stored by its JSON text rather than its number, so the enumerators can be reordered without
// changing what saved cases mean.
enum class StagingPattern : uint8_t { Auto, Proportional, MaxVelocity, SequentialDistal, Structured };
enum class IntervalPolicy : uint8_t { Fixed, Adaptive };

// These tables are found by argument-dependent lookup, so they must stay in the namespace of their
// enumeration. Nothing forces a new enumerator to get a row: without one, json_text and debug_name
// return an empty text for it.
constexpr auto enum_info(qv_json::Tag<PerioStage>) {
  return enum_info_of<PerioStage>("PerioStage", "Periodontal condition; reduces the movement per aligner.",
                                  {{PerioStage::Healthy, "healthy", "Healthy", "Healthy periodontium."},
                                   {PerioStage::Stage1, "stage1", "Stage1", "Stage I."},
                                   {PerioStage::Stage2, "stage2", "Stage2", "Stage II."},
                                   {PerioStage::Stage3, "stage3", "Stage3", "Stage III."}});
}
constexpr auto enum_info(qv_json::Tag<StagingPattern>) {
  return enum_info_of<StagingPattern>(
      "StagingPattern", "How the movement is distributed over the aligners",
      {{StagingPattern::Auto, "auto", "Auto", "Chosen from the complexity of the case."},
       {StagingPattern::Proportional, "proportional", "Proportional",
        "All teeth move together and finish together (lowest force)."},
       {StagingPattern::MaxVelocity, "max_velocity", "MaxVelocity",
        "All teeth start together at maximum velocity (\"X\" pattern)."},
       {StagingPattern::SequentialDistal, "sequential_distal", "SequentialDistal",
        "Sequential distalization 1/2 (\"V\" pattern)."},
       {StagingPattern::Structured, "structured", "Structured",
        "Horizontal movements first, vertical movements afterwards."}});
}
// The description of Fixed names the key `interval_days` as text; a rename of that field has to be
// repeated here.
constexpr auto enum_info(qv_json::Tag<IntervalPolicy>) {
  return enum_info_of<IntervalPolicy>(
      "IntervalPolicy", "How the days of wear of each aligner are chosen",
      {{IntervalPolicy::Fixed, "fixed", "Fixed", "Every aligner for the same number of days (`interval_days`)."},
       {IntervalPolicy::Adaptive, "adaptive", "Adaptive", "7 or 14 days, depending on the movements of the aligner."}});
}

// The seven double fields are the ones with a row in STAGING_RANGES and the ones reachable by
// name. The two flags, perio and pattern are not numbers, so they are set through their members or
// the JSON form.
struct StagingSettings {
  double step_linear_mm = 0.25;
  double step_vertical_mm = 0.25;
  double step_rotation_deg = 2.0;
  double step_rotation_round_deg = 1.5;
  double step_angular_deg = 1.0;
  double max_crown_step_mm = 0.33;
  PerioStage perio = PerioStage::Healthy;
  StagingPattern pattern = StagingPattern::Auto;
  bool collision_check = true;
  double collision_tol_mm = 0.1;
  bool overcorrection = false;

  // The number field whose JSON key is `name`; none for any other text.
  std::optional<double> number(std::string_view name) const;
  // The pointer leads into this object: a write through it changes the settings at once and
  // unchecked, and it must not be used after the object is gone. A copy of the settings has its
  // own fields, which the pointer does not reach.
  double* number_mut(std::string_view name);
  // Stores the value unchecked; false when `name` is no number key.
  bool set_number(std::string_view name, double v);
  // Reports one value even when several are off, so a caller that wants them all must correct that
  // one and ask again.
  std::optional<OutOfRange> out_of_range() const;

  // Compares the doubles exactly, without the 1e-9 allowance of in_range. Settings that hold a NaN
  // are not even equal to themselves, so a test for changes would report one each time.
  bool operator==(const StagingSettings&) const = default;
};

// With the 1e-9 allowance, a step_linear_mm of 0.5000000005 still passes, while 0.51 is reported
// as {"step_linear_mm", 0.51, 0.05, 0.5}. The array size must follow the rows: one row too many
// fails to compile, but one too few leaves a last row with an empty name and bounds 0 to 0.
inline constexpr std::array<RangeRow, 7> STAGING_RANGES{{
    {"step_linear_mm", 0.05, 0.5},
    {"step_vertical_mm", 0.05, 0.5},
    {"step_rotation_deg", 0.25, 4.0},
    {"step_rotation_round_deg", 0.25, 4.0},
    {"step_angular_deg", 0.1, 3.0},
    {"max_crown_step_mm", 0.05, 0.6},
    {"collision_tol_mm", 0.0, 0.5},
}};

// --- setup ------------------------------------------------------------------

enum class SetupScope : uint8_t { Anterior, Premolars, All };
enum class SetupMidline : uint8_t { Keep, Center, Balance };
// Three of the six possible orders are offered; in all of them expansion comes before advancement,
// and only the place of IPR changes.
enum class SpacePriority : uint8_t { ExpIprPro, IprExpPro, ExpProIpr };
// None here and None in SetupLeveling share the JSON text "none". They do not clash, because each
// text is looked up in the table of the field's own type.
enum class SetupIprZone : uint8_t { None, Anterior, AnteriorPremolars, All };
enum class SetupLeveling : uint8_t { Smooth, Flat, None };

constexpr auto enum_info(qv_json::Tag<SetupScope>) {
  return enum_info_of<SetupScope>(
      "SetupScope", "Teeth the final position aligns (`align_scope`).",
      {{SetupScope::Anterior, "anterior", "Anterior", "Incisors and canines (premolars and molars stay as they are)."},
       {SetupScope::Premolars, "premolars", "Premolars", "Incisors, canines and premolars."},
       {SetupScope::All, "all", "All", "Every tooth."}});
}
constexpr auto enum_info(qv_json::Tag<SetupMidline>) {
  return enum_info_of<SetupMidline>(
      "SetupMidline", "Where the dental midline goes (`midline`).",
      {{SetupMidline::Keep, "keep", "Keep", "Where it is (the central incisors weigh more)."},
       {SetupMidline::Center, "center", "Center", "To the centre of the arch."},
       {SetupMidline::Balance, "balance", "Balance", "Balanced space between the two sides."}});
}
// The parts of each JSON text follow the order itself: "ipr_exp_pro" means IPR first, then
// expansion, then advancement. Keep text, description and space_order in agreement when adding
// one.
constexpr auto enum_info(qv_json::Tag<SpacePriority>) {
  return enum_info_of<SpacePriority>(
      "SpacePriority",
      "Order in which the final position makes space (`priority`): expansion, IPR, incisor advancement.",
      {{SpacePriority::ExpIprPro, "exp_ipr_pro", "ExpIprPro", "Expansion, then IPR, then advancement."},
       {SpacePriority::IprExpPro, "ipr_exp_pro", "IprExpPro", "IPR, then expansion, then advancement."},
       {SpacePriority::ExpProIpr, "exp_pro_ipr", "ExpProIpr", "Expansion, then advancement, then IPR."}});
}
constexpr auto enum_info(qv_json::Tag<SetupIprZone>) {
  return enum_info_of<SetupIprZone>(
      "SetupIprZone", "Contacts where the final position may plan IPR (`ipr_zone`).",
      {{SetupIprZone::None, "none", "None", "Nowhere."},
       {SetupIprZone::Anterior, "anterior", "Anterior", "Between incisors and canines."},
       {SetupIprZone::AnteriorPremolars, "anterior_premolars", "AnteriorPremolars",
        "Incisors, canines and the premolars to align."},
       {SetupIprZone::All, "all", "All", "Every contact."}});
}
constexpr auto enum_info(qv_json::Tag<SetupLeveling>) {
  return enum_info_of<SetupLeveling>(
      "SetupLeveling", "Vertical levelling of the final position (`leveling`).",
      {{SetupLeveling::Smooth, "smooth", "Smooth", "Steps removed, the occlusal curve kept."},
       {SetupLeveling::Flat, "flat", "Flat", "The curve of Spee flattened."},
       {SetupLeveling::None, "none", "None", "No automatic vertical movement."}});
}

// A working form without an enum_info table, so it has no JSON text; what gets stored is the
// SpacePriority. For the default IprExpPro, space_order gives Ipr, Expansion, Advancement.
enum class SpaceSource : uint8_t { Ipr, Expansion, Advancement };
// The order in which the setup makes space.
std::array<SpaceSource, 3> space_order(SpacePriority p);

// Twenty of the thirty fields are doubles, and each of those has its row in SETUP_RANGES. The
// other ten are five flags and five choices, which no range applies to.
struct SetupSettings {
  SetupScope align_scope = SetupScope::All;
  double line_sigma_mm = 5.0;
  double normal_tol_mm = 0.1;
  double rot_tol_deg = 1.0;
  // The two post_ tolerances start looser than their plain counterparts, 0.3 against 0.1 mm and
  // 5.0 against 1.0 degrees. The range rows do not keep that relation: each value is judged alone,
  // so a command may store a post_ value below the plain one.
  double post_normal_tol_mm = 0.3;
  double post_rot_tol_deg = 5.0;
  double pos_tol_mm = 0.1;
  double contact_tol_mm = 0.15;
  bool fix_molars = false;
  bool align_fixed = true;
  bool fix_third = true;
  SetupMidline midline = SetupMidline::Keep;
  // Its row starts at 1.0, so a checked value can raise this weight but not bring it below one.
  double incisor_weight = 4.0;
  SpacePriority priority = SpacePriority::IprExpPro;
  double expansion_upper_mm = 2.0;
  double expansion_lower_posterior_mm = 2.0;
  // The default lies on the lower bound of its row, as does that of distal_max_mm; a checked value
  // can only go up from there.
  double expansion_lower_canine_mm = 0.0;
  double advance_max_mm = 1.0;
  double retract_max_mm = 2.0;
  bool close_spaces = true;
  SetupIprZone ipr_zone = SetupIprZone::AnteriorPremolars;
  double ipr_surface_cap_mm = 0.25;
  // The default is already the upper bound of its row (0.1 to 0.5), so a command can only lower
  // it.
  double enamel_fraction = 0.5;
  double distal_max_mm = 0.0;
  SetupLeveling leveling = SetupLeveling::Smooth;
  double vertical_max_mm = 1.0;
  double level_tol_mm = 0.5;
  bool level_canines = false;
  double adjust_step_mm = 0.1;
  double adjust_step_deg = 1.0;

  // Covers the double fields alone: "enamel_fraction" gives 0.5 on fresh settings, while
  // "fix_molars" is a flag and gives none.
  std::optional<double> number(std::string_view name) const;
  double* number_mut(std::string_view name);
  // The return value tells whether the key was known, not whether the number is acceptable. On
  // fresh settings, set_number("adjust_step_mm", 5.0) stores 5.0 and returns true; out_of_range()
  // then gives {"adjust_step_mm", 5.0, 0.01, 1.0}.
  bool set_number(std::string_view name, double v);
  std::optional<OutOfRange> out_of_range() const;

  bool operator==(const SetupSettings&) const = default;
};

// Every default of SetupSettings lies inside its row. Keep it so when changing either side, or
// untouched settings would be reported as out of range. The two adjust steps have a lower bound
// above zero, so a step of 0, which would move nothing, is refused.
inline constexpr std::array<RangeRow, 20> SETUP_RANGES{{
    {"line_sigma_mm", 1.0, 20.0},
    {"normal_tol_mm", 0.0, 2.0},
    {"rot_tol_deg", 0.0, 30.0},
    {"post_normal_tol_mm", 0.0, 2.0},
    {"post_rot_tol_deg", 0.0, 30.0},
    {"pos_tol_mm", 0.0, 1.0},
    {"contact_tol_mm", 0.0, 0.5},
    {"incisor_weight", 1.0, 20.0},
    {"expansion_upper_mm", 0.0, 4.0},
    {"expansion_lower_posterior_mm", 0.0, 4.0},
    {"expansion_lower_canine_mm", 0.0, 3.0},
    {"advance_max_mm", 0.0, 4.0},
    {"retract_max_mm", 0.0, 4.0},
    {"ipr_surface_cap_mm", 0.0, 0.5},
    {"enamel_fraction", 0.1, 0.5},
    {"distal_max_mm", 0.0, 0.5},
    {"vertical_max_mm", 0.0, 3.0},
    {"level_tol_mm", 0.0, 2.0},
    {"adjust_step_mm", 0.01, 1.0},
    {"adjust_step_deg", 0.1, 10.0},
}};

// --- trim, quality, production ranges ---------------------------------------

enum class TrimMode : uint8_t { Equator, Straight, Scalloped, Smooth };
enum class InsertionAxis : uint8_t { Vertical, Common, PerTooth };
enum class Quality : uint8_t { Draft, Light, Standard, High };

constexpr auto enum_info(qv_json::Tag<TrimMode>) {
  return enum_info_of<TrimMode>(
      "TrimMode", "Shape of the aligner's edge (the trim line `mode`).",
      {{TrimMode::Equator, "equator", "Equator", "Ends on the equator of each crown."},
       {TrimMode::Straight, "straight", "Straight", "Straight line beyond the gingival zenith."},
       {TrimMode::Scalloped, "scalloped", "Scalloped", "Follows the gingival margin with scallops."},
       {TrimMode::Smooth, "smooth", "Smooth", "Smooth line along the gingival margin with soft scallops."}});
}
// The three values differ in how far an axis reaches: Vertical and Common use one for the whole
// arch, PerTooth one for each tooth. TrimParams starts with PerTooth.
constexpr auto enum_info(qv_json::Tag<InsertionAxis>) {
  return enum_info_of<InsertionAxis>(
      "InsertionAxis",
      "The insertion axis of the aligners (`insertion_axis`).",
      {{InsertionAxis::Vertical, "vertical", "Vertical", "One axis for the whole arch, perpendicular to the occlusal plane."},
       {InsertionAxis::Common, "common", "Common", "One rigid axis for the whole arch, tilted as on a surveyor."},
       {InsertionAxis::PerTooth, "per_tooth", "PerTooth", "Every tooth its own axis (the aligner flexes between them)."}});
}
// The millimetre figures in these texts are prose and not tied to quality_detail_mm or
// quality_tolerance_mm; a changed level has to be changed in both places.
constexpr auto enum_info(qv_json::Tag<Quality>) {
  return enum_info_of<Quality>(
      "Quality",
      "Quality of the print files (the export `quality`): the detail of the models and of the shells and the\n"
      "surface tolerance of the files, plus a draft for quick runs and tests.",
      {{Quality::Draft, "draft", "Draft", "Quick look and tests: 0.25 mm detail, 0.05 mm tolerance."},
       {Quality::Light, "light", "Light", "Light: 0.15 mm detail, 0.03 mm tolerance."},
       {Quality::Standard, "standard", "Standard", "Standard, the production files: 0.1 mm detail, 0.01 mm tolerance."},
       {Quality::High, "high", "High", "High: 0.08 mm detail, 0.005 mm tolerance."}});
}

}  // namespace qva_model

namespace qv_json {

// Quality also reads the former spelling "final" as standard; it is listed
// among the accepted texts but never written.
template <>
struct Codec<qva_model::Quality> {
  // The specialisation needs the table above for json_text, and it must be declared before
  // anything uses the codec of Quality, which the Settings record further down does. That is why
  // the namespace is closed and reopened at this point.
  static void write(Sink& s, qva_model::Quality q) { s.string(qva_model::json_text(q)); }
  // A case saved with "final" loads as Quality::Standard and is written back as "standard", so the
  // former spelling disappears with the next save. Do not add it to the enum_info table: json_text
  // and the schema would then deal with two rows for one value.
  static Result<qva_model::Quality> read(const Value& v);
};

}  // namespace qv_json

namespace qva_model {

// Detail (voxel size) and surface tolerance of a level, in mm, and the
// tolerance in whole micrometres as reports show it.
double quality_detail_mm(Quality q);
double quality_tolerance_mm(Quality q);
// By the figures of the enum_info texts: 50 for Draft, 30 for Light, 10 for Standard and 5 for
// High.
unsigned quality_tolerance_um(Quality q);

// Not a member of Settings: the trim is kept beside them, and ProductionParts brings the two
// together so that both can be changed as production groups.
struct TrimParams {
  TrimMode mode = TrimMode::Smooth;
  // The sign counts: this field and equator_offset_mm are the two whose rows in PRODUCTION_RANGES
  // admit negative values, both from -2.0.
  double margin_gap_mm = 1.5;
  double recess_mm = 0.0;
  double scallop_mm = 1.5;
  double papilla_relief_mm = 1.0;
  double equator_offset_mm = 0.0;
  double extension_mm = 2.0;
  InsertionAxis insertion_axis = InsertionAxis::PerTooth;
  bool operator==(const TrimParams&) const = default;
};

struct ProductionRange {
  // Needed because field names repeat between groups. depth_mm may be 0.02 to 0.3 in "stamp" but
  // 0.5 to 6.0 in "ramps", so a lookup by field alone could judge a ramp 2.0 mm deep by the limits
  // of the stamp.
  std::string_view group;
  // The member's key inside the JSON object of its group, without the group's name in front.
  std::string_view field;
  double min;
  double max;
};

// Groups are the member names of production_values. "quality" has no row here, as it is a choice
// and not a number, so production_out_of_range finds nothing to report for it. Bounds are doubles
// even for the count equilibrate_teeth_per_side; a row tests its limits, not whether the number is
// whole.
inline constexpr std::array<ProductionRange, 23> PRODUCTION_RANGES{{
    {"trim", "margin_gap_mm", -2.0, 5.0},
    {"trim", "recess_mm", 0.0, 2.5},
    {"trim", "scallop_mm", 0.0, 4.0},
    {"trim", "papilla_relief_mm", 0.0, 3.0},
    {"trim", "equator_offset_mm", -2.0, 1.5},
    {"trim", "extension_mm", 0.0, 4.0},
    {"shell", "shell_thickness_mm", 0.3, 2.0},
    {"shell", "clearance_mm", 0.0, 0.3},
    {"shell", "gum_clearance_mm", 0.0, 1.0},
    {"stamp", "height_mm", 0.3, 2.5},
    {"stamp", "depth_mm", 0.02, 0.3},
    {"stamp", "min_wall_mm", 0.2, 1.0},
    {"bite", "thickness_mm", 0.3, 2.0},
    {"bite", "min_thickness_mm", 0.3, 1.5},
    {"bite", "opening_target_mm", 0.0, 5.0},
    {"bite", "hinge_posterior_mm", 40.0, 120.0},
    {"bite", "hinge_height_mm", 0.0, 80.0},
    {"bite", "equilibrate_teeth_per_side", 1.0, 6.0},
    {"bite", "equilibrate_max_mm", 0.05, 1.0},
    {"ramps", "width_mm", 0.5, 8.0},
    {"ramps", "depth_mm", 0.5, 6.0},
    {"ramps", "height_mm", 0.2, 4.0},
    {"ramps", "overbite_min_mm", 1.0, 8.0},
}};

// The first row of `group` whose member of `values` is not a number inside
// its range (NaN where no number could be read); `name` is the field.
std::optional<OutOfRange> production_out_of_range(std::string_view group, const qv_json::Value& values);

// --- stamp ------------------------------------------------------------------

enum class StampTooth : uint8_t {
  // Names a position and a side but no arch, so one setting serves both: FirstMolarRight is tooth
  // 16 on the upper arch and 46 on the lower. Right and left are the patient's.
  FirstMolarRight,
  FirstMolarLeft,
  SecondMolarRight,
  SecondMolarLeft,
  SecondPremolarRight,
  SecondPremolarLeft,
};
enum class StampFace : uint8_t { Lingual, Buccal };
enum class StampRead : uint8_t { Inside, Outside };
// Production puts one date on all files of a delivery, while Start depends on the aligner, so the
// files of one series can then carry different dates.
enum class StampDate : uint8_t { Production, Start };
enum class StampDateFormat : uint8_t { DdMmYy, DotDdMmYy, YyMmDd };

// The JSON texts are upper case, unlike the snake case of most tables here, because they repeat
// names used elsewhere. The digit is the tooth's position in its quadrant: 6 for the first molar,
// 7 for the second, 5 for the second premolar.
constexpr auto enum_info(qv_json::Tag<StampTooth>) {
  return enum_info_of<StampTooth>(
      "StampTooth",
      "Tooth the identification text is tried on first; the names are those of `qva_algo::stamp::ToothChoice`.",
      {{StampTooth::FirstMolarRight, "M6R", "FirstMolarRight", "First molar, patient's right."},
       {StampTooth::FirstMolarLeft, "M6L", "FirstMolarLeft", "First molar, patient's left."},
       {StampTooth::SecondMolarRight, "M7R", "SecondMolarRight", "Second molar, patient's right."},
       {StampTooth::SecondMolarLeft, "M7L", "SecondMolarLeft", "Second molar, patient's left."},
       {StampTooth::SecondPremolarRight, "PM5R", "SecondPremolarRight", "Second premolar, patient's right."},
       {StampTooth::SecondPremolarLeft, "PM5L", "SecondPremolarLeft", "Second premolar, patient's left."}});
}
constexpr auto enum_info(qv_json::Tag<StampFace>) {
  return enum_info_of<StampFace>("StampFace", "Face of the tooth the text goes on.",
                                 {{StampFace::Lingual, "lingual", "Lingual", "Lingual / palatal."},
                                  {StampFace::Buccal, "buccal", "Buccal", "Buccal / labial."}});
}
constexpr auto enum_info(qv_json::Tag<StampRead>) {
  return enum_info_of<StampRead>(
      "StampRead", "From where the text is read.",
      {{StampRead::Inside, "inside", "Inside", "From inside the aligner."},
       {StampRead::Outside, "outside", "Outside", "From outside, through the transparent wall."}});
}
constexpr auto enum_info(qv_json::Tag<StampDate>) {
  return enum_info_of<StampDate>(
      "StampDate", "Which date the text carries.",
      {{StampDate::Production, "production", "Production",
        "The day of the export (the same for every file of a delivery)."},
       {StampDate::Start, "start", "Start", "The day the patient starts the aligner (calendar)."}});
}
// The examples all show 13 October 2026. The JSON text cannot double as the variant name here,
// since "DD.MM.YY" is no identifier; this is what the separate name column is for.
constexpr auto enum_info(qv_json::Tag<StampDateFormat>) {
  return enum_info_of<StampDateFormat>(
      "StampDateFormat", "Format of the date of the text; the\nnames are those of `qva_algo::stamp::DateFormat`.",
      {{StampDateFormat::DdMmYy, "DDMMYY", "DdMmYy", "`131026`."},
       {StampDateFormat::DotDdMmYy, "DD.MM.YY", "DotDdMmYy", "`13.10.26`."},
       {StampDateFormat::YyMmDd, "YYMMDD", "YyMmDd", "`261013`."}});
}

struct StampSettings {
  bool enabled = true;
  StampTooth tooth = StampTooth::FirstMolarRight;
  StampFace face = StampFace::Lingual;
  StampRead read = StampRead::Inside;
  StampDate date = StampDate::Production;
  StampDateFormat date_format = StampDateFormat::DdMmYy;
  // Reading the JSON does not apply code_ok, so a stored code may break its rule until it is
  // checked. "AB-12" passes; "AB_12" fails on the underscore and "ABCDEFGH1" on its nine
  // characters. The empty default breaks no part of the rule.
  std::string code;
  double height_mm = 0.7;
  double depth_mm = 0.08;
  double min_wall_mm = 0.35;

  // At most 8 characters, each "-", an ASCII digit or an ASCII letter.
  static bool code_ok(std::string_view code);

  bool operator==(const StampSettings&) const = default;
};

// --- study base, find teeth, segmentation -----------------------------------

enum class StudyBaseStyle : uint8_t { European, Abo };

constexpr auto enum_info(qv_json::Tag<StudyBaseStyle>) {
  return enum_info_of<StudyBaseStyle>(
      "StudyBaseStyle", "Style of the base.",
      {{StudyBaseStyle::European, "european", "European", "European style: walls at 90 degrees, 10 mm base."},
       {StudyBaseStyle::Abo, "abo", "Abo",
        "American Board of Orthodontics style: a 70 mm pair, heptagonal outline with 65 and 115 degree cuts."}});
}

// These numbers have no range rows in this header.
struct StudyBaseSettings {
  // Choosing a style does not touch the numbers below. Their defaults hold figures of both: 10.0
  // mm of base as in the European text, and 70.0 mm with 65 and 115 degrees as in the Abo text.
  StudyBaseStyle style = StudyBaseStyle::European;
  double total_height_mm = 70.0;
  // Written with decimal points on purpose: 1 / 3 would be an integer division and give 0.
  double art_fraction = 1.0 / 3.0;
  double base_thickness_mm = 10.0;
  double m_base_mm = 3.0;
  double back_margin_mm = 2.0;
  double side_angle_deg = 65.0;
  double heel_angle_deg = 115.0;
  double side_clear_mm = 2.5;
  double vestibule_clear_mm = 3.0;
  bool operator==(const StudyBaseSettings&) const = default;
};

struct FindTeethSettings {
  bool third_molars = false;
  // Plain bytes instead of Fdi, so a number that names no tooth can be held and has to be
  // converted before use. Order and duplicates are kept too: {18, 28} and {28, 18} describe the
  // same teeth but make two settings unequal.
  std::vector<uint8_t> missing;  // tooth numbers as given, unchecked

  // Parameters of the find-teeth leaf: {"missing": [...], "third_molars": b}.
  qv_json::Value leaf_params() const;
  bool operator==(const FindTeethSettings&) const = default;
};

struct SegmentationSettings {
  uint64_t target_faces = 30000;
  double eta_convex = 0.2;
  double sigma = 1.0;
  bool operator==(const SegmentationSettings&) const = default;
};

// --- the settings record ----------------------------------------------------

struct Settings {
  StagingSettings staging;
  // The days of wear under IntervalPolicy::Fixed. Under Adaptive each aligner gets 7 or 14 days by
  // its movements instead.
  uint32_t interval_days = 14;
  IntervalPolicy interval_policy = IntervalPolicy::Fixed;
  // Kept as text and not parsed on reading; none means that no start was set.
  std::optional<std::string> start_date;
  double wear_hours = 22.0;
  // This and the next two fields form the production group "shell", although they lie directly in
  // Settings. The group's record, Shell, requires all three, whereas here an absent one falls back
  // to its default.
  double shell_thickness_mm = 1.0;
  double clearance_mm = 0.0;
  double gum_clearance_mm = 0.3;
  StudyBaseSettings study_base;
  FindTeethSettings find_teeth;
  SegmentationSettings segmentation;
  SetupSettings setup;
  StampSettings stamp;
  Quality quality = Quality::Standard;
  bool operator==(const Settings&) const = default;
};

// --- JSON descriptions ------------------------------------------------------

inline auto json_record(qv_json::Tag<StagingSettings>) {
  using namespace qv_json;
  using S = StagingSettings;
  // A const object without an initialiser compiles only while every member has a default of its
  // own. A new double or enum member added without one therefore stops the build here instead of
  // giving a random default.
  const S d;
  // The keys are the stored format. After a rename, saved cases no longer supply the value, and
  // the accessors and STAGING_RANGES would still use the old name.
  return record<S>("StagingSettings", field_or("step_linear_mm", &S::step_linear_mm, d.step_linear_mm),
                   field_or("step_vertical_mm", &S::step_vertical_mm, d.step_vertical_mm),
                   field_or("step_rotation_deg", &S::step_rotation_deg, d.step_rotation_deg),
                   field_or("step_rotation_round_deg", &S::step_rotation_round_deg, d.step_rotation_round_deg),
                   field_or("step_angular_deg", &S::step_angular_deg, d.step_angular_deg),
                   field_or("max_crown_step_mm", &S::max_crown_step_mm, d.max_crown_step_mm),
                   field_or("perio", &S::perio, d.perio), field_or("pattern", &S::pattern, d.pattern),
                   field_or("collision_check", &S::collision_check, d.collision_check),
                   field_or("collision_tol_mm", &S::collision_tol_mm, d.collision_tol_mm),
                   field_or("overcorrection", &S::overcorrection, d.overcorrection));
}

inline auto json_record(qv_json::Tag<SetupSettings>) {
  using namespace qv_json;
  using S = SetupSettings;
  const S d;
  // A new field has to be listed here or it is neither saved nor loaded, though operator== would
  // still compare it. A new number also needs its row in SETUP_RANGES and its key in the
  // accessors.
  return record<S>(
      "SetupSettings", field_or("align_scope", &S::align_scope, d.align_scope),
      field_or("line_sigma_mm", &S::line_sigma_mm, d.line_sigma_mm),
      field_or("normal_tol_mm", &S::normal_tol_mm, d.normal_tol_mm),
      field_or("rot_tol_deg", &S::rot_tol_deg, d.rot_tol_deg),
      field_or("post_normal_tol_mm", &S::post_normal_tol_mm, d.post_normal_tol_mm),
      field_or("post_rot_tol_deg", &S::post_rot_tol_deg, d.post_rot_tol_deg),
      field_or("pos_tol_mm", &S::pos_tol_mm, d.pos_tol_mm),
      field_or("contact_tol_mm", &S::contact_tol_mm, d.contact_tol_mm),
      field_or("fix_molars", &S::fix_molars, d.fix_molars), field_or("align_fixed", &S::align_fixed, d.align_fixed),
      field_or("fix_third", &S::fix_third, d.fix_third), field_or("midline", &S::midline, d.midline),
      field_or("incisor_weight", &S::incisor_weight, d.incisor_weight),
      field_or("priority", &S::priority, d.priority),
      field_or("expansion_upper_mm", &S::expansion_upper_mm, d.expansion_upper_mm),
      field_or("expansion_lower_posterior_mm", &S::expansion_lower_posterior_mm, d.expansion_lower_posterior_mm),
      field_or("expansion_lower_canine_mm", &S::expansion_lower_canine_mm, d.expansion_lower_canine_mm),
      field_or("advance_max_mm", &S::advance_max_mm, d.advance_max_mm),
      field_or("retract_max_mm", &S::retract_max_mm, d.retract_max_mm),
      field_or("close_spaces", &S::close_spaces, d.close_spaces), field_or("ipr_zone", &S::ipr_zone, d.ipr_zone),
      field_or("ipr_surface_cap_mm", &S::ipr_surface_cap_mm, d.ipr_surface_cap_mm),
      field_or("enamel_fraction", &S::enamel_fraction, d.enamel_fraction),
      field_or("distal_max_mm", &S::distal_max_mm, d.distal_max_mm), field_or("leveling", &S::leveling, d.leveling),
      field_or("vertical_max_mm", &S::vertical_max_mm, d.vertical_max_mm),
      field_or("level_tol_mm", &S::level_tol_mm, d.level_tol_mm),
      field_or("level_canines", &S::level_canines, d.level_canines),
      field_or("adjust_step_mm", &S::adjust_step_mm, d.adjust_step_mm),
      field_or("adjust_step_deg", &S::adjust_step_deg, d.adjust_step_deg));
}

inline auto json_record(qv_json::Tag<TrimParams>) {
  using namespace qv_json;
  using S = TrimParams;
  const S d;
  return record<S>("TrimParams", field_or("mode", &S::mode, d.mode),
                   field_or("margin_gap_mm", &S::margin_gap_mm, d.margin_gap_mm),
                   field_or("recess_mm", &S::recess_mm, d.recess_mm),
                   field_or("scallop_mm", &S::scallop_mm, d.scallop_mm),
                   field_or("papilla_relief_mm", &S::papilla_relief_mm, d.papilla_relief_mm),
                   field_or("equator_offset_mm", &S::equator_offset_mm, d.equator_offset_mm),
                   field_or("extension_mm", &S::extension_mm, d.extension_mm),
                   field_or("insertion_axis", &S::insertion_axis, d.insertion_axis));
}

inline auto json_record(qv_json::Tag<StampSettings>) {
  using namespace qv_json;
  using S = StampSettings;
  const S d;
  // code needs no value from `d`: an absent one becomes the empty text, which is also the member's
  // default.
  return record<S>("StampSettings", field_or("enabled", &S::enabled, d.enabled),
                   field_or("tooth", &S::tooth, d.tooth), field_or("face", &S::face, d.face),
                   field_or("read", &S::read, d.read), field_or("date", &S::date, d.date),
                   field_or("date_format", &S::date_format, d.date_format), field_or_empty("code", &S::code),
                   field_or("height_mm", &S::height_mm, d.height_mm), field_or("depth_mm", &S::depth_mm, d.depth_mm),
                   field_or("min_wall_mm", &S::min_wall_mm, d.min_wall_mm));
}

inline auto json_record(qv_json::Tag<StudyBaseSettings>) {
  using namespace qv_json;
  using S = StudyBaseSettings;
  const S d;
  return record<S>("StudyBaseSettings", field_or("style", &S::style, d.style),
                   field_or("total_height_mm", &S::total_height_mm, d.total_height_mm),
                   field_or("art_fraction", &S::art_fraction, d.art_fraction),
                   field_or("base_thickness_mm", &S::base_thickness_mm, d.base_thickness_mm),
                   field_or("m_base_mm", &S::m_base_mm, d.m_base_mm),
                   field_or("back_margin_mm", &S::back_margin_mm, d.back_margin_mm),
                   field_or("side_angle_deg", &S::side_angle_deg, d.side_angle_deg),
                   field_or("heel_angle_deg", &S::heel_angle_deg, d.heel_angle_deg),
                   field_or("side_clear_mm", &S::side_clear_mm, d.side_clear_mm),
                   field_or("vestibule_clear_mm", &S::vestibule_clear_mm, d.vestibule_clear_mm));
}

inline auto json_record(qv_json::Tag<FindTeethSettings>) {
  using namespace qv_json;
  using S = FindTeethSettings;
  // The default is spelled out as false here instead of being taken from a default object, so it
  // must be changed together with the member's initialiser.
  return record<S>("FindTeethSettings", field_or("third_molars", &S::third_molars, false),
                   field_or_empty("missing", &S::missing));
}

inline auto json_record(qv_json::Tag<SegmentationSettings>) {
  using namespace qv_json;
  using S = SegmentationSettings;
  const S d;
  return record<S>("SegmentationSettings", field_or("target_faces", &S::target_faces, d.target_faces),
                   field_or("eta_convex", &S::eta_convex, d.eta_convex), field_or("sigma", &S::sigma, d.sigma));
}

inline auto json_record(qv_json::Tag<Settings>) {
  using namespace qv_json;
  using S = Settings;
  const S d;
  // Nested groups use field_or_empty: an absent group is a default-built struct and so brings its
  // own defaults. Reading {"interval_days": 7} gives 7 days, wear_hours 22.0 and
  // staging.step_linear_mm 0.25.
  return record<S>("Settings", field_or_empty("staging", &S::staging),
                   field_or("interval_days", &S::interval_days, d.interval_days),
                   field_or("interval_policy", &S::interval_policy, d.interval_policy),
                   field_or_empty("start_date", &S::start_date), field_or("wear_hours", &S::wear_hours, d.wear_hours),
                   field_or("shell_thickness_mm", &S::shell_thickness_mm, d.shell_thickness_mm),
                   field_or("clearance_mm", &S::clearance_mm, d.clearance_mm),
                   field_or("gum_clearance_mm", &S::gum_clearance_mm, d.gum_clearance_mm),
                   field_or_empty("study_base", &S::study_base), field_or_empty("find_teeth", &S::find_teeth),
                   field_or_empty("segmentation", &S::segmentation), field_or_empty("setup", &S::setup),
                   field_or_empty("stamp", &S::stamp), field_or("quality", &S::quality, d.quality));
}

}  // namespace qva_model
