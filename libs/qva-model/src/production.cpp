/*
 * Works out which teeth an aligner covers, suggests where it could end before a gap, and exchanges
 * the production settings as named JSON groups. Coverage rests on covered, which compares tooth
 * positions on one side with that side's end. The groups written by production_values are the ones
 * set_production_group accepts back, so a new group has to be added to both. The last two
 * functions look up an arch's end in the state and tell whether its computed setup used another
 * one.
 */
#include "qva_model/production.hpp"

#include "qva_model/state.hpp"

#include <algorithm>

namespace qva_model {

using qv_case::Fdi;
using qv_case::ScanRole;

namespace {
unsigned quadrant(Fdi t) { return t.get() / 10; }
unsigned position(Fdi t) { return t.get() % 10; }
bool covered(Fdi t, const AlignerEnd& end) {
  // A side without an end is covered completely. Only the last digit counts: an end at 16 covers
  // 11 to 16 and leaves 17 out.
  const auto& e = side_of(t) == Side::Right ? end.right : end.left;
  return !e || position(*e) >= position(t);
}
}  // namespace

Side side_of(Fdi t) {
  // In FDI numbering, quadrants 1 and 4 are the right side of the permanent teeth, 5 and 8 that of
  // the milk teeth.
  const unsigned q = quadrant(t);
  return q == 1 || q == 4 || q == 5 || q == 8 ? Side::Right : Side::Left;
}

ToothSet arch_teeth(ScanRole arch, const ToothSet& crowns, const ToothSet& marked, const ToothSet& missing) {
  ToothSet out;
  for (Fdi t : crowns)
    if (in_arch(t, arch)) out.insert(t);
  // A single crown in the arch is enough to settle the answer; marked and missing teeth matter
  // only when there is none.
  if (!out.empty()) return out;
  for (Fdi t : marked)
    if (in_arch(t, arch) && !missing.contains(t)) out.insert(t);
  return out;
}

ToothSet aligner_teeth(const ToothSet& teeth, const AlignerEnd& end) {
  ToothSet out;
  for (Fdi t : teeth)
    if (covered(t, end)) out.insert(t);
  return out;
}

std::vector<Fdi> out_of_aligner(const ToothSet& teeth, const AlignerEnd& end) {
  std::vector<Fdi> out;
  for (Fdi t : teeth)
    if (!covered(t, end)) out.push_back(t);
  return out;
}

// Gives at most one suggestion per side, at the first gap among positions 4 to 7 that still has a
// covered tooth behind it. With 11 to 15 and 17 present and no end set, 16 is the gap and 17 lies
// behind it, so the result is right side, last tooth 15, gap 16.
std::vector<AlignerEndSuggestion> aligner_end_suggestions(ScanRole arch, const ToothSet& teeth,
                                                          const AlignerEnd& end) {
  std::vector<AlignerEndSuggestion> out;
  if (arch == ScanRole::Bite) return out;
  const ToothSet cover = aligner_teeth(teeth, end);
  const bool upper = arch == ScanRole::Upper;
  for (Side side : {Side::Right, Side::Left}) {
    const unsigned q = upper ? (side == Side::Right ? 1 : 2) : (side == Side::Right ? 4 : 3);
    std::vector<Fdi> quad;
    for (Fdi t : teeth)
      if (quadrant(t) == q) quad.push_back(t);
    for (unsigned p = 4; p <= 7; ++p) {
      // q is 1 to 4 and p is 4 to 7, so the number is always a permanent tooth from 14 to 47 and
      // value() has something to return.
      const Fdi m = Fdi::try_from(static_cast<uint8_t>(10 * q + p)).value();
      if (teeth.contains(m)) continue;
      // Looks at covered teeth only, so taking a suggestion silences it: with the end at 15, tooth
      // 17 is no longer covered.
      const bool behind = std::any_of(quad.begin(), quad.end(),
                                      [&](Fdi t) { return position(t) > p && cover.contains(t); });
      if (!behind) continue;
      // The tooth just before the gap; none in front of it: no suggestion.
      const Fdi* last = nullptr;
      // Keeps the last match, which is the tooth nearest the gap only because the set is walked in
      // ascending order.
      for (const Fdi& t : quad)
        if (position(t) < p) last = &t;
      if (last) out.push_back({side, *last, m});
      break;
    }
  }
  return out;
}

qv_json::Value production_values(const TrimParams& trim, const Settings& settings, const AlignerBite& bite) {
  qv_json::Value out = qv_json::Value::object();
  out["trim"] = qv_json::to_value(trim).value();
  const Shell shell{settings.shell_thickness_mm, settings.clearance_mm, settings.gum_clearance_mm};
  out["shell"] = qv_json::to_value(shell).value();
  out["stamp"] = qv_json::to_value(settings.stamp).value();
  out["bite"] = qv_json::to_value(bite.occlusal).value();
  qv_json::Value ramps = qv_json::to_value(bite.ramps).value();
  // The list of ramps is not a setting, so it stays out of the group; set_production_group keeps
  // the existing list in turn.
  ramps.erase("ramps");
  out["ramps"] = std::move(ramps);
  out["quality"] = std::string(json_text(settings.quality));
  return out;
}

namespace {

template <class T>
std::expected<T, qv_json::JsonError> read_group(const qv_json::Value& v) {
  return qv_json::read<T>(v);
}

// The shell group names exactly its three numbers.
std::expected<Shell, qv_json::JsonError> read_shell(const qv_json::Value& v) {
  // Checks the names before the ordinary read, so a misspelled key is reported by name. The array
  // form has no names and goes straight on.
  if (v.is_object()) {
    static constexpr std::string_view names[] = {"shell_thickness_mm", "clearance_mm", "gum_clearance_mm"};
    for (const auto& [k, e] : v.items())
      if (std::find(std::begin(names), std::end(names), k) == std::end(names))
        return std::unexpected(qv_json::JsonError{"unknown field `" + k +
                                                  "`, expected one of `shell_thickness_mm`, `clearance_mm`, "
                                                  "`gum_clearance_mm`"});
  }
  return qv_json::read<Shell>(v);
}

}  // namespace

// Each branch reads the whole group before it assigns anything, so a value that fails to read
// leaves the settings unchanged.
std::expected<void, qv_json::JsonError> set_production_group(ProductionParts parts, std::string_view group,
                                                             const qv_json::Value& value) {
  auto fail = [](qv_json::JsonError e) { return std::unexpected(std::move(e)); };
  if (group == "trim") {
    auto r = read_group<TrimParams>(value);
    if (!r) return fail(r.error());
    parts.trim = *r;
  } else if (group == "shell") {
    auto r = read_shell(value);
    if (!r) return fail(r.error());
    parts.settings.shell_thickness_mm = r->shell_thickness_mm;
    parts.settings.clearance_mm = r->clearance_mm;
    parts.settings.gum_clearance_mm = r->gum_clearance_mm;
  } else if (group == "stamp") {
    auto r = read_group<StampSettings>(value);
    if (!r) return fail(r.error());
    parts.settings.stamp = std::move(*r);
  } else if (group == "bite") {
    auto r = read_group<OcclusalSettings>(value);
    if (!r) return fail(r.error());
    parts.bite.occlusal = *r;
  } else if (group == "ramps") {
    auto r = read_group<RampSettings>(value);
    if (!r) return fail(r.error());
    // Carries the present ramps over before the whole struct is replaced; without this, changing a
    // ramp setting would lose them or take a list from the incoming value.
    r->ramps = std::move(parts.bite.ramps.ramps);
    parts.bite.ramps = std::move(*r);
  } else if (group == "quality") {
    auto r = read_group<Quality>(value);
    if (!r) return fail(r.error());
    parts.settings.quality = *r;
  } else {
    return fail(qv_json::JsonError{"unknown production group " + std::string(group)});
  }
  return {};
}

AlignerEnd aligner_end_of(const AlignersState& s, ScanRole arch) {
  const auto it = s.aligner_end.find(arch);
  return it == s.aligner_end.end() ? AlignerEnd{} : it->second;
}

bool setup_end_changed(const AlignersState& s, ScanRole arch) {
  const auto it = s.setup.results.find(arch);
  // An arch without a computed result gives false, as there is no setup that could be out of date.
  return it != s.setup.results.end() && it->second.aligner_end != aligner_end_of(s, arch);
}

}  // namespace qva_model
