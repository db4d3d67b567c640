/*
 * Supplies a real Session with small, predictable input. A DemoModule given to register_module
 * offers its commands through command_specs, each pairing an id and text keys with a plain run
 * function. Such a function gets the case state as const and returns either a state with a JSON
 * result or an error, so the caller's state stays untouched. demo.fill ties the pieces together by
 * storing a ListData under "demo", the module's default id. Functions are inline or templates
 * because several test programs' sources include this header.
 */
#pragma once
// Shared pieces of the session tests: scan files in a temporary folder, a
// module state that records what the case told it, and a feature module
// with a few commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_case/module.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/module.hpp"
#include "qv_module_api/schema.hpp"
#include "qv_session/session.hpp"

namespace qv_session_test {

namespace fs = std::filesystem;
using qv_json::Value;

// Owns one folder for as long as the object lives. Pass it by reference: a copy would hold the
// same path, and its destructor would delete the folder while the first is still in use.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The parent directory is looked up now, so a changed TMPDIR affects only objects made
    // afterwards. Two random numbers in the name keep tests running side by side apart.
    path_ = fs::temp_directory_path() / ("qv-session-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing, which
    // inside a destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Only joins the path; the file itself is not created.
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A closed box of about 50 x 40 x 20 mm as OBJ text; `shift` moves it so
// that every file holds a different mesh.
inline fs::path write_box(const fs::path& path, float shift = 0.0f) {
  // The corners come in two rings, four at z = 0 and four at z = 20, in the same order. The shift
  // is added to x alone: 5 moves the box from 0..50 to 5..55 and keeps its size.
  const float x = 50, y = 40, z = 20;
  std::ofstream f(path, std::ios::binary);
  const float v[8][3] = {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}, {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}};
  for (const auto& p : v) f << "v " << p[0] + shift << ' ' << p[1] << ' ' << p[2] << '\n';
  // OBJ counts vertices from 1. Each side has two triangles, 6 x 2 = 12, wound so that normals
  // point outwards: 1, 3, 2 on the bottom faces down. Other tests count on these 8 vertices and 12
  // faces.
  const int faces[12][3] = {{1, 3, 2}, {1, 4, 3}, {5, 6, 7}, {5, 7, 8}, {1, 2, 6}, {1, 6, 5},
                            {2, 3, 7}, {2, 7, 6}, {3, 4, 8}, {3, 8, 7}, {4, 1, 5}, {4, 5, 8}};
  for (const auto& t : faces) f << "f " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
  // The stream is flushed and closed on leaving the function, so the file is complete once the
  // caller has the path.
  return path;
}

// A module state with a list of numbers; it clears itself ("numbers") when
// an arch scan changes.
struct ListData : qv_case::ModuleDataBase<ListData> {
  std::vector<int> numbers;
  // Set by a test to make to_json fail, to see how a caller copes with a state it can't write.
  bool fail_json = false;

