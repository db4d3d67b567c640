/*
 * Checks the print tracking commands: which aligners a case needs, how their status may change,
 * and the JSON and messages that come back. Most tests build a state with `staged`, add print
 * records by hand, wrap it with `with` and pass it to `run`. A successful result is a pair of the
 * new case state and the JSON output; a failed one carries an error kind and text. The input state
 * is const, so a test that chains marks must feed the returned state into the next call. Texts are
 * compared word for word, which is why the fixture sets the language before each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv_i18n/i18n.hpp"
#include "qva_module/commands/print/print.hpp"
#include "qva_module/commands/registry.hpp"
#include "cases.hpp"

namespace {

namespace pr = qva_module::commands::print;
namespace fs = std::filesystem;
using qv_case::ScanRole;
using qv_json::Value;
using qva_model::AlignersState;
using qva_model::MarkSource;
using qva_model::PrintKey;
using qva_model::PrintRecord;
using qva_model::PrintStatus;

using namespace qva_print_test;

// The state must hold the aligners module, since the pointer is dereferenced unchecked. States
// built by `with`, and those returned by a successful mark, do.
const AlignersState& state_of(const qv_case::CaseState& c) {
  return *c.module_data<AlignersState>(qva_model::kAlignersModuleId);
}

std::vector<std::string> ids(const std::vector<PrintKey>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.to_string());
  return out;
}

// Both ends are included, so 11 to 12 gives two ids, and `from` above `to` gives none. Any prefix
// other than "SUP" means the lower arch.
std::vector<std::string> range(std::string_view prefix, uint32_t from, uint32_t to, bool passive) {
  std::vector<std::string> out;
  for (uint32_t k = from; k <= to; ++k) out.push_back(PrintKey{prefix == "SUP" ? ScanRole::Upper : ScanRole::Lower, k, passive}.to_string());
  return out;
}

std::vector<std::string> cat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Marks go to mark_at so that the recorded time is the fixed `now` and can be compared exactly.
// Other commands are looked up in the registry and ignore `now`. The deduced return type requires
// both paths to return the same type.
auto run(std::string_view id, const qv_case::CaseState& c, const Value& p, int64_t now = 1700000000) {
  if (id == "aligners.print.mark") return pr::mark_at(c, p, qv_jobs::JobCtx::detached(), now);
  return qva_module::commands::find(id)->execute(c, p, qv_jobs::JobCtx::detached());
}

class PrintTest : public ::testing::Test {
 protected:
  // The language is global to the process, so each test sets it again instead of relying on what
  // the previous one left.
  void SetUp() override { (void)qv_i18n::set_language(qv_i18n::Lang::En); }
};

TEST_F(PrintTest, SeriesPadsTheShorterArchWithPassiveAligners) {
  struct Case {
    uint32_t upper, lower;
    pr::Which which;
    std::vector<std::string> want;
  };
  // The longer arch sets the length: with 10 and 12 stages the upper arch gets passive aligners 11
  // and 12. An arch that never moves gets no passive ones, so 0 and 3 gives the lower three alone.
  const std::vector<Case> cases = {
      {10, 12, pr::Which::All, cat({range("SUP", 1, 10, false), range("SUP", 11, 12, true), range("INF", 1, 12, false)})},
      {10, 12, pr::Which::Upper, cat({range("SUP", 1, 10, false), range("SUP", 11, 12, true)})},
      {10, 12, pr::Which::Lower, range("INF", 1, 12, false)},
      {0, 3, pr::Which::All, range("INF", 1, 3, false)},
      {0, 3, pr::Which::Upper, {}},
      {0, 0, pr::Which::All, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.upper) + "/" + std::to_string(c.lower));
    EXPECT_EQ(ids(pr::series(staged(c.upper, c.lower), c.which)), c.want);
  }
}

TEST_F(PrintTest, ListingsOnCasesWithoutAligners) {
  const auto lower_only = with(staged(0, 3));
  auto status = run("aligners.print.status", lower_only, Value{{"arch", "upper"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->second["total"], 0);
  // Every status is listed even at zero, so a reader of the JSON need not test for absent keys.
  EXPECT_EQ(status->second["by_status"],
            (Value{{"missing", 0}, {"queued", 0}, {"sent", 0}, {"printed", 0}, {"failed", 0}, {"reprint", 0}}));
  const std::string none = "there are no aligners yet: run Aligners first";
  // An empty selection is an error for the parts listing, although the lower arch has aligners,
  // while the status command reports a total of 0.
  EXPECT_EQ(run("aligners.print.parts", lower_only, Value{{"arch", "upper"}}).error().text, none);

  const qv_case::CaseState empty{qv_case::Case::make("P1")};
  EXPECT_EQ(run("aligners.print.status", empty, Value())->second["total"], 0);
  EXPECT_EQ(run("aligners.print.parts", empty, Value()).error().text, none);
  EXPECT_EQ(run("aligners.production.print", empty, Value()).error().text, none);
  // Marking has no special message for a case without aligners: the id simply is not part of the
  // series.
  EXPECT_EQ(run("aligners.print.mark", empty, Value{{"ids", {"SUP-01"}}, {"status", "queued"}}).error().text,
            "SUP-01 is not an aligner of this case: use the ids of the list of aligners to print, like SUP-03 or INF-12-P");
}

// The whole table: every current state, every new status, every source.
TEST_F(PrintTest, TransitionTable) {
  using S = std::optional<PrintStatus>;
  const S missing, queued = PrintStatus::Queued, sent = PrintStatus::Sent, printed = PrintStatus::Printed,
                   failed = PrintStatus::Failed, reprint = PrintStatus::Reprint;
  const std::vector<S> froms = {missing, queued, sent, printed, failed, reprint};
  auto in = [](const std::vector<S>& set, S s) { return std::find(set.begin(), set.end(), s) != set.end(); };
  // States the rules a second time, apart from the code under test, so a changed rule must be
  // changed here too. Queueing, sending and failing depend on the current status alone. Printed
  // and reprint also depend on the source: the printer may report printed only after sent, and
  // reprint is left to the user.
  auto allowed = [&](S from, PrintStatus to, MarkSource by) {
    switch (to) {
      case PrintStatus::Queued: return in({missing, failed, reprint}, from);
      case PrintStatus::Sent: return from != printed;
      case PrintStatus::Failed: return in({queued, sent}, from);
      case PrintStatus::Printed:
        return by == MarkSource::User ? from != printed : by == MarkSource::Printer && from == sent;
      case PrintStatus::Reprint: return by == MarkSource::User && in({printed, failed}, from);
    }
    return false;
  };
  // These arrays and the casts below use the enumerators' numeric values: status 0 to 4 and source
  // 0 to 2, in the order written here.
  const char* kStatus[] = {"queued", "sent", "printed", "failed", "reprint"};
  const char* kBy[] = {"user", "printer", "app"};
  const char* kLabel[] = {"Queued", "Sent", "Printed", "Failed", "To print again"};
  int accepted = 0;
  for (S from : froms)
    for (int to = 0; to < 5; ++to)
      for (int by = 0; by < 3; ++by) {
        AlignersState s = staged(2, 0);
        // The old job and reason are there to prove that an accepted mark replaces the whole
        // record: the expected one has neither.
        if (from) s.prints[key("SUP-01")] = PrintRecord{*from, 5, MarkSource::User, "old", "why"};
        const auto c = with(s);
        const bool want = allowed(from, PrintStatus(to), MarkSource(by));
        SCOPED_TRACE(std::string(from ? kStatus[int(*from)] : "missing") + " -> " + kStatus[to] + " by " + kBy[by]);
        auto r = run("aligners.print.mark", c, Value{{"ids", {"SUP-01"}}, {"status", kStatus[to]}, {"by", kBy[by]}});
        // Must stop the test on a mismatch, because the lines below read either the value or the
        // error according to `want`.
        ASSERT_EQ(r.has_value(), want);
        if (want) {
          ++accepted;
          const PrintRecord got = state_of(r->first).prints.at(key("SUP-01"));
          EXPECT_EQ(got, (PrintRecord{PrintStatus(to), 1700000000, MarkSource(by), std::nullopt, std::nullopt}));
          continue;
        }
        EXPECT_EQ(r.error().kind, qv_command::CommandError::Kind::Invalid);
        // The source is judged before the current status: the app gets this message from all six
        // states, even when the aligner is already printed. A printer that reports a queued
        // aligner as done gets the general message instead.
        if (to == int(PrintStatus::Printed) && by == int(MarkSource::App))
          EXPECT_EQ(r.error().text, "SUP-01 is marked printed only when you confirm it or the printer reports it done");
        else
          EXPECT_EQ(r.error().text, std::string("SUP-01 cannot go from “") + (from ? kLabel[int(*from)] : "To print") +
                                        "” to “" + kLabel[to] + "”");
      }
  // Of 6 × 5 × 3 = 90 combinations. Queued has 3 starting states and sent 5, each open to 3
  // sources; printed has 5 for the user and 1 for the printer.
  EXPECT_EQ(accepted, 38);  // 9 queued, 15 sent, 6 failed, 6 printed, 2 reprint
}

TEST_F(PrintTest, MarkIsAllOrNone) {
  AlignersState s = staged(3, 0);
  s.prints[key("SUP-02")] = PrintRecord{PrintStatus::Printed, 9, MarkSource::User, {}, {}};
  const auto c = with(s);
  // SUP-01 alone could be queued, but one unknown id refuses the whole request.
  auto unknown = run("aligners.print.mark", c, Value{{"ids", {"SUP-01", "SUP-99"}}, {"status", "queued"}});
  EXPECT_EQ(unknown.error().text,
            "SUP-99 is not an aligner of this case: use the ids of the list of aligners to print, like SUP-03 or INF-12-P");
  auto blocked = run("aligners.print.mark", c, Value{{"ids", {"SUP-01", "SUP-02"}}, {"status", "sent"}});
  EXPECT_EQ(blocked.error().text, "SUP-02 cannot go from “Printed” to “Sent”");
  // Neither id may go to reprint here, and the error names the one given first.
  auto reprint = run("aligners.print.mark", c, Value{{"ids", {"SUP-02", "SUP-01"}}, {"status", "reprint"}, {"by", "printer"}});
  EXPECT_EQ(reprint.error().text, "SUP-02 cannot go from “Printed” to “To print again”");
  EXPECT_EQ(state_of(c).prints.size(), 1u);

  // Ids are trimmed and their numbers normalized before duplicates are dropped: " SUP-3 " and
  // "SUP-03" become one entry. Results keep the order of the request. The job keeps its outer
  // spaces, while a reason of spaces only is left out, and an absent "by" means the user.
  auto ok = run("aligners.print.mark", c,
                Value{{"ids", {" SUP-3 ", "SUP-03", "SUP-1"}}, {"status", "queued"}, {"job", "  plate 7 "}, {"reason", "  "}});
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->second["marked"].size(), 2u);
  EXPECT_EQ(ok->second["marked"][0]["id"], "SUP-03");
  EXPECT_EQ(ok->second["marked"][0]["record"],
            (Value{{"at", 1700000000}, {"at_utc", "2023-11-14T22:13:20Z"}, {"by", "user"}, {"job", "  plate 7 "}}));
  EXPECT_EQ(ok->second["marked"][1]["id"], "SUP-01");
  EXPECT_EQ(ok->second["summary"]["printed_ids"], Value::array({"SUP-02"}));
  // Missing here means not yet printed, so the two aligners just queued are still listed, now in
  // series order and not in request order.
  EXPECT_EQ(ok->second["summary"]["missing_ids"], Value::array({"SUP-01", "SUP-03"}));
  EXPECT_EQ(ok->second["summary"]["by_status"]["queued"], 2);
  // A job of spaces only is no job; the clock before 1970 records 0.
  auto early = run("aligners.print.mark", ok->first, Value{{"ids", {"SUP-1"}}, {"status", "sent"}, {"job", " "}}, -50);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->second["marked"][0]["record"], (Value{{"at", 0}, {"at_utc", "1970-01-01T00:00:00Z"}, {"by", "user"}}));
}

TEST_F(PrintTest, MarkParameters) {
  const auto c = with(staged(2, 0));
  const std::string no_ids = "give at least one aligner, like SUP-03 or INF-12-P";
  // The check for ids comes first: with the status absent as well, the message is still about the
  // ids.
  EXPECT_EQ(run("aligners.print.mark", c, Value()).error().text, no_ids);
  EXPECT_EQ(run("aligners.print.mark", c, Value{{"ids", Value::array()}, {"status", "sent"}}).error().text, no_ids);
  // In turn: no status, an unknown status, and an unknown key. An unexpected key is refused, not
  // ignored.
  for (const Value& bad : {Value{{"ids", {"SUP-01"}}}, Value{{"ids", {"SUP-01"}}, {"status", "done"}},
                           Value{{"ids", {"SUP-01"}}, {"status", "sent"}, {"plate", 1}}})
    EXPECT_TRUE(run("aligners.print.mark", c, bad).error().text.starts_with("parameters: ")) << bad.dump();
  // Parameters may also come as an array, in the order ids, status, by.
  auto positional = run("aligners.print.mark", c, Value::array({Value::array({"SUP-02"}), "sent", "printer"}));
  ASSERT_TRUE(positional);
  EXPECT_EQ(state_of(positional->first).prints.at(key("SUP-02")).by, MarkSource::Printer);
  EXPECT_TRUE(run("aligners.print.parts", c, Value{{"arch", "both"}}).error().text.starts_with("parameters: "));

  auto ctx = qv_jobs::JobCtx::detached();
  // Cancelled before the call, with a request that would otherwise succeed, so the error can come
  // only from the token.
  ctx.cancel_token().cancel();
  EXPECT_EQ(pr::mark_at(c, Value{{"ids", {"SUP-01"}}, {"status", "sent"}}, ctx, 1).error().kind,
            qv_command::CommandError::Kind::Cancelled);
}

TEST_F(PrintTest, PartObjectsAndPaths) {
  EXPECT_EQ(pr::utc_text(1700000000), "2023-11-14T22:13:20Z");
  // The last second of a leap day: 2000 is a leap year because it divides by 400, and 86399 is one
  // second short of a full day.
  EXPECT_EQ(pr::utc_text(951782400 + 86399), "2000-02-29T23:59:59Z");

  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("qv-print-" + std::to_string(::getpid()));
  fs::create_directories(dir / "stampa_resina");
  std::ofstream(dir / "stampa_resina" / "SUP_allineatore_03.stl") << "x";
  std::ofstream(dir / "stampa_resina" / "SUP_allineatore_12_passivo.stl") << "x";
  fs::create_directories(dir / "stampa_resina" / "SUP_allineatore_04.stl");  // not a regular file

  AlignersState s = staged(10, 12);
  auto part = [&](std::string_view id) { return pr::part_json(s, key(id)); };
  // The file already exists on disk, but without an export folder in the state the path is null.
  EXPECT_EQ(part("SUP-03")["path"], Value());
  s.export_dir = dir.string();
  EXPECT_EQ(part("SUP-03")["path"], (dir / "stampa_resina" / "SUP_allineatore_03.stl").string());
  // A path is given only for a regular file: SUP-04 is a directory and SUP-05 does not exist, and
  // both give null.
  EXPECT_EQ(part("SUP-04")["path"], Value());
  EXPECT_EQ(part("SUP-05")["path"], Value());
  EXPECT_EQ(part("SUP-12-P"),
            (Value{{"id", "SUP-12-P"}, {"label", "SUP 12 P"}, {"arch", "upper"}, {"stage", 12}, {"passive", true},
                   {"path", (dir / "stampa_resina" / "SUP_allineatore_12_passivo.stl").string()}, {"status", "missing"}}));
  EXPECT_EQ(pr::part_label(key("INF-123")), "INF 123");

  s.prints[key("INF-02")] = PrintRecord{PrintStatus::Failed, 1700000000, MarkSource::Printer, "plate_07", "stop"};
  auto out = run("aligners.production.print", with(s), Value());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->second["print_parts"].size(), 24u);
  EXPECT_EQ(out->second["export_dir"], dir.string());
  EXPECT_EQ(out->second["printed"], 0);
  // A failed print still counts as missing, so the record on INF-02 does not lower the number.
  EXPECT_EQ(out->second["missing"], 24);
  // The 12 upper aligners take indexes 0 to 11 and INF-01 takes 12, so index 13 is INF-02.
  EXPECT_EQ(out->second["print_parts"][13]["record"],
            (Value{{"at", 1700000000}, {"at_utc", "2023-11-14T22:13:20Z"}, {"by", "printer"}, {"job", "plate_07"}, {"reason", "stop"}}));
  auto parts = run("aligners.print.parts", with(s), Value{{"arch", "lower"}});
  EXPECT_EQ(parts->second["parts"].size(), 12u);
  fs::remove_all(dir);
}

TEST_F(PrintTest, ItalianMessages) {
  (void)qv_i18n::set_language(qv_i18n::Lang::It);
  AlignersState s = staged(2, 0);
  s.prints[key("SUP-01")] = PrintRecord{PrintStatus::Printed, 1, MarkSource::User, {}, {}};
  // Both the sentence and the status names inside it are translated, while the aligner id stays
  // the same in each language.
  EXPECT_EQ(run("aligners.print.mark", with(s), Value{{"ids", {"SUP-01"}}, {"status", "failed"}}).error().text,
            "SUP-01 non può passare da «Stampato» a «Non riuscito»");
  (void)qv_i18n::set_language(qv_i18n::Lang::En);
}

}  // namespace
