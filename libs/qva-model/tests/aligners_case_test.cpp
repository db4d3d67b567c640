// The aligner state inside a case state, and the order in which the save
// check meets its numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qv_case/case.hpp"
#include "qva_model/state.hpp"

namespace {

using namespace qva_model;
using qv_case::CaseState;
using qv_case::ModuleState;
using qv_case::OpaqueModuleData;

const double kNan = std::numeric_limits<double>::quiet_NaN();
// Dereferenced without a check, so n must be a valid FDI number.
Fdi tooth(uint8_t n) { return *Fdi::try_from(n); }

// Several bad values are left in one state at once, so the path returned shows which of them the
// writer would meet first.
TEST(AlignersInCase, FirstNonFiniteInWriterOrder) {
  AlignersState s;
  EXPECT_EQ(s.find_non_finite(), std::nullopt);
  s.settings.wear_hours = kNan;
  EXPECT_EQ(s.find_non_finite(), "settings.wear_hours");
  s.settings.wear_hours = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(s.find_non_finite(), "settings.wear_hours");
  // Seeds come before the settings in the writer's order.
  s.seeds.assign(4, Seed{tooth(11), {0, 0, 0}});
  // The infinite wear_hours is still set, so this passes only if the seeds are visited first.
  s.seeds[3].position[1] = kNan;
  EXPECT_EQ(s.find_non_finite(), "seeds[3].position[1]");

  // Tooth frames before the diagnosis, though "diagnosis" sorts first; t
  // before q in a pose.
  AlignersState f;
  f.diagnosis.arches[ScanRole::Lower].required_mm = kNan;
  EXPECT_EQ(f.find_non_finite(), R"(diagnosis.arches["lower"].required_mm)");
  ToothFrame frame;
  frame.pose.t[2] = kNan;
  frame.pose.q[0] = kNan;
  f.tooth_frames[tooth(11)] = frame;
  EXPECT_EQ(f.find_non_finite(), "tooth_frames[11].pose.t[2]");

  AlignersState k;
  // Tooth 21 is put in before 11, yet 11 is named: the order is that of the keys, not of
  // insertion.
  k.tooth_speed[tooth(21)] = kNan;
  k.tooth_speed[tooth(11)] = kNan;
  EXPECT_EQ(k.find_non_finite(), "tooth_speed[11]");

  AlignersState c;
  c.staging_collisions[ScanRole::Lower].push_back(CollisionLeft{});
  c.staging_collisions[ScanRole::Lower][0].penetration_mm = kNan;
  EXPECT_EQ(c.find_non_finite(), R"(staging_collisions["lower"][0].penetration_mm)");

  AlignersState b;
  b.bite_report = BiteReport{};
  EXPECT_EQ(b.find_non_finite(), std::nullopt);
  b.bite_report->registration = BiteRegistration{};
  b.bite_report->registration->agreement_mm = kNan;
  EXPECT_EQ(b.find_non_finite(), "bite_report.registration.agreement_mm");

  // Zeros of either sign, subnormals and the largest double pass.
  AlignersState ok;
  // 5e-324 rounds to the smallest subnormal double.
  ok.tooth_speed = {{tooth(11), -0.0}, {tooth(12), 5e-324}, {tooth(13), std::numeric_limits<double>::max()}};
  EXPECT_EQ(ok.find_non_finite(), std::nullopt);
  // A bare number has no field to name, so the path is a fixed word.
  EXPECT_EQ(qv_json::find_non_finite(kNan), "(root)");
}

// Typed access gives null for an absent id, for opaque data and for an id that differs by case or
// a letter. Only data stored as an AlignersState under the exact id gives a pointer.
TEST(AlignersInCase, TypedAccess) {
  CaseState cs(qv_case::Case::make("P"));
  EXPECT_EQ(cs.module_data<AlignersState>("aligners"), nullptr);
  cs.set_module("other", ModuleState::make<OpaqueModuleData>(1, qv_json::Value::object()));
  EXPECT_EQ(cs.module_data<AlignersState>("aligners"), nullptr);

  cs.set_module("aligners", ModuleState::make<OpaqueModuleData>(9, qv_json::Value::object()));
  EXPECT_EQ(cs.modules.size(), 2u);
  EXPECT_EQ(cs.module_data<AlignersState>("aligners"), nullptr);  // opaque: kept, but not an AlignersState
  EXPECT_EQ(cs.modules.at("aligners").downcast_ref<AlignersState>(), nullptr);

  AlignersState first;
  first.missing = {tooth(18)};
  // Storing under an id already in use replaces its entry, so the count stays at two while the
  // opaque data gives way to typed data.
  cs.set_module(std::string(kAlignersModuleId), ModuleState::make<AlignersState>(first));
  EXPECT_EQ(cs.modules.size(), 2u);
  ASSERT_NE(cs.module_data<AlignersState>("aligners"), nullptr);
  EXPECT_EQ(cs.module_data<AlignersState>("aligners")->missing, first.missing);
  EXPECT_EQ(cs.module_data<AlignersState>("Aligners"), nullptr);
  EXPECT_EQ(cs.module_data<AlignersState>("aligner"), nullptr);
  EXPECT_NE(cs.modules.at("aligners").downcast_ref<AlignersState>(), nullptr);

  // A command works on a copy: the input keeps its own state.
  CaseState next = cs;
  // Dereferencing copies the whole state, so the insert below cannot reach the module that next
  // and cs were given.
  AlignersState changed = *next.module_data<AlignersState>("aligners");
  changed.missing.insert(tooth(28));
  next.set_module("aligners", ModuleState::make<AlignersState>(std::move(changed)));
  EXPECT_EQ(next.modules.size(), 2u);
  EXPECT_EQ(next.module_data<AlignersState>("aligners")->missing.size(), 2u);
  // The count here would be two if copying a CaseState let a later set_module on the copy show
  // through in the original.
  EXPECT_EQ(cs.module_data<AlignersState>("aligners")->missing.size(), 1u);
  EXPECT_TRUE(next.modules.at("other").is_opaque());
}

}  // namespace
