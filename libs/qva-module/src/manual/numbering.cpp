/*
 * Changes the number a tooth carries, or marks a tooth missing or present again. Both commands
 * edit a copy of the aligners data, bring labels and seeds into line, forget what was computed for
 * the teeth concerned and store the result in a copy of the case. Renumbering then runs the frame
 * and crown commands on that copy to recompute what it discarded. The caller's state is const, so
 * an error at any step leaves it as it was.
 */
#include "qva_module/manual/numbering.hpp"

#include <algorithm>

#include "params.hpp"
#include "qva_module/commands/messages.hpp"
#include "qva_module/manual/common.hpp"

namespace qva_module::manual::numbering {

namespace {

using namespace common;
using qv_json::Value;

// A label, a seed or a measured frame is enough for a tooth to exist; a crown or a pose alone does
// not count.
bool exists(const AlignersState& s, const std::optional<ArchLabels>& al, Fdi t) {
  if (al && al->had_labels && has_label(al->labels, t.get())) return true;
  for (const auto& sd : s.seeds)
    if (sd.fdi == t) return true;
  return s.tooth_frames.contains(t);
}

// Moves or swaps the entries of two keys.
template <class V>
void follow(std::map<Fdi, V>& m, Fdi src, Fdi dst, bool swap) {
  // Both entries are taken out before either goes back, because inserting under an occupied key
  // would fail. With 14 at speed 1 and 15 at speed 2, a swap gives 15 speed 1 and 14 speed 2;
  // without a swap only 15 at speed 1 remains.
  auto a = m.extract(src), b = m.extract(dst);
  if (!a.empty()) {
    a.key() = dst;
    m.insert(std::move(a));
  }
  if (swap && !b.empty()) {
    b.key() = src;
    m.insert(std::move(b));
  }
}

}  // namespace

bool has_label(std::span<const uint16_t> labels, uint16_t fdi) {
  return std::find(labels.begin(), labels.end(), fdi) != labels.end();
}

// Gives tooth src the number dst. If dst already exists the two trade numbers, so two teeth are
// not merged under one.
CommandResult<RunOutput> run_renumber(const qv_case::CaseState& state, uint8_t src_n, uint8_t dst_n,
                                      const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto src = fdi_of(src_n);
  if (!src) return std::unexpected(src.error());
  auto dst = fdi_of(dst_n);
  if (!dst) return std::unexpected(dst.error());
  if (*src == *dst) return std::unexpected(invalid("the two numbers are the same"));
  const Arch arch = arch_of_tooth(src_n);
  // Labels are stored per arch and only one arch's set is rewritten below, so both numbers must
  // belong to it.
  if (arch != arch_of_tooth(dst_n))
    return std::unexpected(invalid("teeth " + std::to_string(src_n) + " and " + std::to_string(dst_n) +
                                   " are in different arches"));
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  if (s.missing.contains(*src))
    return std::unexpected(invalid("tooth " + std::to_string(src_n) + " is marked missing: there is nothing to renumber"));
  std::optional<ArchLabels> al;
  // The scan is opened only when there are labels to rewrite; an arch known by seeds or frames
  // alone can be renumbered without it.
  if (s.labels.contains(role_of(arch))) {
    auto r = arch_labels(state, s, arch);
    if (!r) return std::unexpected(r.error());
    al = std::move(*r);
  }
  if (!exists(s, al, *src))
    return std::unexpected(commands::messages::invalid("aligners-err-tooth-unknown", {{"fdi", std::to_string(src_n)}}));
  // Settled before any edit, since the relabelling below would change the answer.
  const bool swap = exists(s, al, *dst);

  qv_case::CaseState next = state;
  Dropped dropped;
  size_t relabelled = 0;
  if (al) {
    std::vector<uint16_t> labels = al->labels;
    for (auto& l : labels) {
      const uint16_t before = l;
      // One pass with an else keeps a vertex just changed to dst from being changed back. Swapping
      // 14 and 15 turns the labels 14, 15, 0 into 15, 14, 0 and counts two.
      if (l == src_n) l = dst_n;
      else if (swap && l == dst_n) l = src_n;
      relabelled += l != before;
    }
    store_labels(next, s, dropped, arch, *al->scan, std::move(labels));
  }
  for (auto& sd : s.seeds) {
    if (sd.fdi == *src) sd.fdi = *dst;
    else if (swap && sd.fdi == *dst) sd.fdi = *src;
  }
  s.forget_numbering_doubts(role_of(arch));
  if (!swap) s.missing.erase(*dst);
  // The speed of a tooth belongs to the tooth, not to its old number.
  follow(s.tooth_speed, *src, *dst, swap);
  // Frames and crowns are noted now because forget_tooth erases them. The numbers cross over: a
  // crown held by src has to be rebuilt under dst, and in a swap the other way round.
  const bool measured = s.tooth_frames.contains(*src) || s.tooth_frames.contains(*dst);
  std::vector<Fdi> reclose;
  if (s.crowns.contains(*src)) reclose.push_back(*dst);
  if (swap && s.crowns.contains(*dst)) reclose.push_back(*src);
  const Forgotten a = forget_tooth(s, dropped, *src), b = forget_tooth(s, dropped, *dst);
  const Forgotten both{a.frame || b.frame, a.solid || b.solid, a.movement || b.movement};
  // The data must be in the case before the commands below run, as they work from next. It is
  // moved out here and must not be used afterwards.
  finish(next, std::move(s), dropped);

  Value rebuilt = Value::array();
  // Without a measured frame on either tooth nothing is recomputed: crowns noted above stay
  // forgotten and the rebuilt list is empty.
  if (measured) {
    auto r = run_command("aligners.teeth.frames", next, Value{{"arch", std::string(english(arch))}}, ctx);
    if (!r) return std::unexpected(r.error());
    next = std::move(r->first);
    std::vector<uint8_t> done;
    for (Fdi t : reclose) {
      // Each rebuild starts from the state the previous one returned, so a second crown does not
      // lose the first.
      auto c = run_command("aligners.preparation.reconstruction.rebuild-tooth", next, Value{{"fdi", t.get()}}, ctx);
      if (!c) return std::unexpected(c.error());
      next = std::move(c->first);
      done.push_back(t.get());
    }
    std::sort(done.begin(), done.end());
    for (uint8_t t : done) rebuilt.push_back(t);
  }
  Value out = Value::object();
  out["src"] = src_n;
  out["dst"] = dst_n;
  out["swap"] = swap;
  out["relabelled_vertices"] = relabelled;
  out["rebuilt"] = std::move(rebuilt);
  out["dropped"] = both.json();
  // Poses, locks and reduction steps were discarded and are not recomputed, so the setup needs
  // attention if there were any.
  out["setup_outdated"] = both.movement;
  return RunOutput{std::move(next), std::move(out)};
}

// Marking a tooth missing also removes its labels, seed and computed data. Marking it present only
// takes the mark away; nothing that was removed comes back.
CommandResult<RunOutput> run_missing(const qv_case::CaseState& state, bool missing, uint8_t n,
                                     const qv_jobs::JobCtx& ctx) {
  if (!ctx.check_cancelled()) return std::unexpected(CommandError::cancelled());
  auto t = fdi_of(n);
  if (!t) return std::unexpected(t.error());
  auto data = data_of(state);
  if (!data) return std::unexpected(data.error());
  AlignersState s = std::move(*data);
  qv_case::CaseState next = state;
  Dropped dropped;
  Value out = Value::object();
  out["fdi"] = n;
  out["missing"] = missing;
  if (!missing) {
    out["was_missing"] = s.missing.erase(*t) > 0;
    finish(next, std::move(s), dropped);
    return RunOutput{std::move(next), std::move(out)};
  }
  const Arch arch = arch_of_tooth(n);
  s.missing.insert(*t);
  const bool seed = std::erase_if(s.seeds, [&](const auto& sd) { return sd.fdi == *t; }) > 0;
  s.forget_numbering_doubts(role_of(arch));
  size_t cleared = 0;
  // arch_labels fails without a scan, so that case is skipped and the tooth can still be marked.
  if (s.labels.contains(role_of(arch)) && state.case_.scan(role_of(arch))) {
    auto al = arch_labels(state, s, arch);
    if (!al) return std::unexpected(al.error());
    // New labels are stored only if a vertex carries the number; otherwise the current blob and
    // the arch's separation are kept.
    if (has_label(al->labels, n)) {
      std::vector<uint16_t> labels = al->labels;
      for (auto& l : labels)
        if (l == n) l = 0, ++cleared;
      store_labels(next, s, dropped, arch, *al->scan, std::move(labels));
    }
  }
  const Forgotten f = forget_tooth(s, dropped, *t);
  finish(next, std::move(s), dropped);
  out["labels"] = cleared;
  out["seed"] = seed;
  out["dropped"] = f.json();
  out["setup_outdated"] = f.movement;
  return RunOutput{std::move(next), std::move(out)};
}

// The schema limits the numbers only to the uint8_t type; run_renumber checks that they are
// permanent teeth of one arch.
Value renumber_schema() {
  using params::Schema;
  return Schema::object()
      .title("RenumberParams")
      .description("Parameters of the renumbering.")
      .property("src", params::tooth().description("Current number (FDI) of the tooth (required).").default_value(0))
      .property("dst", params::tooth()
                           .description("New number (FDI) of the tooth (required); a tooth that already has it\n"
                                        "takes the number `src`.")
                           .default_value(0))
      .additional_properties(false)
      .root();
}

Value missing_schema() {
  using params::Schema;
  return Schema::object()
      .title("MissingParams")
      .description("Parameters of mark-missing.")
      .property("fdi", params::tooth().description("Tooth number (FDI) (required).").default_value(0))
      .property("missing", Schema::boolean()
                               .description("`true` (default): the tooth is missing; `false`: it is present again.")
                               .default_value(true))
      .additional_properties(false)
      .root();
}

}  // namespace qva_module::manual::numbering
