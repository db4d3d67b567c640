#pragma once
// The documents of the full export package made by the module: the print
// check of each file, the patient programmes, the treatment report and the
// note texts, all from the export documents of `qva_algo::report` and the
// print check of `qva_algo::printcheck`.
#include <string>
#include <vector>

#include "qv_json/json.hpp"
#include "qva_algo/export/package.hpp"
#include "qva_algo/printcheck/check.hpp"
#include "qva_algo/report/text.hpp"

namespace qva_module::commands::export_ {

namespace package = qva_algo::export_::package;

// The report table's form of an export note.
qva_algo::report::text::Note report_note(const qva_algo::export_::Note& note);

// The package's record of a check, and back (the problems travel as their
// JSON form; a problem the table does not know is skipped on the way back).
package::PrintCheck package_check(const qva_algo::printcheck::PrintCheck& check);
qva_algo::printcheck::PrintCheck full_check(const package::PrintCheck& check);

// Options of the print check as the package and the print-check command use
// them: no hole through the wall allowed.
qva_algo::printcheck::CheckOptions check_options(const package::CheckOptions& o);

class ReportDocuments final : public package::Documents {
 public:
  package::PrintCheck check(const qv_mesh::TriMesh& mesh, const package::CheckOptions& options) const override;
  std::vector<std::string> problem_texts(const package::PrintCheck& check,
                                         qva_algo::export_::Lang lang) const override;
  std::string patient_html(const qva_algo::schedule::Calendar& calendar, const std::string& heading,
                           qva_algo::export_::Lang lang) const override;
  std::string report_html(const package::ReportInput& input) const override;
  std::string note_text(const qva_algo::export_::Note& note, qva_algo::export_::Lang lang) const override;
};

}  // namespace qva_module::commands::export_
