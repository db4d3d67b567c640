#pragma once
// Role hints from scan file names: English, Italian and German words for the
// arches, English and Italian for a bite registration.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_case/case.hpp"

namespace qv_case::names {

struct Tokens {
  std::vector<std::string> words;  // runs of a-z, in order
  std::string squashed;            // the words joined
};

// Splits camel case (UpperJaw -> Upper Jaw), lower-cases, and keeps the runs
// of ASCII small letters; everything else separates.
Tokens tokens(std::string_view text);
// Upper or lower when the name speaks of exactly one arch.
std::optional<ScanRole> arch_hint(std::string_view name);
// Bite when the last path component holds a bite word, else its arch hint.
std::optional<ScanRole> role_from_name(std::string_view name);

}  // namespace qv_case::names
