#pragma once
// The step history as the workspace keeps it: the module's menu commands in
// step order, the record that belongs to the current case version, and the
// record each living version had, held through weak references so that no
// history keeps a version alive.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_command/steps.hpp"
#include "qv_json/json.hpp"
#include "qv_module_api/menu.hpp"
#include "qv_workspace/core/log.hpp"

namespace qv_workspace::history {

using qv_command::StatePtr;
using qv_command::StepHistory;
using qv_command::StepRecord;
using WeakState = std::weak_ptr<const qv_case::CaseState>;
using Records = std::map<std::string, StepRecord, std::less<>>;

// The module's done test on one case version, by command id.
using DoneTest = std::function<bool(std::string_view id)>;

// What kind of command made a new version.
struct StepChange {
  enum class Kind { Step, Corrected, Function, View };
  Kind kind = Kind::Step;
  std::string id;  // the step, the corrected function or the command; empty for View
  bool operator==(const StepChange&) const = default;
};

struct Entry {
  std::string_view id;  // the menu's own text
  bool step = false;
};

class Steps {
 public:
  // `stored` is the project's history entry; an empty array means none.
  static Steps open(const qv_module_api::MenuTree& menu, const qv_json::Value& stored, const StatePtr& version,
                    const DoneTest& done, LogSink log);

  // A new version lands (called before it goes on the undo stack).
  void changed(const StatePtr& version, const std::optional<StepChange>& change, const DoneTest& done);
  // Undo or redo made `version` current.
  void follow(const StatePtr& version, const DoneTest& done);
  void set(const StatePtr& version, StepHistory history);
  void saved() { load_error.reset(); }

  bool is_step(std::string_view id) const;
  std::optional<std::string_view> function(std::string_view id) const;
  // The first listed import-scans command.
  std::optional<std::string_view> import() const;
  bool done_by_record(const StatePtr& version, std::string_view id) const;
  bool belongs_to(const StatePtr& version) const;

  std::vector<Entry> entries;
  std::vector<std::pair<WeakState, StepHistory>> per_version;
  std::optional<qv_command::StepGraph> graph;
  StepHistory history;
  std::optional<std::string> load_error;
  WeakState version;

 private:
  // Drops the records that disagree with `done` (the landing rule).
  Records kept(const Records& records, const DoneTest& done, bool lenient) const;
  const Entry* entry(std::string_view id) const;
  LogSink log_;
};

// A history with exactly these records, built through its JSON form; the
// empty history (logged "history-rebuild") when that fails.
StepHistory rebuilt(uint64_t rev, const Records& records, const LogSink& log);

}  // namespace qv_workspace::history

namespace qv_workspace::function {

// Manual tools in their numbering order.
enum class Tool : uint8_t { Brush, Clean, Seeds, Delete, Renumber, Missing, Rebuild, Adjust, Bite, Line };

// The command a manual tool stands for, and the tool of a command.
std::string_view tool_command(Tool tool);
std::optional<Tool> tool_of(std::string_view command);
// The function a manual tool corrects.
std::string_view owner(Tool tool);
// The function a correcting command corrects, or none.
std::optional<std::string_view> corrected(std::string_view command);

}  // namespace qv_workspace::function
