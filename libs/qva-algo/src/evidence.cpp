/*
 * Looks up parameters and literature references by key in two tables and turns them into text. A
 * tooltip passes its reference keys to cite, which resolves each one and joins the short forms,
 * while the bibliography sorts whole references and prints their full form. Lookups scan linearly
 * and return the first match, or null or nullopt when there is none.
 */
#include <algorithm>
#include <vector>

#include "qva_algo/evidence.hpp"

namespace qva_algo::evidence {

std::optional<double> Param::entry(std::string_view name) const {
  if (value.kind != ParamKind::Map) return std::nullopt;
  for (const auto& e : value.entries)
    if (e.name == name) return e.value;
  return std::nullopt;
}

std::string Param::tooltip() const {
  std::string out(description);
  if (!refs.empty()) out += " [" + cite(refs) + "]";
  if (to_confirm) out += " (da confermare da un ortodontista)";
  return out;
}

// The pointer refers to the element in PARAMS itself, so the caller does not own it.
const Param* param(std::string_view key) {
  for (const auto& p : PARAMS)
    if (p.key == key) return &p;
  return nullptr;
}

std::optional<double> param_f64(std::string_view key) {
  const Param* p = param(key);
  if (!p) return std::nullopt;
  switch (p->value.kind) {
    case ParamKind::Float: return p->value.real_value;
    case ParamKind::Integer: return static_cast<double>(p->value.int_value);
    // A map has no single number, so it ends in nullopt just like an unknown key; entry reads its
    // values by name.
    case ParamKind::Map: break;
  }
  return std::nullopt;
}

std::string Ref::full() const {
  std::string out;
  out.append(authors).append(" (").append(std::to_string(year)).append("). ");
  out.append(title).append(". ").append(venue).append(".");
  if (!doi.empty()) out.append(" doi:").append(doi);
  if (!pmid.empty()) out.append(" PMID:").append(pmid);
  return out;
}

namespace {
// The texts are plain ASCII, where Unicode's letter cases are ASCII's.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// The range from '\t' to '\r' also takes in newline, vertical tab and form feed.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

std::string Ref::short_form() const {
  // Without a comma, find returns npos and substr keeps the whole string.
  const std::string_view first = authors.substr(0, authors.find(','));
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < first.size()) {
    while (i < first.size() && is_space(first[i])) ++i;
    size_t j = i;
    while (j < first.size() && !is_space(first[j])) ++j;
    if (j > i) words.push_back(first.substr(i, j - i));
    i = j;
  }
  // A last word with capitals and no lower-case letter is taken as initials and dropped: "Smith
  // JA, Doe B" of 1990 becomes "Smith 1990". A lone word is kept, so an author given only as an
  // acronym does not vanish.
  if (words.size() >= 2) {
    const std::string_view last = words.back();
    if (std::any_of(last.begin(), last.end(), is_upper) && std::none_of(last.begin(), last.end(), is_lower))
      words.pop_back();
  }
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  out += ' ';
  out += std::to_string(year);
  return out;
}

const Ref* reference(std::string_view key) {
  for (const auto& r : REFERENCES)
    if (r.key == key) return &r;
  return nullptr;
}

std::string cite(std::span<const std::string_view> keys) {
  std::string out;
  for (const auto& k : keys) {
    const Ref* r = reference(k);
    // Unknown keys are skipped before the separator is added, so they leave no stray "; ".
    if (!r) continue;
    if (!out.empty()) out += "; ";
    out += r->short_form();
  }
  return out;
}

std::string bibliography_text(std::span<const Ref> refs) {
  std::vector<const Ref*> order;
  for (const auto& r : refs) order.push_back(&r);
  // Sorts pointers, which leaves refs untouched; entries with the same authors and year keep their
  // given order.
  std::stable_sort(order.begin(), order.end(), [](const Ref* a, const Ref* b) {
    const std::string la = lower(a->authors), lb = lower(b->authors);
    if (la != lb) return la < lb;
    return a->year < b->year;
  });
  std::string out;
  for (const Ref* r : order) {
    if (!out.empty()) out += '\n';
    out += r->full();
    if (!r->note.empty()) out.append("\n    -> ").append(r->note);
  }
  return out;
}

std::string references_text() { return bibliography_text(REFERENCES); }

}  // namespace qva_algo::evidence
