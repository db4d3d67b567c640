#pragma once
// The automatic treatment setup of one arch: target poses of the teeth that
// move, IPR per contact, the placed arch line and the notes that explain
// the result. Pure: every call works on its own copies.
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qva_algo/anatomy.hpp"
#include "qva_algo/setup/crown.hpp"
#include "qva_algo/setup/line.hpp"
#include "qva_algo/setup/notes.hpp"
#include "qva_algo/setup/params.hpp"
#include "qva_algo/setup/records.hpp"
#include "qva_algo/setup/solver.hpp"

namespace qva_algo::setup {

using IprMap = std::map<std::pair<Fdi, Fdi>, double>;

struct SetupResult {
  Points line;
  std::vector<Fdi> posed;
  std::vector<Fdi> locked;
  std::vector<Note> notes;
  std::vector<double> clearance_offsets;
  std::vector<double> gaps;
  std::map<Fdi, Mat4> poses;
  IprMap ipr;
  double expansion_posterior_mm = 0.0;
  double expansion_canine_mm = 0.0;
  double advance_mm = 0.0;
  double residual_crowding_mm = 0.0;
  double spacing_mm = 0.0;
  double overlap_max_mm = 0.0;
  double midline_shift_mm = 0.0;
};

// Contacts by their two teeth in arch order.
using Contacts = std::set<std::pair<Fdi, Fdi>>;

// `touching` names the contacts where the scan shows the crowns touching
// (`crown::touching`): the gap their labelled crowns show is not space, and
// the setup keeps them in contact instead of closing it.
SetupResult conservative_setup(const std::map<Fdi, Tooth>& teeth, std::span<const Fdi> order, const PointMap& cusps,
                               const Config& config, const std::optional<Points>& drawn, std::span<const Fdi> excluded,
                               const std::optional<PointMap>& rest_crowns, const std::map<Fdi, Mat4>& locked,
                               const Contacts& touching = {});

struct SetupInput {
  std::span<const Vec3> vertices;
  std::span<const uint16_t> labels;
  std::span<const Fdi> order;
  const std::map<Fdi, ToothInput>* teeth = nullptr;
  std::span<const Fdi> excluded;
  const std::map<Fdi, Mat4>* locked = nullptr;
  std::optional<std::span<const Vec3>> line;
  anatomy::Arch arch = anatomy::Arch::Lower;
};

struct Output : SetupResult {
  Points resampled_line;
};

struct SetupError {
  std::string text;
  // "invalid input: {text}"
  std::string message() const { return "invalid input: " + text; }
  bool operator==(const SetupError&) const = default;
};

std::expected<Output, SetupError> run(const SetupInput& input, const Params& params);
std::expected<Output, SetupError> run_with(const SetupInput& input, const Config& config);
Points resample(std::span<const Vec3> points, size_t n);

}  // namespace qva_algo::setup
