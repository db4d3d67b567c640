/*
 * Writes an aligner calendar for the patient as a full page: a heading, an introduction that
 * closes with the next visit or, without one, the end of the plan, and a table with a tick box per
 * aligner.
 */
#include "qva_algo/report/patient.hpp"

namespace qva_algo::report::patient {

std::string patient_html(const schedule::Calendar& c, const PatientOptions& o) {
  using namespace html;
  const Lang lang = o.lang;
  std::string rows;
  for (const schedule::Row& r : c.rows) {
    // Both limits are optional and inclusive: from 3 to 5 keeps aligners 3, 4 and 5.
    if ((o.from && r.aligner < *o.from) || (o.to && r.aligner > *o.to)) continue;
    rows += "<tr><td>&#9744;</td><td>";
    rows += std::to_string(r.number);
    if (r.passive) rows += " (" + esc(text::tr(lang, "pat-passive")) + ")";
    rows += "</td><td>" + date(lang, r.start) + "</td><td>" + date(lang, r.end) + "</td><td class=\"l\">";
    std::string todo;
    for (size_t i = 0; i < r.todo.size(); ++i) todo += (i ? "; " : "") + r.todo[i];
    rows += esc(todo) + "</td></tr>";
  }
  const std::string closing =
      o.visit ? text::fmt(lang, "pat-visit", {date(lang, *o.visit)})
              : text::fmt(lang, "pat-end", {date(lang, c.end), std::to_string(uint64_t{c.n_total} + c.offset)});
  // The label is escaped before it is filled in, because heading and intro go into the body
  // without a further esc.
  const std::string heading = text::fmt(lang, "pat-heading", {esc(o.label)});
  const std::string intro = text::fmt(lang, "pat-intro", {num(lang, c.wear_hours, 0), closing});
  const std::string body = "<h1>" + heading + "</h1><p>" + intro + "</p><table>" +
                           head(lang, {"pat-col-done", "pat-col-aligner", "pat-col-from", "pat-col-to",
                                       "<pat-col-before"}) +
                           rows + "</table>";
  return page(lang, text::tr(lang, "pat-title"), body);
}

}  // namespace qva_algo::report::patient
