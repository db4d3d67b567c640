/*
 * Converts setup notes to JSON and back. Each record type lists its members once, as name and
 * pointer pairs from a fields overload, and the generic put and get overloads walk that list, so
 * writing and reading share the same names and order. A note is written as an object with its
 * fields and a "kind" text; it is read either from such an object or from an array that holds the
 * kind first and then the fields in order. The kind text is found through the variant index of
 * Note, which ties kKinds to the order of the variant's alternatives. Reading stops at the first
 * error.
 */
#include "qva_algo/setup/notes.hpp"

#include <array>
#include <cmath>
#include <tuple>

namespace qva_algo::setup {

namespace {

using qv_json::Value;
using Err = std::unexpected<std::string>;

// A member's JSON name with a pointer into the record it belongs to, valid only while that record
// lives.
template <class T>
struct F {
  const char* name;
  T* ptr;
};
template <class T>
F<T> f(const char* name, T& x) {
  return {name, &x};
}

// The fields of each record, in declaration order.
auto fields(Deviation& d) { return std::tuple(f("fdi", d.fdi), f("off_mm", d.off_mm), f("rot_deg", d.rot_deg)); }
auto fields(LeftRotation& d) { return std::tuple(f("fdi", d.fdi), f("deg", d.deg)); }
auto fields(note::OutOfAligner& n) { return std::tuple(f("teeth", n.teeth)); }
auto fields(note::ArchLine& n) { return std::tuple(f("drawn", n.drawn)); }
auto fields(note::Scope& n) { return std::tuple(f("scope", n.scope)); }
auto fields(note::LockedOffLine& n) { return std::tuple(f("tooth", n.tooth)); }
auto fields(note::Locked& n) { return std::tuple(f("teeth", n.teeth)); }
auto fields(note::Evaluation& n) { return std::tuple(f("to_align", n.to_align), f("in_place", n.in_place)); }
auto fields(note::Anchors& n) { return std::tuple(f("teeth", n.teeth), f("aligned_in_place", n.aligned_in_place)); }
auto fields(note::Held& n) { return std::tuple(f("teeth", n.teeth)); }
auto fields(note::Moved& n) {
  return std::tuple(f("count", n.count), f("of", n.of), f("max_mm", n.max_mm), f("mean_mm", n.mean_mm));
}
// A record without members: as an object it needs just its kind, and as an array it is the kind
// alone.
auto fields(note::NothingToMove&) { return std::tuple<>(); }
auto fields(note::Expansion& n) { return std::tuple(f("posterior_mm", n.posterior_mm), f("canine_mm", n.canine_mm)); }
auto fields(note::Ipr& n) { return std::tuple(f("total_mm", n.total_mm), f("contacts", n.contacts)); }
auto fields(note::Incisors& n) { return std::tuple(f("advance_mm", n.advance_mm)); }
auto fields(note::Midline& n) { return std::tuple(f("shift_mm", n.shift_mm)); }
auto fields(note::AnchorsNotDerotated& n) { return std::tuple(f("teeth", n.teeth)); }
auto fields(note::PartialDerotation& n) { return std::tuple(f("teeth", n.teeth)); }
auto fields(note::UnresolvedCrowding& n) {
  return std::tuple(f("residual_mm", n.residual_mm), f("overlap_max_mm", n.overlap_max_mm));
}
auto fields(note::Spacing& n) { return std::tuple(f("mm", n.mm)); }

// Indexed by Note::index(), so the texts must stand in the order of the variant's alternatives. A
// new alternative needs its text at the same position here and a fields overload above; a swapped
// pair would still compile but label notes wrongly.
constexpr std::array<std::string_view, 18> kKinds = {
    "out_of_aligner", "arch_line", "scope", "locked_off_line", "locked", "evaluation",
    "anchors", "held", "moved", "nothing_to_move", "expansion", "ipr",
    "incisors", "midline", "anchors_not_derotated", "partial_derotation", "unresolved_crowding", "spacing"};

// --- writing ------------------------------------------------------------------

Value put(const Fdi& x) { return x.get(); }
Value put(uint64_t x) { return x; }
// JSON has no NaN or infinity, so those are written as null.
Value put(double x) { return std::isfinite(x) ? Value(x) : Value(nullptr); }
Value put(bool x) { return x; }
Value put(AlignScope x) { return qv_json::text_of(x); }
// Declared ahead of the vector overload, whose elements may be records such as Deviation; the body
// follows below it.
template <class R>
  requires requires(R& r) { fields(r); }
Value put(const R& r);
template <class T>
Value put(const std::vector<T>& xs) {
  Value a = Value::array();
  for (const T& x : xs) a.push_back(put(x));
  return a;
}
template <class R>
  requires requires(R& r) { fields(r); }
Value put(const R& r) {
  Value o = Value::object();
  // The fields overloads take a mutable reference, so a const record is copied and the pointers
  // lead into the copy, which lives until the object is filled.
  R copy = r;
  std::apply([&](auto... fl) { ((o[fl.name] = put(*fl.ptr)), ...); }, fields(copy));
  return o;
}

// --- reading ------------------------------------------------------------------

std::expected<void, std::string> get(const Value& v, Fdi& out) {
  if (!v.is_number_integer() || v.is_number_float()) return Err("a tooth number must be an integer");
  // The sign is tested on the signed value first, because a negative number turned into uint64_t
  // would wrap to a huge one.
  const bool neg = !v.is_number_unsigned() && v.get<int64_t>() < 0;
  // The limit comes before the cast to uint8_t: 267 would otherwise be cut to 267 - 256 = 11 and
  // pass as a real tooth.
  if (neg || v.get<uint64_t>() > 255) return Err("invalid FDI tooth number");
  auto r = Fdi::try_from(static_cast<uint8_t>(v.get<uint64_t>()));
  if (!r) return Err("invalid FDI tooth number");
  out = *r;
  return {};
}
std::expected<void, std::string> get(const Value& v, uint64_t& out) {
  if (!v.is_number_integer() || v.is_number_float()) return Err("a count must be an integer");
  // Without this test -1 would wrap to the largest uint64_t and be taken as a count.
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0) return Err("a count must not be negative");
  out = v.get<uint64_t>();
  return {};
}
std::expected<void, std::string> get(const Value& v, double& out) {
  // Integers count as numbers too, so 2 reads as 2.0.
  if (!v.is_number()) return Err("expected a number");
  out = v.get<double>();
  return {};
}
std::expected<void, std::string> get(const Value& v, bool& out) {
  if (!v.is_boolean()) return Err("expected true or false");
  out = v.get<bool>();
  return {};
}
std::expected<void, std::string> get(const Value& v, AlignScope& out) {
  if (!v.is_string()) return Err("expected a scope");
  auto r = qv_json::enum_from_text<AlignScope>(v.get_ref<const std::string&>());
  if (!r) return Err(r.error().message());
  out = *r;
  return {};
}
template <class R>
  requires requires(R& r) { fields(r); }
std::expected<void, std::string> get(const Value& v, R& out);
// A start value for a list element that get then overwrites. For Fdi it is a valid tooth number,
// 11, which never reaches the list by itself, since a failed read returns before push_back.
template <class T>
T blank() {
  if constexpr (std::is_same_v<T, Fdi>)
    return *Fdi::try_from(11);
  else
    return T{};
}
// The list is replaced, not extended. On an error it keeps the elements read so far, so the caller
// must drop it.
template <class T>
std::expected<void, std::string> get(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return Err("expected a list");
  out.clear();
  for (const Value& e : v) {
    T x = blank<T>();
    if (auto r = get(e, x); !r) return r;
    out.push_back(std::move(x));
  }
  return {};
}

// Fields by name from an object, or in order from v[first..] of an array.
template <class R>
std::expected<void, std::string> get_fields(const Value& v, R& out, size_t first) {
  auto fl = fields(out);
  constexpr size_t n = std::tuple_size_v<decltype(fl)>;
  std::expected<void, std::string> res;
  if (v.is_object()) {
    std::apply(
        [&](auto... x) {
          (([&] {
             // The return leaves only this field's lambda; the fold still visits the later fields,
             // and this test makes them do nothing, so the first error is the one reported.
             if (!res) return;
             // Only the listed names are looked up. Other keys are ignored, which is what lets a
             // note's "kind" stand beside its fields.
             auto it = v.find(x.name);
             if (it == v.end()) {
               res = Err(std::string("missing field `") + x.name + "`");
               return;
             }
             // The field name goes in front of the inner message, so an error in a nested record
             // reads as a path of names from the outside in.
             if (auto r = get(*it, *x.ptr); !r) res = Err(std::string("`") + x.name + "`: " + r.error());
           }()),
           ...);
        },
        fl);
    return res;
  }
  if (!v.is_array()) return Err("expected an object or an array");
  // The length must match exactly: a Moved note has four fields after its kind, so its array needs
  // 1 + 4 = 5 elements.
  if (v.size() != first + n) return Err("wrong number of elements");
  size_t i = first;
  std::apply(
      [&](auto... x) {
        (([&] {
           if (!res) return;
           // The comma fold runs from left to right, so i steps through the array in the order of
           // the fields.
           if (auto r = get(v[i++], *x.ptr); !r) res = Err(std::string("`") + x.name + "`: " + r.error());
         }()),
         ...);
      },
      fl);
  return res;
}

template <class R>
  requires requires(R& r) { fields(r); }
std::expected<void, std::string> get(const Value& v, R& out) {
  return get_fields(v, out, 0);
}

template <size_t I>
std::expected<Note, std::string> read_kind(size_t k, const Value& v) {
  if constexpr (I < std::variant_size_v<Note>) {
    if (k != I) return read_kind<I + 1>(k, v);
    std::variant_alternative_t<I, Note> out{};
    // In an array element 0 is the kind, so the fields start at 1; an object is searched by name
    // and takes no offset.
    if (auto r = get_fields(v, out, v.is_array() ? 1 : 0); !r) return std::unexpected(r.error());
    return Note(std::in_place_index<I>, std::move(out));
  } else {
    return Err("unknown kind");
  }
}

}  // namespace

