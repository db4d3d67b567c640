#pragma once
// The notes that explain a setup: one per decision or outcome, numbers and
// tooth lists only (the workspace words them). Their JSON form is an object
// with "kind" beside the fields, members sorted by key; the reader also
// takes the array form (kind, then the fields in order).
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "qv_case/fdi.hpp"
#include "qv_json/json.hpp"
#include "qva_algo/setup/params.hpp"

namespace qva_algo::setup {

using qv_case::Fdi;

struct Deviation {
  Fdi fdi = *Fdi::try_from(11);
  double off_mm = 0.0;
  double rot_deg = 0.0;
  bool operator==(const Deviation&) const = default;
};

struct LeftRotation {
  Fdi fdi = *Fdi::try_from(11);
  double deg = 0.0;
  bool operator==(const LeftRotation&) const = default;
};

namespace note {
struct OutOfAligner { std::vector<Fdi> teeth; bool operator==(const OutOfAligner&) const = default; };
struct ArchLine { bool drawn = false; bool operator==(const ArchLine&) const = default; };
struct Scope { AlignScope scope = AlignScope::All; bool operator==(const Scope&) const = default; };
struct LockedOffLine { Deviation tooth; bool operator==(const LockedOffLine&) const = default; };
struct Locked { std::vector<Fdi> teeth; bool operator==(const Locked&) const = default; };
struct Evaluation {
  std::vector<Deviation> to_align;
  std::vector<Fdi> in_place;
  bool operator==(const Evaluation&) const = default;
};
struct Anchors {
  std::vector<Fdi> teeth;
  std::vector<Fdi> aligned_in_place;
  bool operator==(const Anchors&) const = default;
};
struct Held { std::vector<Fdi> teeth; bool operator==(const Held&) const = default; };
struct Moved {
  uint64_t count = 0, of = 0;
  double max_mm = 0.0, mean_mm = 0.0;
  bool operator==(const Moved&) const = default;
};
struct NothingToMove { bool operator==(const NothingToMove&) const = default; };
struct Expansion { double posterior_mm = 0.0, canine_mm = 0.0; bool operator==(const Expansion&) const = default; };
struct Ipr { double total_mm = 0.0; uint64_t contacts = 0; bool operator==(const Ipr&) const = default; };
struct Incisors { double advance_mm = 0.0; bool operator==(const Incisors&) const = default; };
struct Midline { double shift_mm = 0.0; bool operator==(const Midline&) const = default; };
struct AnchorsNotDerotated { std::vector<LeftRotation> teeth; bool operator==(const AnchorsNotDerotated&) const = default; };
struct PartialDerotation { std::vector<LeftRotation> teeth; bool operator==(const PartialDerotation&) const = default; };
struct UnresolvedCrowding {
  double residual_mm = 0.0, overlap_max_mm = 0.0;
  bool operator==(const UnresolvedCrowding&) const = default;
};
struct Spacing { double mm = 0.0; bool operator==(const Spacing&) const = default; };
}  // namespace note

// Alternatives in declaration order: index() is the kind's number.
using Note = std::variant<note::OutOfAligner, note::ArchLine, note::Scope, note::LockedOffLine, note::Locked,
                          note::Evaluation, note::Anchors, note::Held, note::Moved, note::NothingToMove,
                          note::Expansion, note::Ipr, note::Incisors, note::Midline, note::AnchorsNotDerotated,
                          note::PartialDerotation, note::UnresolvedCrowding, note::Spacing>;

// "out_of_aligner" ... "spacing"
std::string_view kind_of(const Note& n);

// Objects with members sorted by key; a number that is not finite is null.
qv_json::Value serialize(const Note& n);
qv_json::Value serialize(const std::vector<Note>& notes);
// Object or array form; every field required, unknown members ignored.
std::expected<Note, std::string> deserialize(const qv_json::Value& v);

}  // namespace qva_algo::setup
