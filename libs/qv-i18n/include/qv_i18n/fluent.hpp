#pragma once
// The Fluent runtime of the message files: comments, messages with
// single- and multi-line patterns, variables `{ $name }`, string and number
// literals, message references `{ other-id }` and select expressions whose
// variants are matched by exact text. Terms, attributes and functions are
// not used by any file and are rejected as syntax errors.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv_i18n::fluent {

struct ParseError {
  size_t line = 0;  // counted from 1
  std::string reason;
  std::string text() const;  // "line 3: expected '='"
};

// Named arguments; values are always text (callers format numbers).
using Args = std::map<std::string, std::string, std::less<>>;

class Resource;

// Formats message `id` from the first resource of `chain` holding it;
// absent when none does. References to other messages are looked up along
// the same chain with the same arguments. A missing variable shows as
// "{$name}", a missing reference as "{id}", a cyclic one as "{???}".
std::optional<std::string> format(std::span<const Resource> chain, std::string_view id,
                                  const Args* args = nullptr);

// One parsed message file. Copies share the parsed data.
class Resource {
 public:
  Resource();
  // Parses a whole file (CRLF line ends are accepted). An entry with a
  // syntax error is left out and reported in `errors` when given; the other
  // entries are kept. A message defined twice keeps its first definition.
  static Resource parse(std::string_view text, std::vector<ParseError>* errors = nullptr);

  bool has(std::string_view id) const;
  // Message identifiers in file order.
  const std::vector<std::string>& ids() const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
  friend std::optional<std::string> format(std::span<const Resource>, std::string_view, const Args*);
};

}  // namespace qv_i18n::fluent