std::string_view kind_of(const Note& n) { return kKinds[n.index()]; }

Value serialize(const Note& n) {
  Value o = std::visit([](const auto& x) { return put(x); }, n);
  // Set after the fields, so a record member named "kind" would be overwritten.
  o["kind"] = std::string(kind_of(n));
  return o;
}

Value serialize(const std::vector<Note>& notes) {
  Value a = Value::array();
  for (const Note& n : notes) a.push_back(serialize(n));
  return a;
}

std::expected<Note, std::string> deserialize(const Value& v) {
  const Value* kind = nullptr;
  if (v.is_object()) {
    auto it = v.find("kind");
    if (it == v.end()) return Err("missing field `kind`");
    // Points into v, so nothing is copied and v must outlive its use.
    kind = &*it;
  } else if (v.is_array()) {
    // Tested before v[0], which must not be read on an empty array.
    if (v.empty()) return Err("an empty array is no note");
    kind = &v[0];
  } else {
    return Err("a note is an object or an array");
  }
  if (!kind->is_string()) return Err("`kind` must be a string");
  const std::string& k = kind->get_ref<const std::string&>();
  // The position in kKinds is the variant index that read_kind needs.
  for (size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i] == k) return read_kind<0>(i, v);
  return Err("unknown kind " + qv_json::quoted(k));
}

}  // namespace qva_algo::setup
