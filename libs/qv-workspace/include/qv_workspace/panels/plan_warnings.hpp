#pragma once
// Warnings that commands return but the case does not keep (staging steps
// over the clinical limit, IPR no aligner carries, close tooth marks), kept
// for the open case and shown only while the case still matches them.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_case/case.hpp"
#include "qv_json/json.hpp"
#include "qv_ui/core/ui.hpp"
#include "qva_model/state.hpp"

namespace qv_workspace::plan {

using qv_case::Fdi;

struct OverStep {
  Fdi fdi;
  std::string what;           // movement component
  std::optional<double> step; // per aligner: mm, or radians for angles
  double limit = 0;
  bool operator==(const OverStep&) const = default;
};

struct ArchNotes {
  qva_model::StagingSummary summary;  // as stored when recorded
  std::vector<OverStep> over;
  std::vector<std::pair<Fdi, Fdi>> ipr;
  size_t stage_count = 0;  // stored stages of all arches when recorded
};

struct Notes {
  // The case's seeds right after a placement, and what it warned.
  std::optional<std::pair<std::vector<qva_model::Seed>, std::vector<std::string>>> seed_record;
  std::map<qv_case::ScanRole, ArchNotes> arches;
};

struct Block {
  std::string title;
  std::vector<std::string> lines;
  bool operator==(const Block&) const = default;
};

// A shared handle: copies refer to the same notes. Every call holds the one
// mutex throughout; block builders translate under it (notes, then the
// translation registry).
class PlanWarnings {
 public:
  PlanWarnings();

  // What a successful manual command returned, with the state it produced.
  void record(std::string_view command, const qv_json::Value& output, const qv_case::CaseState& state) const;
  // The output of the automatic staging (an object with "upper"/"lower").
  void record_staging(const qv_json::Value& output, const qv_case::CaseState& state) const;

  std::vector<Block> staging_blocks(const qva_model::AlignersState& s) const;
  std::vector<Block> seeds_blocks(const qva_model::AlignersState& s) const;

  // `record` bound to these notes, for the manual-command wrapper.
  std::function<void(std::string_view, const qv_json::Value&, const qv_case::CaseState&)> recorder() const {
    return [self = *this](std::string_view id, const qv_json::Value& out, const qv_case::CaseState& state) {
      self.record(id, out, state);
    };
  }

  // A copy of the notes, for tests and diagnostics.
  Notes snapshot() const;

 private:
  struct Shared {
    std::mutex mutex;
    Notes notes;
  };
  std::shared_ptr<Shared> shared_;
};

std::vector<OverStep> over_limit_of(const qv_json::Value& arch);
std::vector<std::pair<Fdi, Fdi>> ipr_of(const qv_json::Value& arch);
std::string over_line(const OverStep& step);
// The collisions the staging left, read from the case only.
std::vector<Block> collision_blocks(const qva_model::AlignersState& s);

void show_blocks(qv_ui::Ui& ui, const std::vector<Block>& blocks);
// The results piece of the tooth-marks step: the close-seed block.
void marks_results(qv_ui::Ui& ui, const PlanWarnings& warnings, const qv_case::CaseState& state);

}  // namespace qv_workspace::plan
