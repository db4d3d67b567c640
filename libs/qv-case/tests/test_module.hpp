/*
 * Lets a test steer and observe how a module reacts to scan changes: the two scan hooks log each
 * call in calls and return answer, which the test may set first. Meshes, teeth and the log are
 * also written as JSON through json_record.
 */
#pragma once
// A small module state for the tests: meshes it names, poses per tooth, and
// records of what the import told it.
#include <map>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/fdi.hpp"
#include "qv_case/finite.hpp"
#include "qv_case/module.hpp"

namespace qv_case_test {

struct TestModule : qv_case::ModuleDataBase<TestModule> {
  std::vector<qv_case::BlobRef> meshes;
  std::map<qv_case::Fdi, qv_case::Pose> teeth;
  std::vector<std::string> calls;                    // "replaced upper", "removed <name>"
  // These views do not own their text, so whatever a test puts here must outlive the module.
  std::vector<std::string_view> answer{"segmentation"};

  uint32_t schema_version() const override { return 3; }
  qv_json::Result<qv_json::Value> to_json() const override { return qv_json::to_value(*this); }
  std::optional<std::string> find_non_finite() const override { return qv_case::find_non_finite(*this); }
  std::vector<qv_case::BlobRef> referenced_blobs() const override { return meshes; }
  std::vector<std::string_view> scan_replaced(qv_case::ScanRole r) override {
    calls.push_back("replaced " + std::string(qv_case::to_text(r)));
    // A replaced bite scan is logged but reports nothing, whatever answer holds.
    if (r == qv_case::ScanRole::Bite) return {};
    return answer;
  }
  std::vector<std::string_view> scan_removed(const qv_case::Scan& s) override {
    calls.push_back("removed " + s.source_name);
    // Drops every reference to the removed scan's mesh, so referenced_blobs stops listing it.
    std::erase(meshes, s.mesh);
    return answer;
  }
  std::string debug() const override { return "TestModule"; }
};

inline auto json_record(qv_json::Tag<TestModule>) {
  using namespace qv_json;
  return record<TestModule>("TestModule", field("meshes", &TestModule::meshes), field("teeth", &TestModule::teeth),
                            field("calls", &TestModule::calls));
}

}  // namespace qv_case_test
