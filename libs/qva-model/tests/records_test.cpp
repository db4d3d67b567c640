/*
 * Checks the aligner records from three sides: the exact text they are read from and written to,
 * the messages for refused input, and the rules of the small operations on them. Sample texts near
 * the top are shared by several tests, which parse them and then cut fields or plant bad values in
 * their own copies. Where many record types go through one check, a table pairs a text with a
 * pointer to a template instance for the type, and one loop runs them. The expected strings are
 * exact, so a change in field order, number format or wording shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "qva_model/aligner_view.hpp"
#include "qva_model/bite.hpp"
#include "qva_model/bite_use.hpp"
#include "qva_model/bite_report.hpp"
#include "qva_model/components.hpp"
#include "qva_model/print.hpp"
#include "qva_model/production.hpp"
#include "qva_model/review.hpp"
#include "qva_model/scan_base.hpp"
#include "qva_model/state.hpp"
#include "qva_model/visit.hpp"

#include "codec_support.hpp"

namespace {

using namespace qva_model;
using qv_case::BlobRef;
using qv_case::Fdi;
using qv_case::ScanRole;
using qv_json::from_text;
using qv_json::to_text;

using qva_codec_test::kNaN;

// Two different texts of 64 hex digits, the length a blob reference needs. They stand for meshes
// and crowns and are not computed from any data.
const std::string HA(64, 'a');
const std::string HB(64, 'b');
BlobRef blob(const std::string& hex) { return *BlobRef::from_hex(hex); }
// The number is narrowed to eight bits before it is checked, so 267 would pass as tooth 11. Keep
// the argument within 0 to 255.
Fdi tooth(int n) { return Fdi::try_from(static_cast<uint8_t>(n)).value(); }

using qva_codec_test::read_error;

// Read and written back: the same bytes.
template <class T>
std::string round_trip(std::string_view text) {
  // Reads, writes, reads again and compares the two records before returning the text. A failure
  // comes back as a text too, so the caller's comparison prints what went wrong.
  auto r = from_text<T>(text);
  if (!r) return "read: " + r.error().message();
  auto back = from_text<T>(*to_text(*r));
  // Catches a value that the writer changes or drops. A record holding a NaN would also end here,
  // because it does not equal itself.
  if (!back || !(*back == *r)) return "(record changed)";
  return *to_text(*r);
}

// Whole numbers carry ".0" because the writer prints doubles that way and the round trips compare
// bytes.
const std::string kPose = R"({"t":[1.0,2.0,3.0],"q":[0.0,0.0,0.0,1.0]})";
const std::string kIdentity = R"({"t":[0.0,0.0,0.0],"q":[0.0,0.0,0.0,1.0]})";
// The defaults in the writer's order. DefaultCompactBytes compares this text with a record built
// by default, so a changed default has to be changed here as well.
const std::string kOcclusalDefault =
    R"({"mode":"auto","thickness_mm":0.75,"min_thickness_mm":0.5,"opening_target_mm":1.5,"closing":"hinge",)"
    R"("hinge_posterior_mm":78.0,"hinge_height_mm":38.0,"equilibrate":false,"equilibrate_teeth_per_side":2,)"
    R"("equilibrate_max_mm":0.3})";
const std::string kFitEmpty =
    R"({"area_mm2":0.0,"teeth":{},"n_teeth":0,"rms_mm":0.0,"p95_mm":null,"coherence":0.0,"bite_fraction":0.0,)"
    R"("icp_overlap":0.0})";
const std::string kTracking = R"({"on_track":false,"linear_mm":0.6,"angular_deg":1.0,"efficacy_pct":null,)"
                              R"("planned_mm":0.1,"rms_mm":0.03,"scan_points":1200,"deviation":{"mesial_mm":0.6,)"
                              R"("buccal_mm":-0.2,"extrusion_mm":0.0,"torque_deg":1.0,"tip_deg":0.0,)"
                              R"("rotation_deg":0.5},"achieved":)" +
                              kIdentity + "}";
// Holds all 14 fields of a visit, so that ReadErrors can cut one out and get a message about that
// field alone. The untracked teeth are deliberately not in number order: 41 before 32 must survive
// a round trip.
const std::string kVisit = R"({"number":3,"date":"2026-05-01","arch":"lower","stage":7,"source_name":"scan.stl",)"
                           R"("registration_rms_mm":0.04,"thresholds":[0.5,2.0],"teeth":{"31":)" +
                           kTracking +
                           R"(},"untracked":[41,32],"on_track":0,"decision":"refinement","speed":{"31":0.75},)"
                           R"("scan":")" +
                           HA + R"(","segmented":true})";
// All eight fields are present and none has a default when read: ReadErrors cuts out the last one,
// seconds, and the record is refused.
const std::string kBase = R"({"arch":"upper","stage":2,"mesh":")" + HA +
                          R"(","exact":false,"voxel_mm":0.2,"tolerance_mm":0.02,"key":"k1","seconds":3.5})";
const std::string kPrint = R"({"status":"failed","at":1700000000,"by":"printer","job":"plate_01.goo","reason":"peeled"})";
// A review with every optional field filled. Its detail is free JSON, and NonFinitePaths plants a
// NaN inside the flags list.
const std::string kReview = R"({"arch":"lower","kind":"attachment","fdi":33,"computed":"rotation",)"
                            R"("proposed":"rotation","options":["none","rotation"],"detail":{"deg":12.5,)"
                            R"("flags":["rot"]},"refs":["simon2014"],"note":"check_numbering","status":"accepted",)"
                            R"("decided":"rotation","decided_at":1700000000})";

// Each text must already be in the writer's own form, with its field order, its nulls and its
// decimals, since the result is compared byte for byte.
TEST(Records, RoundTrips) {
  struct Case {
    // A plain function pointer lets instances of round_trip for different record types share one
    // table.
    std::string (*trip)(std::string_view);
    std::string text;
  };
  // Ramps keep their list order, 21 before 11. An absent job and an empty one are different and
  // stay so. A review leaves out an absent fdi, note or decided_at but writes a null detail and
  // empty refs. Print map entries stand in key order, SUP before INF. The raw strings holding
  // "bite.stl (2)" need the j delimiter, because the closing bracket and quote after the 2 would
  // end a plain raw string.
  const Case cases[] = {
      {round_trip<OcclusalSettings>,
       R"({"mode":"manual","thickness_mm":0.9,"min_thickness_mm":0.4,"opening_target_mm":2.0,"closing":"vertical",)"
       R"("hinge_posterior_mm":80.0,"hinge_height_mm":35.5,"equilibrate":true,"equilibrate_teeth_per_side":3,)"
       R"("equilibrate_max_mm":0.2})"},
      {round_trip<AlignerBite>,
       R"({"occlusal":)" + kOcclusalDefault +
           R"(,"ramps":{"enabled":true,"width_mm":3.5,"depth_mm":2.0,"height_mm":1.5,"overbite_min_mm":4.0,)"
           R"("ramps":[{"fdi":21,"pose":)" +
           kPose + R"(,"size_mm":[3.0,2.0,1.5],"kind":"manual"},{"fdi":11,"pose":)" + kIdentity +
           R"(,"size_mm":[2.5,2.0,1.0],"kind":"auto"}]}})"},
      {round_trip<BiteReport>,
       R"j({"method":"registration","registration":{"scans":[{"scan":"bite.stl (2)","side":"left","lower":)j"
       R"({"area_mm2":120.5,"teeth":{"36":10.5,"37":8.25},"n_teeth":2,"rms_mm":0.021,"p95_mm":0.05,)"
       R"("coherence":0.999,"bite_fraction":0.4,"icp_overlap":0.8},"upper":)" +
           kFitEmpty +
           R"(}],"agreement_mm":0.05,"penetration_mm":0.12,"registered_penetration_mm":null,"contact_points":14,)"
           R"("opening_at_contact_mm":-0.2,"facing":-0.98,"verdict":"to_review","reasons":["front_only",)"
           R"("rms_above_good:bite.stl (2):lower"]},"correction_mm":0.0})"},
      {round_trip<BiteReport>, R"({"method":"virtual","registration":null,"correction_mm":0.25})"},
      {round_trip<Visit>, kVisit},
      {round_trip<AlignerView>, R"({"shown":true,"bases":[)" + kBase + "]}"},
      {round_trip<ScanBase>, R"({"vertices":1000,"faces":1990,"flipped":true,"closed_by":"tooth_marks"})"},
      {round_trip<ComponentEdits>, R"({"scan_moves":{"67e55044-10b1-426f-9247-bb680e5fe0c8":)" + kPose +
                                       R"(},"tooth_scales":{"16":{"factor":1.1,"crown":")" + HA + R"("}}})"},
      {round_trip<PrintRecord>, kPrint},
      {round_trip<PrintRecord>, R"({"status":"sent","at":0,"by":"app"})"},
      {round_trip<PrintRecord>, R"({"status":"sent","at":0,"by":"app","job":""})"},
      {round_trip<PrintMap>, R"({"SUP-01":{"status":"queued","at":1,"by":"app"},"SUP-01-P":)" + kPrint +
                                 R"(,"SUP-123":{"status":"sent","at":2,"by":"user"},"INF-12-P":)" + kPrint + "}"},
      {round_trip<AlignerEnd>, R"({"right":17,"left":null})"},
      {round_trip<AlignerEnd>, R"({"right":16,"left":26})"},
      {round_trip<ReviewRecord>, kReview},
      {round_trip<ReviewRecord>, R"({"arch":"upper","kind":"complexity","computed":"easy","proposed":"easy",)"
                                 R"("options":["easy","moderate"],"detail":null,"refs":[],"status":"pending",)"
                                 R"("decided":""})"},
      {round_trip<StampSettings>, R"({"enabled":false,"tooth":"PM5L","face":"buccal","read":"outside",)"
                                  R"("date":"start","date_format":"DD.MM.YY","code":"AB-1","height_mm":1.0,)"
                                  R"("depth_mm":0.1,"min_wall_mm":0.4})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.trip(c.text), c.text);

  // Settings starts from an object instead of a literal: an optional date, an enum, a list and a
  // nested group are moved away from their defaults, and the text written from them must come back
  // unchanged.
  Settings s;
  s.start_date = "2026-10-13";
  s.quality = Quality::High;
  s.find_teeth.missing = {18, 48};
  s.setup.midline = SetupMidline::Balance;
  const std::string text = *to_text(s);
  EXPECT_EQ(round_trip<Settings>(text), text);
}

// Pins the written form of records built by default, then checks that empty input gives the same
// defaults back.
TEST(Records, DefaultCompactBytes) {
  EXPECT_EQ(*to_text(AlignerBite{}), R"({"occlusal":)" + kOcclusalDefault +
                                         R"(,"ramps":{"enabled":false,"width_mm":3.0,"depth_mm":2.0,)"
                                         R"("height_mm":1.5,"overbite_min_mm":4.0,"ramps":[]}})");
  EXPECT_EQ(*to_text(AlignerView{}), R"({"shown":false,"bases":[]})");
  EXPECT_EQ(*to_text(ComponentEdits{}), R"({"scan_moves":{},"tooth_scales":{}})");
  EXPECT_EQ(*to_text(AlignerEnd{}), R"({"right":null,"left":null})");
  EXPECT_EQ(*to_text(BiteRegistration{}),
            R"({"scans":[],"agreement_mm":null,"penetration_mm":0.0,"registered_penetration_mm":null,)"
            R"("contact_points":0,"opening_at_contact_mm":0.0,"facing":0.0,"verdict":"good","reasons":[]})");
  // The teeth are written as bare numbers and the side as its lower-case word.
  EXPECT_EQ(*to_text(AlignerEndSuggestion{Side::Right, tooth(14), tooth(15)}),
            R"({"side":"right","last":14,"missing":15})");
  // Every defaulted record reads from {} and [] as its default.
  EXPECT_EQ(*from_text<AlignerBite>("{}"), AlignerBite{});
  // Records read from an array by position as well as from an object by name. An empty array
  // leaves every field at its default, just as an empty object does.
  EXPECT_EQ(*from_text<AlignerBite>("[]"), AlignerBite{});
  EXPECT_EQ(*from_text<AlignerView>("[]"), AlignerView{});
  EXPECT_EQ(*from_text<BiteRegistration>("[]"), BiteRegistration{});
  EXPECT_EQ(*from_text<BiteScanFit>("{}"), BiteScanFit{});
  EXPECT_EQ(*from_text<ToothDeviation>("{}"), ToothDeviation{});
  EXPECT_EQ(*from_text<AlignerEnd>("[]"), AlignerEnd{});
  EXPECT_EQ(*from_text<ComponentEdits>("[]"), ComponentEdits{});
}

// Covers input that differs from what the writer produces but still reads: arrays by position,
// fields left out, integers for doubles, nulls and unknown keys.
TEST(Records, ReadsShortFormsAndDefaults) {
  // The one element fills the first field, occlusal, and is itself an object with one key. The
  // fields after the end of the array, here ramps, take their defaults.
  auto bite = from_text<AlignerBite>(R"([{"mode":"manual"}])");
  ASSERT_TRUE(bite);
  EXPECT_EQ(bite->occlusal.mode, OcclusalMode::Manual);
  EXPECT_EQ(bite->ramps, RampSettings{});
  EXPECT_EQ(from_text<OcclusalSettings>(R"(["same"])")->mode, OcclusalMode::Same);
  // An integer is accepted where a double is stored. The reverse fails: ReadErrors refuses 2.0 for
  // an integer field.
  EXPECT_EQ(from_text<OcclusalSettings>(R"({"hinge_posterior_mm":80})")->hinge_posterior_mm, 80.0);

  // Only method is required, so an array of one element is enough. An empty array is refused in
  // ReadErrors.
  auto rep = from_text<BiteReport>(R"(["three_points"])");
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->method, BiteMethod::ThreePoints);
  EXPECT_FALSE(rep->registration);
  // Reading does not derive the verdict from the reasons.
  EXPECT_EQ(from_text<BiteRegistration>(R"({"reasons":["front_only"]})")->verdict, BiteVerdict::Good);
  // The teeth of a fit are keyed by plain numbers, so 19 reads although it is no FDI tooth.
  // Records keyed by real teeth refuse it, as ReadErrors shows for a visit.
  EXPECT_EQ(from_text<BiteFit>(R"({"teeth":{"19":1.5}})")->teeth.at(19), 1.5);

  // Two of the six values are given: the first goes to mesial_mm, the second to buccal_mm, and the
  // rest stay at their defaults.
  EXPECT_EQ(from_text<ToothDeviation>("[0.5,-0.2]")->buccal_mm, -0.2);
  // Fields that are present are read before absent ones are looked for, so this message also shows
  // that the pair with the integer 2 was accepted.
  EXPECT_EQ(from_text<Visit>(R"({"thresholds":[0.5,2]})").error().message(), "missing field `number`");
  auto v = *qv_json::parse(kVisit);
  // An optional field may be absent on reading, but it is written back as an explicit null. A
  // visit therefore does not keep the difference between absent and null.
  v.erase("scan");
  auto visit = qv_json::read<Visit>(v);
  ASSERT_TRUE(visit);
  EXPECT_FALSE(visit->scan);
  EXPECT_NE(to_text(*visit)->find(R"("scan":null)"), std::string::npos);
  auto t = *qv_json::parse(kTracking);
  t.erase("efficacy_pct");
  EXPECT_FALSE(qv_json::read<ToothTracking>(t)->efficacy_pct);

  // The fourth field, closed_by, is the only one that may be left out. It falls back to import in
  // the array form and, below, in the object form.
  auto sb = from_text<ScanBase>("[3,1,false]");
  ASSERT_TRUE(sb);
  EXPECT_EQ(sb->closed_by, ClosedBy::Import);
  EXPECT_EQ(*to_text(*from_text<ScanBase>(R"({"vertices":3,"faces":1,"flipped":false})")),
            R"({"vertices":3,"faces":1,"flipped":false,"closed_by":"import"})");

  // Blob texts read in either case and are written in lower case.
  std::string upper_hex(64, 'A');
  // Besides the letter case this covers the number form: the integer 2 is written back as 2.0.
  auto tsc = from_text<ToothScale>(R"([2, ")" + upper_hex + R"("])");
  ASSERT_TRUE(tsc);
  EXPECT_EQ(*to_text(*tsc), R"({"factor":2.0,"crown":")" + HA + R"("})");

  // An enum value may also be an object with the variant as its one key and null as the value. A
  // null job reads as no job.
  auto pr = from_text<PrintRecord>(R"({"status":{"printed":null},"at":5,"by":"user","job":null})");
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->status, PrintStatus::Printed);
  EXPECT_FALSE(pr->job);
  // Three elements are the fewest a print record takes, as job and reason may be left out.
  // ReadErrors refuses two.
  EXPECT_EQ(from_text<PrintRecord>(R"(["printed",0,"user"])")->by, MarkSource::User);

  // The six elements are arch, kind, fdi, computed, proposed and options, the last required one.
  // Everything after them falls back: status to pending and detail to null.
  auto rv = from_text<ReviewRecord>(R"(["upper","complexity",null,"easy","easy",[]])");
  ASSERT_TRUE(rv);
  EXPECT_EQ(rv->status, ReviewStatus::Pending);
  EXPECT_TRUE(rv->detail.is_null());
  // The unknown key x is ignored, and null counts as absent for note and decided_at. Both are then
  // left out on writing, unlike the scan of a visit, which is written as null.
  auto rn = from_text<ReviewRecord>(R"({"arch":"upper","kind":"complexity","computed":"a","proposed":"a",)"
                                    R"("options":[],"note":null,"decided_at":null,"status":{"accepted":null},"x":1})");
  ASSERT_TRUE(rn);
  EXPECT_EQ(rn->status, ReviewStatus::Accepted);
  EXPECT_EQ(to_text(*rn)->find("note"), std::string::npos);
  EXPECT_EQ(to_text(*rn)->find("decided_at"), std::string::npos);

  // A one-digit aligner number reads as the same aligner and writes with two.
  auto pm = from_text<PrintMap>(R"({"SUP-3":{"status":"sent","at":0,"by":"app"}})");
  ASSERT_TRUE(pm);
  EXPECT_EQ(*to_text(*pm), R"({"SUP-03":{"status":"sent","at":0,"by":"app"}})");
  EXPECT_EQ(from_text<AlignerView>(R"({"shown":true})")->shown, true);
}

// The whole message is compared, so each row also fixes which fault is reported when the input has
// more than one.
TEST(Records, ReadErrors) {
  // Cuts top-level keys from a valid text, so that the missing field is the only fault. Erasing
  // two keys shows which of them is named.
  auto without = [](const std::string& text, std::initializer_list<const char*> keys) {
    auto v = *qv_json::parse(text);
    for (const char* k : keys) v.erase(k);
    return qv_json::dump(v);
  };
  struct Case {
    std::string (*read)(std::string_view);
    std::string text;
    std::string error;
  };
  // Missing fields are named in field order: arch before seconds, number before date. A bad value
  // that is present wins over a missing field, as with thresholds in a visit that has no number. A
  // short array names the struct and its size, a long one asks for fewer elements. The limits are
  // tested just outside or well past the type: 4294967296 is one more than u32 holds, and 70000 is
  // over the 65535 of u16. The key "036" is no number because of its leading zero.
  const Case cases[] = {
      {read_error<Ramp>, "{}", "missing field `fdi`"},
      {read_error<Ramp>, R"({"fdi":19,"pose":)" + kPose + R"(,"size_mm":[1,1,1],"kind":"auto"})",
       "invalid FDI tooth number: 19"},
      {read_error<Ramp>, R"({"fdi":11,"pose":)" + kPose + R"(,"size_mm":[1,1,1]})", "missing field `kind`"},
      {read_error<Ramp>, R"({"fdi":11,"pose":)" + kPose + R"(,"size_mm":[1,1],"kind":"auto"})",
       "invalid length 2, expected an array of length 3"},
      {read_error<Ramp>, R"([11,)" + kPose + R"(,[1,1,1]])", "invalid length 3, expected struct Ramp with 4 elements"},
      {read_error<AlignerBite>, "[{},{},{}]", "invalid length 3, expected fewer elements in array"},
      {read_error<AlignerBite>, "5", "invalid type: integer `5`, expected struct AlignerBite"},
      {read_error<OcclusalSettings>, R"({"closing":"Hinge"})", "unknown variant `Hinge`, expected `hinge` or `vertical`"},
      {read_error<OcclusalSettings>, R"({"mode":"thin"})", "unknown variant `thin`, expected one of `auto`, `manual`, `same`"},
      {read_error<OcclusalSettings>, R"({"equilibrate_teeth_per_side":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {read_error<OcclusalSettings>, R"({"equilibrate_teeth_per_side":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {read_error<OcclusalSettings>, R"({"equilibrate_teeth_per_side":-1})", "invalid value: integer `-1`, expected u32"},
      {read_error<AlignerView>, R"({"shown":true,"shown":false})", "duplicate field `shown`"},
      {read_error<AlignerView>, "[false,[],1]", "invalid length 3, expected fewer elements in array"},
      {read_error<AlignerBase>, without(kBase, {"seconds"}), "missing field `seconds`"},
      {read_error<AlignerBase>, without(kBase, {"arch", "seconds"}), "missing field `arch`"},
      {read_error<AlignerBase>, R"(["upper",1,")" + HA + R"(",false,0.1,0.1,"k"])",
       "invalid length 7, expected struct AlignerBase with 8 elements"},
      {read_error<AlignerBase>, R"(["upper",1,"xyz",false,0.1,0.1,"k",1])", "invalid blob reference: \"xyz\""},
      {read_error<AlignerBase>, R"(["jaw",1,")" + HA + R"(",false,0.1,0.1,"k",1])",
       "unknown variant `jaw`, expected one of `upper`, `lower`, `bite`"},
      {read_error<BiteReport>, "[]", "invalid length 0, expected struct BiteReport with 3 elements"},
      {read_error<BiteReport>, R"({"correction_mm":1})", "missing field `method`"},
      {read_error<BiteReport>, R"({"method":"icp"})",
       "unknown variant `icp`, expected one of `registration`, `three_points`, `virtual`"},
      {read_error<BiteRegistration>, R"({"verdict":"bad"})", "unknown variant `bad`, expected `good` or `to_review`"},
      {read_error<BiteRegistration>, R"({"contact_points":-1})", "invalid value: integer `-1`, expected u64"},
      {read_error<BiteFit>, R"({"teeth":{"036":1}})", "invalid type: string \"036\", expected u16"},
      {read_error<BiteFit>, R"({"teeth":{"-1":1}})", "invalid value: integer `-1`, expected u16"},
      {read_error<BiteFit>, R"({"teeth":{"x":1}})", "invalid type: string \"x\", expected u16"},
      {read_error<BiteFit>, R"({"teeth":{"70000":1}})", "invalid value: integer `70000`, expected u16"},
      {read_error<BiteFit>, R"({"teeth":[]})", "invalid type: sequence, expected a map"},
      {read_error<BiteScanFit>, R"({"side":3})", "invalid type: integer `3`, expected a string"},
      {read_error<Visit>, without(kVisit, {"segmented"}), "missing field `segmented`"},
      {read_error<Visit>, without(kVisit, {"number", "date"}), "missing field `number`"},
      {read_error<Visit>, "[1]", "invalid length 1, expected struct Visit with 14 elements"},
      {read_error<Visit>, R"({"thresholds":[0.5]})", "invalid length 1, expected an array of length 2"},
      {read_error<Visit>, R"({"thresholds":[0.5,2,1]})", "invalid length 3, expected fewer elements in array"},
      {read_error<Visit>, R"({"teeth":{"19":{}}})", "invalid FDI tooth number: 19"},
      {read_error<Visit>, R"({"teeth":{"36.0":{}}})", "invalid type: string \"36.0\", expected u8"},
      {read_error<Visit>, R"({"untracked":[11,99]})", "invalid FDI tooth number: 99"},
      {read_error<Visit>, R"({"decision":"Refinement"})", "unknown variant `Refinement`, expected `on_track` or `refinement`"},
      {read_error<Visit>, R"({"scan":"00"})", "invalid blob reference: \"00\""},
      {read_error<ToothTracking>, without(kTracking, {"deviation"}), "missing field `deviation`"},
      {read_error<ToothTracking>, without(kTracking, {"scan_points"}), "missing field `scan_points`"},
      {read_error<ToothTracking>, "[true,1,1,null,1,1,1,{}]",
       "invalid length 8, expected struct ToothTracking with 9 elements"},
      {read_error<ToothDeviation>, "[1,2,3,4,5,6,7]", "invalid length 7, expected fewer elements in array"},
      {read_error<ToothDeviation>, "null", "invalid type: null, expected struct ToothDeviation"},
      {read_error<PrintRecord>, R"({"status":"done","at":0,"by":"app"})",
       "unknown variant `done`, expected one of `queued`, `sent`, `printed`, `failed`, `reprint`"},
      {read_error<PrintRecord>, R"({"status":"Printed","at":0,"by":"app"})",
       "unknown variant `Printed`, expected one of `queued`, `sent`, `printed`, `failed`, `reprint`"},
      {read_error<PrintRecord>, R"({"status":"sent","by":"app"})", "missing field `at`"},
      {read_error<PrintRecord>, R"({"status":"sent","at":-1,"by":"app"})", "invalid value: integer `-1`, expected u64"},
      {read_error<PrintRecord>, R"(["sent",0])", "invalid length 2, expected struct PrintRecord with 5 elements"},
      {read_error<PrintRecord>, R"(["sent",0,"app",null,null,1])", "invalid length 6, expected fewer elements in array"},
      {read_error<PrintRecord>, R"({"status":"sent","at":0,"by":"robot"})",
       "unknown variant `robot`, expected one of `user`, `printer`, `app`"},
      {read_error<PrintMap>, R"({"sup-03":{}})", "sup-03 is not an aligner id (like SUP-03 or INF-12-P)"},
      {read_error<PrintMap>, R"({"SUP-00":{}})", "SUP-00 is not an aligner id (like SUP-03 or INF-12-P)"},
      {read_error<PrintMap>, R"({"UPP-03":{}})", "UPP-03 is not an aligner id (like SUP-03 or INF-12-P)"},
      {read_error<PrintMap>, "[]", "invalid type: sequence, expected a map"},
      // Two texts naming one aligner: refused rather than one record lost.
      {read_error<PrintMap>, R"({"SUP-3":{"status":"sent","at":0,"by":"app"},"SUP-03":{"status":"sent","at":1,"by":"app"}})",
       "duplicate key \"SUP-3\""},
      {read_error<AlignerEnd>, R"({"right":19})", "invalid FDI tooth number: 19"},
      {read_error<AlignerEnd>, R"({"right":"17"})", "invalid type: string \"17\", expected u8"},
      {read_error<AlignerEnd>, "[16,26,null]", "invalid length 3, expected fewer elements in array"},
      {read_error<AlignerEnd>, "true", "invalid type: boolean `true`, expected struct AlignerEnd"},
      {read_error<AlignerEndSuggestion>, R"({"side":"Right","last":14,"missing":15})",
       "unknown variant `Right`, expected `right` or `left`"},
      {read_error<ReviewRecord>, R"({"arch":"upper","kind":"complexity","computed":"a","options":[]})",
       "missing field `proposed`"},
      {read_error<ReviewRecord>, R"(["upper","complexity",null,"a","a"])",
       "invalid length 5, expected struct ReviewRecord with 12 elements"},
      {read_error<ReviewRecord>, R"({"arch":"upper","kind":"complexity","computed":"a","proposed":"a","options":[],"status":"Pending"})",
       "unknown variant `Pending`, expected one of `pending`, `accepted`, `rejected`, `modified`"},
      {read_error<ReviewRecord>, R"({"arch":"upper","kind":"complexity","computed":"a","proposed":"a","options":[],"decided_at":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {read_error<ReviewRecord>, R"({"arch":"upper","kind":"complexity","computed":"a","proposed":"a","options":[],"decided_at":-3})",
       "invalid value: integer `-3`, expected u64"},
      {read_error<ReviewRecord>, R"({"arch":"upper","kind":"difficulty","computed":"a","proposed":"a","options":[]})",
       "unknown variant `difficulty`, expected one of `complexity`, `staging_pattern`, `aligner_suitability`, "
       "`movement_risk`, `attachment`, `segmentation`, `tooth_type`"},
      {read_error<ReviewRecord>, "7", "invalid type: integer `7`, expected struct ReviewRecord"},
      {read_error<ScanBase>, "[1,2]", "invalid length 2, expected struct ScanBase with 4 elements"},
      {read_error<ScanBase>, R"([1,2,true,"import",5])", "invalid length 5, expected fewer elements in array"},
      {read_error<ScanBase>, R"({"vertices":1,"faces":2})", "missing field `flipped`"},
      {read_error<ScanBase>, R"({"vertices":1,"faces":2,"flipped":true,"closed_by":"tooth-marks"})",
       "unknown variant `tooth-marks`, expected one of `import`, `hand`, `tooth_marks`"},
      {read_error<ScanBase>, R"({"vertices":4294967296,"faces":2,"flipped":true})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<ToothScale>, "[1.0]", "invalid length 1, expected struct ToothScale with 2 elements"},
      {read_error<ToothScale>, R"({"factor":1.0})", "missing field `crown`"},
      {read_error<ComponentEdits>, R"({"tooth_scales":{"x":{}}})", "invalid type: string \"x\", expected u8"},
      {read_error<ComponentEdits>, R"({"tooth_scales":{"19":{}}})", "invalid FDI tooth number: 19"},
      {read_error<ComponentEdits>, R"({"scan_moves":{"a":{"t":[0,0,0]}}})", "missing field `q`"},
  };
  // The input is printed on a mismatch, as many rows share a message and the expected text alone
  // would not tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

// Bad values are mostly planted from the last field towards the first and left in place. Each new
// path therefore proves that the search follows the writer's order and stops at the first hit.
TEST(Records, NonFinitePaths) {
  Visit v = *from_text<Visit>(kVisit);
  // The sample already has a finite speed for tooth 31, which must be passed over.
  v.speed[tooth(21)] = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(v), "speed[21]");
  // The sample has one tracked tooth, 31, so begin() is that tooth. The NaN in speed is still
  // there but comes later, because speed is written after teeth.
  v.teeth.begin()->second.deviation.tip_deg = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(v), "teeth[31].deviation.tip_deg");
  v.thresholds[1] = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(v), "thresholds[1]");

  ReviewRecord r = *from_text<ReviewRecord>(kReview);
  EXPECT_FALSE(qv_json::find_non_finite(r));
  // The search goes into free JSON too. Text keys are quoted in the path, while tooth numbers and
  // list positions are not.
  r.detail["flags"] = qv_json::Value::array({1.0, kNaN});
  EXPECT_EQ(qv_json::find_non_finite(r), "detail[\"flags\"][1]");

  // The same base is listed twice and only the second is spoiled, so the index in the path must be
  // 1. Of its two bad values tolerance_mm is written before seconds.
  AlignerView view = *from_text<AlignerView>(R"({"bases":[)" + kBase + "," + kBase + "]}");
  view.bases[1].tolerance_mm = kNaN;
  view.bases[1].seconds = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(view), "bases[1].tolerance_mm");

  AlignerBite bite;
  bite.ramps.ramps.push_back(Ramp{tooth(11), {}, {1, kNaN, 1}, RampKind::Auto});
  EXPECT_EQ(qv_json::find_non_finite(bite), "ramps.ramps[0].size_mm[1]");
  // The occlusal settings are written before the ramps, so this NaN takes the place of the one in
  // the ramp size.
  bite.occlusal.equilibrate_max_mm = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(bite), "occlusal.equilibrate_max_mm");

  // The correction is NaN from the start, yet the tooth value is named, because the registration
  // is written before correction_mm.
  BiteReport rep{BiteMethod::Registration, BiteRegistration{}, kNaN};
  rep.registration->scans.push_back({});
  rep.registration->scans[0].upper.teeth[36] = kNaN;
  EXPECT_EQ(qv_json::find_non_finite(rep), "registration.scans[0].upper.teeth[36]");

  ComponentEdits e;
  e.tooth_scales[tooth(16)] = {kNaN, blob(HA)};
  EXPECT_EQ(qv_json::find_non_finite(e), "tooth_scales[16].factor");
  // A move with a NaN in it is stored, not taken for an identity and dropped, so the check can
  // still find it. Scan moves are written before tooth scales and so come first.
  e.set_scan_move("s1", qv_case::Pose{{kNaN, 0, 0}, {0, 0, 0, 1}});
  EXPECT_EQ(qv_json::find_non_finite(e), "scan_moves[\"s1\"].t[0]");
}

// Covers the largest fit error over all scans and what a later correction of the bite does to the
// stored report.
TEST(Records, BiteReportOperations) {
  BiteRegistration reg;
  // With no scans the maximum is 0, not an error or a NaN.
  EXPECT_EQ(reg.max_rms_mm(), 0.0);
  reg.scans.resize(2);
  reg.scans[0].lower.rms_mm = 0.08;
  reg.scans[0].upper.rms_mm = 0.12;
  EXPECT_EQ(reg.max_rms_mm(), 0.12);
  // A NaN is passed over instead of spreading. With one jaw bad the other still counts, giving
  // 0.2. Once both jaws of the scan are bad, the maximum falls back to the 0.12 of the first scan.
  reg.scans[1].upper.rms_mm = kNaN;
  reg.scans[1].lower.rms_mm = 0.2;
  EXPECT_EQ(reg.max_rms_mm(), 0.2);
  reg.scans[1].lower.rms_mm = kNaN;
  EXPECT_EQ(reg.max_rms_mm(), 0.12);

  BiteReport r{BiteMethod::Registration, BiteRegistration{}, 0.0};
  r.registration->penetration_mm = 0.3;
  r.registration->verdict = BiteVerdict::ToReview;
  // Only the exact reason "interpenetration" is to go. The capitalised and the longer one are near
  // misses that must stay.
  r.registration->reasons = {"front_only", "interpenetration", "Interpenetration", "interpenetration_x"};
  // The correction is rounded to three decimals, 0.1234 to 0.123. The old penetration of 0.3 moves
  // to registered_penetration_mm, and the new values take its place and that of the contact count.
  r.apply_correction(0.1234, 0.01, 7);
  EXPECT_EQ(r.correction_mm, 0.123);
  EXPECT_EQ(r.registration->registered_penetration_mm, 0.3);
  EXPECT_EQ(r.registration->penetration_mm, 0.01);
  EXPECT_EQ(r.registration->contact_points, 7u);
  EXPECT_EQ(r.registration->reasons, (std::vector<std::string>{"front_only", "Interpenetration", "interpenetration_x"}));
  // Other reasons are left, so the verdict is not lifted.
  EXPECT_EQ(r.registration->verdict, BiteVerdict::ToReview);
  // Corrections add up, 0.123 + 0.2 = 0.323. The registered penetration keeps the 0.3 from before
  // the first correction and is not overwritten with the 0.01 that the first one set.
  r.apply_correction(0.2, 0.0, 9);
  EXPECT_EQ(r.correction_mm, 0.323);
  EXPECT_EQ(r.registration->registered_penetration_mm, 0.3);

  BiteReport only{BiteMethod::Registration, BiteRegistration{}, 0.0};
  only.registration->verdict = BiteVerdict::ToReview;
  only.registration->reasons = {"interpenetration"};
  // Removing the only reason empties the list, and that turns the verdict back to good.
  only.apply_correction(0.1, 0.0, 3);
  EXPECT_EQ(only.registration->verdict, BiteVerdict::Good);

  BiteReport virt{BiteMethod::Virtual, std::nullopt, 0.5};
  // Without a registration there is nothing to update but the sum, 0.5 + 0.25 = 0.75. The
  // penetration and contact count passed in are not kept.
  virt.apply_correction(0.25, 0.1, 4);
  EXPECT_EQ(virt, (BiteReport{BiteMethod::Virtual, std::nullopt, 0.75}));
}

TEST(Records, VisitLaggingAndReviewKeys) {
  Visit v;
  ToothTracking on, off;
  on.on_track = true;
  // Listed out of order on purpose: the map sorts by tooth, so the lagging teeth come out as 21,
  // 31 and the tooth on track is left out.
  v.teeth = {{tooth(31), off}, {tooth(11), on}, {tooth(21), off}};
  EXPECT_EQ(v.lagging(), (std::vector<Fdi>{tooth(21), tooth(31)}));
  v.teeth = {{tooth(11), on}};
  // A tooth that was not tracked does not count as lagging, even when it has a speed.
  v.untracked = {tooth(12)};
  v.speed[tooth(12)] = 0.75;
  EXPECT_TRUE(v.lagging().empty());

  ReviewRecord r;
  r.arch = ScanRole::Lower;
  r.kind = ReviewKind::Attachment;
  r.fdi = tooth(33);
  // The key joins arch, kind and tooth number. A review with no tooth ends in the word arch
  // instead, so a whole-arch record still has a key.
  EXPECT_EQ(r.key(), "lower:attachment:33");
  r.fdi.reset();
  r.arch = ScanRole::Bite;
  r.kind = ReviewKind::Complexity;
  EXPECT_EQ(r.key(), "bite:complexity:arch");
  EXPECT_EQ(review_kind_from_id("staging_pattern"), ReviewKind::StagingPattern);
  // The lookup is exact in case. The word arch appears in keys but is no kind.
  for (const char* id : {"Staging_pattern", "", "arch"}) EXPECT_FALSE(review_kind_from_id(id)) << id;
}

TEST(Records, AlignerViewLookups) {
  // Sets only the fields that the lookups compare; the others keep their defaults.
  auto base = [](ScanRole arch, uint32_t stage, bool exact, std::string key) {
    AlignerBase b;
    b.arch = arch;
    b.stage = stage;
    b.exact = exact;
    b.key = std::move(key);
    return b;
  };
  AlignerView v;
  EXPECT_TRUE(v.current(ScanRole::Upper, "k").empty());
  // With no base to choose from, nearest gives null, so callers must check before they follow the
  // pointer.
  EXPECT_EQ(v.nearest(ScanRole::Upper, "k", 3), nullptr);
  // Two entries must not match: the lower one and the one whose key is a capital K. The other four
  // are the upper bases with key k, stored out of stage order.
  v.bases = {base(ScanRole::Upper, 6, false, "k"), base(ScanRole::Upper, 3, false, "k"),
             base(ScanRole::Lower, 4, true, "k"),  base(ScanRole::Upper, 4, true, "K"),
             base(ScanRole::Upper, 2, false, "k"), base(ScanRole::Upper, 3, true, "k")};
  // The result is sorted by stage and holds pointers into v.bases. They are valid only until that
  // vector changes, so cur is not used after the erase below.
  auto cur = v.current(ScanRole::Upper, "k");
  ASSERT_EQ(cur.size(), 4u);
  EXPECT_EQ(cur[0], &v.bases[4]);
  EXPECT_EQ(cur[1], &v.bases[5]);  // the exact one first within stage 3
  EXPECT_EQ(cur[2], &v.bases[1]);
  EXPECT_EQ(cur[3], &v.bases[0]);
  // Two bases have exactly the stage asked for, and the exact one is preferred.
  EXPECT_EQ(v.nearest(ScanRole::Upper, "k", 3), &v.bases[5]);
  v.bases.erase(v.bases.begin() + 1);  // stages 6, 2 and the exact 3 remain
  // Takes away the exact stage 3 as well. For the upper arch with key k only stages 2 and 6 are
  // left for the cases below.
  v.bases.pop_back();
  struct Case {
    uint32_t asked, got;
  };
  // Stage 4 is two away from both 2 and 6, and the tie goes to the lower one. Stage 5 is nearer to
  // 6. Stages 9 and 0 lie outside the stored range and get the nearest end.
  for (const Case c : {Case{4, 2}, Case{5, 6}, Case{9, 6}, Case{0, 2}})
    EXPECT_EQ(v.nearest(ScanRole::Upper, "k", c.asked)->stage, c.got) << c.asked;
}

// The key must change with whatever changes the view, and settings that do not belong in it must
// be taken out first.
TEST(Records, ViewKey) {
  qv_case::Case c;
  // The key is the blob id of a text that holds the settings text and then the list of scans. With
  // no scans that text is exactly this one.
  const std::string empty = "[{},[]]";
  EXPECT_EQ(view_key("{}", c.scans),
            BlobRef::of_bytes(std::span(reinterpret_cast<const uint8_t*>(empty.data()), empty.size())).to_hex());
  qv_case::Scan s;
  s.role = ScanRole::Upper;
  s.mesh = blob(HA);
  c.scans.push_back(s);
  const std::string k1 = view_key("{}", c.scans);
  EXPECT_EQ(k1.size(), 64u);
  EXPECT_EQ(k1.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The mesh is the same, but moving the scan must still give a new key.
  c.scans[0].import_xform.t[0] = 1.0;
  EXPECT_NE(view_key("{}", c.scans), k1);
  EXPECT_NE(view_key(R"({"a":1})", c.scans), view_key("{}", c.scans));

  // One arch is not enough for this to hold. It becomes true once a lower scan stands beside the
  // upper one.
  EXPECT_FALSE(view_key_keeps_bite(c));
  s.role = ScanRole::Lower;
  c.scans.push_back(s);
  EXPECT_TRUE(view_key_keeps_bite(c));

  Settings st;
  st.staging.step_linear_mm = 0.3;
  st.start_date = "2026-01-01";
  st.wear_hours = 20;
  st.shell_thickness_mm = 0.8;
  st.stamp.code = "X";
  // The staging group goes back to its defaults, the start date is removed, and wear hours and
  // interval become zero. Shell thickness and stamp stay, so changing them still changes the key.
  const Settings r = view_key_settings(st);
  EXPECT_EQ(r.staging, StagingSettings{});
  EXPECT_FALSE(r.start_date);
  EXPECT_EQ(r.wear_hours, 0.0);
  EXPECT_EQ(r.interval_days, 0u);
  EXPECT_EQ(r.shell_thickness_mm, 0.8);
  EXPECT_EQ(r.stamp.code, "X");
}

TEST(Records, PrintKeys) {
  struct Case {
    const char* text;
    std::optional<PrintKey> key;
  };
  // Leading zeros do not matter, so three texts name aligner 3. Numbers run from 1 to 4294967295,
  // the largest 32-bit value: zero and one more than that are refused, as are signs, spaces,
  // lower-case prefixes and a P without its hyphen.
  const Case cases[] = {
      {"SUP-03", PrintKey{ScanRole::Upper, 3, false}},
      {"SUP-3", PrintKey{ScanRole::Upper, 3, false}},
      {"SUP-003", PrintKey{ScanRole::Upper, 3, false}},
      {"INF-7-P", PrintKey{ScanRole::Lower, 7, true}},
      {"SUP-4294967295", PrintKey{ScanRole::Upper, 4294967295u, false}},
      {"SUP-0", std::nullopt},
      {"SUP-00", std::nullopt},
      {"SUP-", std::nullopt},
      {"SUP", std::nullopt},
      {"sup-03", std::nullopt},
      {"SUP-3P", std::nullopt},
      {"SUP- 3", std::nullopt},
      {"SUP-+3", std::nullopt},
      {"SUP--P", std::nullopt},
      {"SUP-4294967296", std::nullopt},
      {"SUP-99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"XYZ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto k = PrintKey::from_str(c.text);
    // Stops the test here on a mismatch, because the lines below follow one of the two optionals
    // and would read an empty one.
    ASSERT_EQ(k.has_value(), c.key.has_value()) << c.text;
    if (k) {
      EXPECT_EQ(*k, *c.key) << c.text;
    } else {
      EXPECT_EQ(k.error().message(), std::string(c.text) + " is not an aligner id (like SUP-03 or INF-12-P)");
    }
  }
  // Numbers are padded to two digits and longer ones are not cut, so a text such as SUP-3 comes
  // back as SUP-03.
  EXPECT_EQ((PrintKey{ScanRole::Upper, 3, false}).to_string(), "SUP-03");
  EXPECT_EQ((PrintKey{ScanRole::Lower, 12, true}).to_string(), "INF-12-P");
  EXPECT_EQ((PrintKey{ScanRole::Upper, 123, false}).to_string(), "SUP-123");
  // Map order: upper before lower, by number, active before passive.
  PrintMap m;
  // Inserted out of order, so the order that comes out is the work of the key comparison alone.
  for (const char* t : {"INF-01", "SUP-10", "SUP-02-P", "SUP-02", "INF-12-P"}) m[*PrintKey::from_str(t)] = {};
  std::vector<std::string> order;
  for (const auto& [k, r] : m) order.push_back(k.to_string());
  EXPECT_EQ(order, (std::vector<std::string>{"SUP-02", "SUP-02-P", "SUP-10", "INF-01", "INF-12-P"}));
}

TEST(Records, PrintTransitions) {
  // Allowed current statuses per new status and source, as the rules table
  // states them: "-" is an aligner never marked.
  const char* froms[] = {"-", "queued", "sent", "printed", "failed", "reprint"};
  struct Row {
    PrintStatus to;
    const char* user;
    const char* printer;
    const char* app;
  };
  const Row rows[] = {
      {PrintStatus::Queued, "- failed reprint", "- failed reprint", "- failed reprint"},
      {PrintStatus::Sent, "- queued sent failed reprint", "- queued sent failed reprint", "- queued sent failed reprint"},
      {PrintStatus::Printed, "- queued sent failed reprint", "sent", ""},
      {PrintStatus::Failed, "queued sent", "queued sent", "queued sent"},
      {PrintStatus::Reprint, "printed failed", "", ""},
  };
  // Turns "-" into no status. Only the words in froms pass through here; the words in the rows are
  // merely searched as text.
  auto status_of = [](std::string_view s) -> std::optional<PrintStatus> {
    if (s == "-") return std::nullopt;
    return qv_json::enum_from_text<PrintStatus>(s).value();
  };
  // Five new statuses, three sources and six current statuses make 90 combinations. What a row
  // does not list must be refused, so gaps in the table are checked too.
  for (const auto& row : rows) {
    const std::pair<MarkSource, std::string> by[] = {
        {MarkSource::User, row.user}, {MarkSource::Printer, row.printer}, {MarkSource::App, row.app}};
    for (const auto& [src, allowed] : by)
      for (const char* from : froms) {
        // The spaces on both sides make the search match whole words. An empty list becomes two
        // spaces and matches nothing, so that source may never set the status.
        const std::string words = " " + allowed + " ";
        const bool expect = words.find(" " + std::string(from) + " ") != std::string::npos;
        EXPECT_EQ(transition_allowed(status_of(from), row.to, src), expect)
            << "from " << from << " to " << json_text(row.to) << " by " << json_text(src);
      }
  }
}

// Marking changes all the aligners asked for or none of them, and a refusal says which aligner
// stood in the way.
TEST(Records, MarkPrints) {
  const PrintKey s1{ScanRole::Upper, 1, false}, s2{ScanRole::Upper, 2, false};
  PrintMap m;
  // The reason is only blanks and must be stored as no reason.
  PrintMark q{PrintStatus::Queued, 100, MarkSource::App, std::string("plate_01.goo"), std::string("  ")};
  const PrintKey one[] = {s1};
  ASSERT_TRUE(mark_prints(m, one, q));
  EXPECT_EQ(m.at(s1), (PrintRecord{PrintStatus::Queued, 100, MarkSource::App, std::string("plate_01.goo"), std::nullopt}));
  const PrintMap before = m;
  // Queued again from queued is not an allowed change. The error carries the aligner, its current
  // status and the one asked for, and the map stays as it was.
  auto again = mark_prints(m, one, q);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (PrintRefused{s1, PrintStatus::Queued, PrintStatus::Queued}));
  EXPECT_EQ(m, before);

  // All or none: the second aligner refuses, so the first is not marked.
  m[s1] = {PrintStatus::Sent, 5, MarkSource::App, std::string("job"), std::nullopt};
  const PrintMap sent = m;
  const PrintKey both[] = {s1, s2};
  // From sent to failed is allowed for the first aligner. The second was never marked and cannot
  // fail, so its error has no current status.
  auto r = mark_prints(m, both, {PrintStatus::Failed, 200, MarkSource::User, std::nullopt, std::string("broken")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, s2);
  EXPECT_FALSE(r.error().current);
  EXPECT_EQ(m, sent);

  // A new mark replaces the whole record, its job included; blanks drop.
  ASSERT_TRUE(mark_prints(m, one, {PrintStatus::Sent, 300, MarkSource::Printer, std::nullopt, std::string("")}));
  EXPECT_EQ(m.at(s1), (PrintRecord{PrintStatus::Sent, 300, MarkSource::Printer, std::nullopt, std::nullopt}));
  EXPECT_EQ(print_status(m, s1), PrintStatus::Sent);
  EXPECT_FALSE(print_status(m, s2));
  // An empty list of aligners has nothing to refuse and succeeds.
  EXPECT_TRUE(mark_prints(m, {}, q));
}

TEST(Records, AlignerEnds) {
  auto set = [](std::initializer_list<int> ns) {
    ToothSet s;
    for (int n : ns) s.insert(tooth(n));
    return s;
  };
  // The first set is used when it is given, even if the second has more teeth. Only when it is
  // empty, as in the next check, does the second set count, less the teeth of the third.
  EXPECT_EQ(arch_teeth(ScanRole::Upper, set({11, 12, 21}), set({11, 12, 13, 14, 15, 16, 17}), {}), set({11, 12, 21}));
  EXPECT_EQ(arch_teeth(ScanRole::Upper, {}, set({11, 12, 13}), set({12})), set({11, 13}));
  // Teeth of the other arch are dropped, so 16 does not get into a lower result. The bite role
  // gets no teeth at all.
  EXPECT_EQ(arch_teeth(ScanRole::Lower, set({16, 46}), {}, {}), set({46}));
  EXPECT_TRUE(arch_teeth(ScanRole::Bite, set({16, 46}), set({11}), {}).empty());

  // A full upper arch up to the second molars, 14 teeth. Ending the right side at 16 leaves out
  // 17, so 13 remain; the 16 itself is still covered.
  const ToothSet upper = set({11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27});
  const AlignerEnd r16{tooth(16), std::nullopt};
  EXPECT_EQ(out_of_aligner(upper, r16), std::vector<Fdi>{tooth(17)});
  EXPECT_EQ(aligner_teeth(upper, r16).size(), 13u);
  EXPECT_TRUE(out_of_aligner(upper, {}).empty());

  struct Case {
    ScanRole arch;
    ToothSet teeth;
    AlignerEnd end;
    std::vector<AlignerEndSuggestion> want;
  };
  // A suggestion names the last tooth before a gap and the first missing one: with 14 absent and
  // 15 present that is 13 and 14, and a wider gap at 45 and 46 names 45. An end already set at
  // that tooth silences it. A side whose front teeth are all absent gives none. The gaps at 12 and
  // 22 are passed over, and the ones at 14 and 24 are reported instead. Each side is judged by
  // itself.
  const Case cases[] = {
      {ScanRole::Upper, set({11, 12, 13, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27}), {}, {{Side::Right, tooth(13), tooth(14)}}},
      {ScanRole::Upper, set({11, 12, 13, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27}), {tooth(13), std::nullopt}, {}},
      {ScanRole::Upper, set({11, 12, 13, 14, 15, 17}), {}, {{Side::Right, tooth(15), tooth(16)}}},
      {ScanRole::Upper, set({11, 12, 13, 14, 15, 16, 18}), {}, {{Side::Right, tooth(16), tooth(17)}}},
      {ScanRole::Lower, set({41, 42, 43, 44, 47}), {}, {{Side::Right, tooth(44), tooth(45)}}},
      {ScanRole::Upper, set({15, 16, 17}), {}, {}},
      {ScanRole::Upper, set({11, 13, 15, 21, 23, 26}), {},
       {{Side::Right, tooth(13), tooth(14)}, {Side::Left, tooth(23), tooth(24)}}},
      {ScanRole::Bite, set({11, 13, 15}), {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(aligner_end_suggestions(c.arch, c.teeth, c.end), c.want) << debug_text(c.teeth);
}

TEST(Records, StoredEndAndOutdatedSetup) {
  AlignersState s;
  EXPECT_EQ(aligner_end_of(s, ScanRole::Upper), AlignerEnd{});
  EXPECT_FALSE(setup_end_changed(s, ScanRole::Upper));  // no setup result
  // A result with no end recorded matches a state with no end stored, so nothing counts as
  // changed.
  s.setup.results[ScanRole::Upper] = SetupSummary{};
  EXPECT_FALSE(setup_end_changed(s, ScanRole::Upper));
  struct Case {
    AlignerEnd now, then;
    bool changed;
  };
  // Both sides are compared. In the third case the right end is equal and the left one alone makes
  // the setup outdated; in the last case the two sides are swapped between set and unset.
  const Case cases[] = {
      {{tooth(16), std::nullopt}, {}, true},
      {{tooth(16), std::nullopt}, {tooth(16), std::nullopt}, false},
      {{tooth(16), tooth(27)}, {tooth(16), tooth(26)}, true},
      {{std::nullopt, tooth(27)}, {tooth(17), std::nullopt}, true},
  };
  for (const auto& c : cases) {
    // The current end lives in the state and the earlier one in the setup result. The comparison
    // is between these two stored values.
    s.aligner_end[ScanRole::Upper] = c.now;
    s.setup.results[ScanRole::Upper].aligner_end = c.then;
    EXPECT_EQ(aligner_end_of(s, ScanRole::Upper), c.now);
    EXPECT_EQ(setup_end_changed(s, ScanRole::Upper), c.changed);
    // The lower arch has no result, so changes to the upper one must not show there.
    EXPECT_FALSE(setup_end_changed(s, ScanRole::Lower));
  }
}

TEST(Records, ProductionGroups) {
  TrimParams trim;
  Settings settings;
  AlignerBite bite;
  // One manual ramp is placed first, so the checks can tell that the list is neither shown among
  // the values nor lost when the group is set.
  bite.ramps.ramps.push_back(Ramp{tooth(11), {}, {3, 2, 1.5}, RampKind::Manual});
  const qv_json::Value v = production_values(trim, settings, bite);
  // The keys come out in alphabetical order here, while the array form and the error message below
  // list the thickness first.
  EXPECT_EQ(qv_json::dump(v["shell"]), R"({"clearance_mm":0.0,"gum_clearance_mm":0.3,"shell_thickness_mm":1.0})");
  EXPECT_EQ(v["quality"], "standard");
  // The placed ramps are left out and only the five settings of the group remain.
  EXPECT_FALSE(v["ramps"].contains("ramps"));
  EXPECT_EQ(v["ramps"].size(), 5u);
  EXPECT_EQ(v["stamp"].size(), 10u);
  EXPECT_EQ(v.size(), 6u);
  // Every production range row names a number of its group.
  for (const auto& row : PRODUCTION_RANGES) EXPECT_TRUE(v[std::string(row.group)][std::string(row.field)].is_number()) << row.field;

  // The checks below read trim, settings and bite directly, so they also show that a change made
  // through parts reaches the originals.
  ProductionParts parts{trim, settings, bite};
  auto set = [&](const char* group, const char* json) {
    auto r = set_production_group(parts, group, *qv_json::parse(json));
    return r ? std::string("(ok)") : r.error().message();
  };
  // The shell group needs all three of its fields and refuses unknown ones. After both refusals
  // the thickness is still 1.0: a failed change leaves nothing half written.
  EXPECT_EQ(set("shell", R"({"shell_thickness_mm":0.8,"clearance_mm":0.1})"), "missing field `gum_clearance_mm`");
  EXPECT_EQ(set("shell", R"({"shell_thickness_mm":0.8,"clearance_mm":0.1,"gum_clearance_mm":0.2,"x":1})"),
            "unknown field `x`, expected one of `shell_thickness_mm`, `clearance_mm`, `gum_clearance_mm`");
  EXPECT_EQ(settings.shell_thickness_mm, 1.0);
  // By position the values are thickness, clearance and gum clearance.
  EXPECT_EQ(set("shell", "[0.8, 0.1, 0.3]"), "(ok)");
  EXPECT_EQ(settings.shell_thickness_mm, 0.8);
  // The group may be given in part. The empty ramps list in the text is accepted but not applied,
  // so the one placed ramp is still there.
  EXPECT_EQ(set("ramps", R"({"enabled":true,"width_mm":4,"ramps":[]})"), "(ok)");
  EXPECT_TRUE(bite.ramps.enabled);
  EXPECT_EQ(bite.ramps.width_mm, 4.0);
  EXPECT_EQ(bite.ramps.ramps.size(), 1u);
  EXPECT_EQ(set("quality", R"("final")"), "(ok)");
  EXPECT_EQ(set("quality", R"("best")"),
            "unknown variant `best`, expected one of `draft`, `light`, `final`, `standard`, `high`");
  EXPECT_EQ(set("trim", R"({"recess_mm":0.5})"), "(ok)");
  EXPECT_EQ(trim.recess_mm, 0.5);
  EXPECT_EQ(trim.mode, TrimMode::Smooth);
  EXPECT_EQ(set("stamp", R"({"code":"A1"})"), "(ok)");
  EXPECT_EQ(settings.stamp.code, "A1");
  EXPECT_EQ(set("bite", R"({"mode":"same"})"), "(ok)");
  EXPECT_EQ(bite.occlusal.mode, OcclusalMode::Same);
  // A refused value leaves the mode set by the line before.
  EXPECT_EQ(set("bite", R"({"mode":"x"})"), "unknown variant `x`, expected one of `auto`, `manual`, `same`");
  EXPECT_EQ(bite.occlusal.mode, OcclusalMode::Same);
  // Group names are exact in case, so a capital letter makes the group unknown.
  EXPECT_EQ(set("Trim", "{}"), "unknown production group Trim");
}

TEST(Records, ComponentEditsAndScanBases) {
  ComponentEdits e;
  struct Case {
    qv_case::Pose pose;
    bool stored;
  };
  // A move that is almost none is not stored: an offset of 5e-10 counts as zero, while 2e-9 is
  // kept. A quaternion and its negative are the same rotation, so (0, 0, 0, -1) is also no move.
  const Case cases[] = {
      {qv_case::Pose{}, false},
      {qv_case::Pose{{5e-10, 0, 0}, {0, 0, 0, 1}}, false},
      {qv_case::Pose{{0, 0, 0}, {0, 0, 0, -1}}, false},
      {qv_case::Pose{{2e-9, 0, 0}, {0, 0, 0, 1}}, true},
  };
  for (const auto& c : cases) {
    // A real move is stored first, so the next call has to remove an entry and not merely skip
    // adding one.
    e.set_scan_move("s", qv_case::Pose{{1, 0, 0}, {0, 0, 0, 1}});
    e.set_scan_move("s", c.pose);
    EXPECT_EQ(e.scan_moves.contains("s"), c.stored) << c.pose.debug();
  }
  EXPECT_EQ(e.scan_move("other"), qv_case::Pose::identity());

  const BlobRef a = blob(HA), b = blob(HB);
  e.tooth_scales = {{tooth(11), {1.2, a}}, {tooth(12), {0.9, a}}, {tooth(13), {1.1, b}}};
  // Every scale that was tied to crown a is tied to b afterwards, teeth 11 and 12 alike, and the
  // factors stay.
  e.crown_moved(a, b);
  EXPECT_EQ(e.tooth_scales.at(tooth(11)).crown, b);
  EXPECT_EQ(e.tooth_scales.at(tooth(12)).crown, b);
  EXPECT_EQ(e.tooth_scales.at(tooth(11)).factor, 1.2);

  Crowns crowns{{tooth(11), b}, {tooth(12), a}};
  // A scale holds only for the crown it was set on. For tooth 11 the stored and the present crown
  // are both b. Each of the other three falls back to 1.0 for a reason of its own.
  EXPECT_EQ(e.tooth_scale(tooth(11), crowns), 1.2);
  EXPECT_EQ(e.tooth_scale(tooth(12), crowns), 1.0);  // rebuilt crown
  EXPECT_EQ(e.tooth_scale(tooth(13), crowns), 1.0);  // no crown
  EXPECT_EQ(e.tooth_scale(tooth(14), crowns), 1.0);  // no scale
  // Assigned directly, because set_scan_move would not have stored the identity move under keep.
  e.scan_moves = {{"keep", {}}, {"gone", qv_case::Pose{{1, 0, 0}, {0, 0, 0, 1}}}};
  const std::string_view ids[] = {"keep", "KEEP"};
  // Keeps the moves whose id is listed, exact in case, and the scales that still match their
  // crown, which leaves only tooth 11. A second run with the same input must change nothing.
  e.prune(ids, crowns);
  EXPECT_EQ(e.scan_moves.size(), 1u);
  EXPECT_TRUE(e.scan_moves.contains("keep"));  // an identity move is not looked at
  EXPECT_EQ(e.tooth_scales.size(), 1u);
  const ComponentEdits once = e;
  e.prune(ids, crowns);
  EXPECT_EQ(e, once);
  e.prune({}, crowns);
  EXPECT_TRUE(e.scan_moves.empty());

  // The middle of the two points is (0.5, 1, 1.5). With no points the result is the origin.
  const std::array<float, 3> pts[] = {{0, 0, 0}, {1, 2, 3}};
  EXPECT_EQ(tooth_centre(pts), (std::array<double, 3>{0.5, 1.0, 1.5}));
  EXPECT_EQ(tooth_centre({}), (std::array<double, 3>{0, 0, 0}));

  ScanBases bases{{a, {10, 20, true, ClosedBy::Hand}}};
  // With no entry for the source the call does nothing; above all it does not touch the entry
  // already under a.
  scan_moved(bases, b, a);  // nothing under b
  EXPECT_EQ(bases.size(), 1u);
  // The entry is copied, not moved: both meshes have it until the next prune removes the one no
  // longer listed.
  scan_moved(bases, a, b);
  EXPECT_EQ(bases.at(b), bases.at(a));
  EXPECT_EQ(scan_base(bases, b)->faces, 20u);
  // The same mesh listed twice is harmless, as two scans may share one.
  const BlobRef meshes[] = {b, b};
  prune_scan_bases(bases, meshes);
  EXPECT_EQ(bases.size(), 1u);
  EXPECT_TRUE(bases.contains(b));
  EXPECT_FALSE(scan_base(bases, a));
  prune_scan_bases(bases, {});
  EXPECT_TRUE(bases.empty());
}

TEST(Records, BiteUse) {
  // Builds a case from roles alone, one scan for each, with no mesh behind them.
  auto with = [](std::initializer_list<ScanRole> roles) {
    qv_case::Case c;
    for (ScanRole r : roles) {
      qv_case::Scan s;
      s.role = r;
      c.scans.push_back(s);
    }
    return c;
  };
  // The flag matters only once both arches are there; here and in the next check it is true
  // without effect.
  EXPECT_EQ(bite_use(with({ScanRole::Bite}), true), BiteUse::NoArches);
  EXPECT_EQ(bite_use(with({ScanRole::Upper, ScanRole::Bite}), true), BiteUse::OneArch);
  // Two scans of the same arch still count as one arch.
  EXPECT_EQ(bite_use(with({ScanRole::Upper, ScanRole::Upper}), false), BiteUse::OneArch);
  EXPECT_EQ(bite_use(with({ScanRole::Upper, ScanRole::Lower}), false), BiteUse::BothArches);
  EXPECT_EQ(bite_use(with({ScanRole::Lower, ScanRole::Upper}), true), BiteUse::BothArchesBiteSet);
}

TEST(Records, EqualityDebugAndSchemas) {
  OcclusalSettings a, b;
  b.equilibrate_teeth_per_side = 3;
  EXPECT_NE(a, b);
  a.thickness_mm = kNaN;
  // Equality compares the numbers themselves, with no shortcut for comparing a record with itself,
  // so one NaN makes it unequal to itself.
  EXPECT_FALSE(a == a);
  // b still has three teeth per side from above and is reset first, so that the sign of zero is
  // the only difference.
  b = OcclusalSettings{};
  a = b;
  a.thickness_mm = -0.0;
  b.thickness_mm = 0.0;
  EXPECT_EQ(a, b);

  // Absent optionals appear as None, and enums by variant name instead of the lower-case text used
  // in JSON.
  EXPECT_EQ(debug_text(*from_text<PrintRecord>(R"({"status":"reprint","at":1,"by":"printer"})")),
            "PrintRecord { status: Reprint, at: 1, by: Printer, job: None, reason: None }");
  EXPECT_EQ(debug_text(Ramp{tooth(11), {}, {1, 2, 3}, RampKind::Manual}).substr(0, 21), "Ramp { fdi: Fdi(11), ");
  EXPECT_NE(debug_text(Visit{}).find("arch: Upper"), std::string::npos);

  const auto closing = enum_schema<BiteClosing>();
  // Each variant carries its own description, and the line break inside it is kept as written.
  EXPECT_EQ(closing["oneOf"][0]["description"],
            "Rotation about the hinge axis of the condyles: the incisors open more\nthan the molars.");
  EXPECT_EQ(enum_schema<PrintStatus>()["description"], "Where an aligner shell is in printing.");
  // Side has two variants, and passing true adds one more alternative to the list.
  EXPECT_EQ(enum_schema<Side>(true)["oneOf"].size(), 3u);
}

}  // namespace
