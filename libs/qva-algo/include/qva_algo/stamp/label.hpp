#pragma once
// Label text: ranges, date, template expansion, candidate arrangements and
// their text shapes.
#include <string>
#include <utility>
#include <vector>

#include "qva_algo/schedule/date.hpp"
#include "qva_algo/stamp/params.hpp"
#include "qva_algo/stamp/text.hpp"

namespace qva_algo::stamp {

struct Layout {
  std::vector<std::string> lines;
  text::TextShape shape;
};

struct Layouts {
  std::vector<Layout> items;  // in order of preference, 1 to 3

  // `clock` gives "today" when the parameters name no date.
  static std::expected<Layouts, StampError> make(const Params& p, Arch arch,
                                                 const schedule::Clock& clock = schedule::system_seconds);
  std::vector<std::pair<double, double>> sizes() const;
};

std::expected<std::vector<std::string>, StampError> label_lines(std::string_view tmpl, Arch arch, uint32_t number,
                                                                bool passive, std::string_view date,
                                                                std::string_view code);
std::string date_text(const schedule::Date& d, DateFormat f);
std::string text_of(const std::vector<std::string>& lines);
std::vector<std::vector<std::string>> layouts(const std::vector<std::string>& lines);

}  // namespace qva_algo::stamp