  uint32_t schema_version() const override { return 1; }
  qv_json::Result<Value> to_json() const override {
    if (fail_json) return std::unexpected(qv_json::JsonError{"cannot write the list"});
    Value list = Value::array();
    for (int n : numbers) list.push_back(n);
    // The second key contains both characters that a JSON pointer must escape, so it can be
    // reached only if escaping works: it is written odd~1key~0 there.
    return Value{{"numbers", std::move(list)}, {"odd/key~", 1}};
  }
  std::optional<std::string> find_non_finite() const override { return std::nullopt; }
  std::vector<qv_case::BlobRef> referenced_blobs() const override { return {}; }
  // Returns the names of what was cleared. A bite scan leaves the numbers alone, and an already
  // empty list reports nothing, so a second call in a row returns an empty result. The returned
  // views point at a literal and stay valid.
  std::vector<std::string_view> scan_replaced(qv_case::ScanRole r) override {
    if (r == qv_case::ScanRole::Bite || numbers.empty()) return {};
    numbers.clear();
    return {"numbers"};
  }
  std::vector<std::string_view> scan_removed(const qv_case::Scan& s) override { return scan_replaced(s.role); }
  std::string debug() const override { return "ListData"; }
};

// Parses JSON text known to be valid.
inline qv_json::Value json(std::string_view text) { return qv_json::parse(text).value(); }

// An object schema that names no properties; the demo commands read their parameters by
// themselves.
inline qv_json::Value no_schema() { return qv_module_api::schema::Schema::object().root(); }

// demo.fill: stores a ListData of `n` numbers (default 3) under "demo".
inline qv_module_api::CommandResult<qv_module_api::RunOutput> run_fill(const qv_case::CaseState& state,
                                                                       const Value& params,
                                                                       const qv_jobs::JobCtx&) {
  // Null parameters are allowed and count as n not given. The list runs from 0 to n - 1, so 33
  // stores 0 to 32, and n of 0 or less stores an empty one.
  const int n = params.is_object() && params.contains("n") ? params["n"].get<int>() : 3;
  qv_case::CaseState next = state;
  ListData d;
  for (int i = 0; i < n; ++i) d.numbers.push_back(i);
  // The key is fixed, so a DemoModule made with another id does not find its list under its own
  // name.
  next.set_module("demo", qv_case::ModuleState::make<ListData>(d));
  return qv_module_api::RunOutput{std::move(next), Value{{"filled", n}}};
}

// demo.same: returns an equal copy of the state.
inline qv_module_api::CommandResult<qv_module_api::RunOutput> run_same(const qv_case::CaseState& state, const Value&,
                                                                       const qv_jobs::JobCtx&) {
  return qv_module_api::RunOutput{state, Value::object()};
}

inline qv_module_api::CommandResult<qv_module_api::RunOutput> run_fail(const qv_case::CaseState&, const Value&,
                                                                       const qv_jobs::JobCtx&) {
  // Run through a session this reads "demo.fail: failed: demo failure", as the id and the kind are
  // put in front.
  return std::unexpected(qv_command::CommandError::failed("demo failure"));
}

// Its working part is the list of command specs; menu, scene and inspector are empty, and invoke
// refuses each entry. Tests pass their own id and specs to the constructor to imitate other
// modules.
class DemoModule final : public qv_module_api::Module {
 public:
  explicit DemoModule(std::string id = "demo", std::vector<qv_module_api::CommandSpec> specs = default_specs())
      : id_(std::move(id)), specs_(std::move(specs)) {}
  static std::vector<qv_module_api::CommandSpec> default_specs() {
    return {{"demo.fill", "demo-cmd-fill", "demo-cmd-fill-doc", no_schema, run_fill},
            {"demo.same", "demo-cmd-same", "demo-cmd-same-doc", no_schema, run_same},
            {"demo.fail", "demo-cmd-fail", "demo-cmd-fail-doc", no_schema, run_fail}};
  }
  std::string_view id() const override { return id_; }
  std::string_view name_key() const override { return "demo-name"; }
  std::string_view version() const override { return "1.2.3"; }
  qv_module_api::MenuTree menu() const override { return {}; }
  std::vector<qv_module_api::CommandDesc> commands() const override { return {}; }
  std::vector<qv_module_api::CommandSpec> command_specs() const override { return specs_; }
  std::expected<void, qv_module_api::ModuleError> invoke(std::string_view entry,
                                                         qv_module_api::ModuleCtx&) const override {
    return std::unexpected(qv_module_api::ModuleError::unknown_command(entry));
  }
  bool leaf_done(const qv_case::CaseState&, std::string_view) const override { return false; }
  void select(std::string_view) override {}
  void inspector(qv_module_api::Ui&, qv_module_api::ModuleCtx&) override {}
  std::vector<qv_module_api::SceneEntry> scene() const override { return {}; }
  std::vector<qv_module_api::SceneEntry> scene_at(const qv_case::CaseState&, std::optional<uint32_t>) const override {
    return {};
  }
  std::pair<std::vector<qv_module_api::SceneEntry>, bool> scene_at_nowait(const qv_case::CaseState&,
                                                                          std::optional<uint32_t>) const override {
    return {{}, true};
  }
  // Hands out a copy, so a test that needs a particular codec has to set codec_ before the module
  // is asked for it.
  qv_project::ModuleCodec data_codec() const override { return codec_; }
  // Handed to the project reader under the module's id.
  qv_project::ModuleCodec codec_;

 private:
  std::string id_;
  std::vector<qv_module_api::CommandSpec> specs_;
};

// The text of an error; fails the test when there is none.
template <class T, class E>
std::string error_text(const std::expected<T, E>& r) {
  // EXPECT records the failure and goes on, since ASSERT can't be used in a function that returns
  // a value. The empty string below avoids reading an error that is not there.
  EXPECT_FALSE(r.has_value());
  return r.has_value() ? std::string() : r.error().message();
}

}  // namespace qv_session_test
