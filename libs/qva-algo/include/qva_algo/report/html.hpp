#pragma once
// Building blocks of the export's HTML pages: escaping, numbers and dates in
// the export language, table rows, the page frame with its embedded style
// sheet, inline PNG images and a well-formedness check of a page.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qva_algo/report/text.hpp"
#include "qva_algo/schedule/date.hpp"

namespace qva_algo::report::html {

using schedule::Date;
using text::Lang;

// The style sheet, one line of 14 rules.
extern const std::string_view kCss;

std::string esc(std::string_view s);
// Fixed notation with `decimals` digits, ties to even on the exact value,
// never "-0"; decimal comma in Italian.
std::string num(Lang lang, double v, int decimals);
std::string date(Lang lang, const Date& d);
// "<tr>" or the row start tag with that class.
std::string tr(std::string_view cls);
// A header row; a key starting with "<" makes a left-aligned cell.
std::string head(Lang lang, const std::vector<std::string_view>& keys);
std::string page(Lang lang, std::string_view title, std::string_view body);
std::string base64(std::span<const uint8_t> bytes);
std::string png_img(std::span<const uint8_t> png, std::string_view alt);
// The number of tags, or the first fault found.
std::expected<size_t, std::string> check_wellformed(std::string_view page);

}  // namespace qva_algo::report::html
