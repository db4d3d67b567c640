/*
 * Pins what a user or script reads from an import: the JSON of reports and warnings, the message
 * texts in English and Italian, and the codes that mesh errors turn into. Message text is looked
 * up when it is read, not when the error or warning is made, so several tests build a value once,
 * check it in English, call italian() and check the same value again. The language is state shared
 * by all tests, which is why the fixture resets it.
 */
#include <gtest/gtest.h>

#include "qv_case/import.hpp"
#include "qv_i18n/i18n.hpp"

namespace {

using namespace qv_case;
using namespace qv_case::import;

// Every test leaves the interface language in English.
class Report : public ::testing::Test {
 protected:
  // GoogleTest runs this even when a test stops at a failed assertion, so a failure after
  // italian() does not leak Italian into the next test.
  void TearDown() override { ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::En)); }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  static void italian() { ASSERT_TRUE(qv_i18n::set_language(qv_i18n::Lang::It)); }
};

TEST_F(Report, CancelledReportJson) {
  ImportReport r;
  r.cancelled = true;
  auto v = to_json(r);
  ASSERT_TRUE(v);
  // A default report still writes every key: empty lists appear as [] and counts as 0, so readers
  // need not test for absence.
  EXPECT_EQ(qv_json::dump(*v),
            R"({"cancelled":true,"cleanup":{"degenerate":0,"duplicate":0},"failed":[],"imported":[],)"
            R"("module_cleared":[],"moved":[],"replaced_roles":[],"warnings":[]})");
}

TEST_F(Report, FullReportJson) {
  ImportReport r;
  // The role is left unset, yet the JSON below expects "upper": that is what a fresh ImportedScan
  // gives.
  ImportedScan s;
  s.path = "/scans/upper.stl";
  s.scan_id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  s.role_source = RoleSource::FileName;
  s.source_name = "upper.stl";
  s.source_units = Units::Meters;
  // 64 hex digits, which must come back unchanged as the "mesh" text.
  s.mesh = *BlobRef::from_hex(std::string(64, 'a'));
  s.vertices = 3;
  s.faces = 1;
  r.imported.push_back(s);
  r.failed.push_back(FailedImport::make("/scans/x.txt", ImportError::unsupported("x.txt")));
  r.failed.push_back(FailedImport::make("/scans/gone.stl", ImportError::unreadable("gone.stl", "No such file or directory")));
  r.replaced_roles = {ScanRole::Upper, ScanRole::Lower};
  r.moved = {ScanMove{s.scan_id, ScanRole::Upper, ScanRole::Lower}};
  r.module_cleared = {"segmentation"};
  r.cleanup = {2, 1};
  auto v = to_json(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(qv_json::dump((*v)["imported"]),
            R"([{"faces":1,"mesh":")" + std::string(64, 'a') +
                R"(","path":"/scans/upper.stl","role":"upper","role_source":"file_name",)"
                R"("scan_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","source_name":"upper.stl","source_units":"m","vertices":3}])");
  // The path is the full one given to make, while the reason uses the short name given to the
  // error. An error without detail writes null instead of dropping the key.
  EXPECT_EQ(qv_json::dump((*v)["failed"][0]),
            R"({"code":"unsupported","detail":null,"path":"/scans/x.txt",)"
            R"("reason":"x.txt: unsupported file format. Use STL, OBJ or PLY."})");
  EXPECT_EQ((*v)["failed"][1]["detail"], "No such file or directory");
  // The initialiser order is scan, from, to; the JSON keys come out sorted, so "scan" lands
  // between them.
  EXPECT_EQ(qv_json::dump((*v)["moved"]), R"([{"from":"upper","scan":"67e55044-10b1-426f-9247-bb680e5fe0c8","to":"lower"}])");
  EXPECT_EQ(qv_json::dump((*v)["replaced_roles"]), R"(["upper","lower"])");

  // The byte 0xff never occurs in valid UTF-8. One bad path fails the whole report instead of
  // being replaced, and the error names the field.
  r.imported[0].path = "/scans/\xff.stl";
  auto bad = to_json(r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

TEST_F(Report, WarningMessagesInBothLanguages) {
  // The counts are passed as text and stay strings in "args"; the message places them by name, so
  // their order here does not matter.
  auto w = ImportWarning::make(WarningCode::BadFacesRemoved, "case-import-warn-bad-faces-removed",
                               {{"name", "a.stl"}, {"duplicate", "0"}, {"degenerate", "2"}});
  auto v = qv_json::to_value(w);
  ASSERT_TRUE(v);
  EXPECT_EQ(qv_json::dump(*v),
            R"({"args":{"degenerate":"2","duplicate":"0","name":"a.stl"},"code":"bad_faces_removed",)"
            R"("key":"case-import-warn-bad-faces-removed","message":"a.stl: faces removed: 2 degenerate, 0 duplicate."})");
  italian();
  // The same warning is converted again, so its message follows the language while key and args
  // stay as made.
  EXPECT_EQ((*qv_json::to_value(w))["message"], "a.stl: facce rimosse: 2 degeneri, 0 duplicate.");
}

TEST_F(Report, RoleMessage) {
  // The role argument is the plain code "lower"; the message turns it into a phrase of the current
  // language, "lower arch" or "arcata inferiore".
  auto provisional = ImportWarning::make(WarningCode::Provisional, "case-import-warn-provisional",
                                         {{"name", "s.stl"}, {"role", "lower"}});
  auto moved = ImportWarning::make(WarningCode::Provisional, "case-import-warn-provisional-moved",
                                   {{"name", "p.stl"}, {"role", "upper"}});
  auto clash = ImportError::role_clash("b.stl", ScanRole::Bite);
  // The strings are taken while English is active, because message() on the same objects gives
  // Italian after the switch.
  const std::string en[] = {provisional.message(), moved.message(), clash.message()};
  EXPECT_EQ(en[0], "s.stl: the arch could not be recognised, so it is placed as lower arch for now. Please check.");
  EXPECT_EQ(en[1], "p.stl was placed provisionally: it is now upper arch, to make room for the new scan.");
  EXPECT_EQ(en[2], "b.stl: more than one file of this import is meant as bite. Say which file goes there.");
  italian();
  EXPECT_EQ(provisional.message(),
            "s.stl: non è stato possibile riconoscere l'arcata, quindi per ora è assegnata come arcata inferiore. "
            "Verifica.");
  EXPECT_EQ(moved.message(),
            "p.stl era assegnata in modo provvisorio: ora è arcata superiore, per fare posto alla nuova scansione.");
  EXPECT_EQ(clash.message(),
            "b.stl: più di un file di questa importazione è indicato come morso. Indica quale file va assegnato.");
}

TEST_F(Report, ErrorTexts) {
  struct Row {
    ImportError error;
    std::string code, en, it;
  };
  // Keep the order when adding rows: the detail checks at the end use rows[1] (empty) and rows[2]
  // (invalid) by index.
  const Row rows[] = {
      {ImportError::cancelled(), "cancelled", "Import cancelled.", "Importazione annullata."},
      {ImportError::empty("e.stl"), "empty", "e.stl: the file contains no usable faces.",
       "e.stl: il file non contiene facce utilizzabili."},
      {ImportError::invalid("d.ply", "PLY: bad header"), "invalid", "d.ply: the file is damaged or is not a valid scan.",
       "d.ply: il file è danneggiato o non è una scansione valida."},
      {ImportError::arches_locked("future"), "arches_locked",
       "This project holds data of the future module that this version cannot read, so the arches cannot be replaced, "
       "moved or removed: update Quorvex. A scan can still go on a free arch, and the bite scans can change.",
       "Questo progetto contiene dati del modulo future che questa versione non sa leggere, quindi le arcate non si "
       "possono sostituire, spostare né rimuovere: aggiorna Quorvex. Una scansione può comunque andare su un'arcata "
       "libera e le scansioni del morso possono cambiare."},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.error.code(), r.code);
    EXPECT_EQ(r.error.message(), r.en);
  }
  italian();
  for (const Row& r : rows) EXPECT_EQ(r.error.message(), r.it);
  // The parser's text is kept out of the user's message and reaches the report only as detail.
  EXPECT_EQ(FailedImport::make("d.ply", rows[2].error).detail, "PLY: bad header");
  EXPECT_EQ(FailedImport::make("e.stl", rows[1].error).detail, std::nullopt);
}

TEST_F(Report, UnknownKeyShowsItself) {
  // The key, not the code, selects the text; a key without a translation is shown as it is.
  auto w = ImportWarning::make(WarningCode::NotClosed, "aligners-warn-not-closed-xyz", {{"name", "a"}});
  EXPECT_EQ(w.message(), "aligners-warn-not-closed-xyz");
}

TEST_F(Report, ErrorsOfMeshErrors) {
  auto u = ImportError::of_mesh("x.txt", qv_mesh::MeshError::unsupported_format("x.txt"));
  EXPECT_EQ(u.code(), "unsupported");
  EXPECT_EQ(u.detail_text(), std::nullopt);
  auto io = ImportError::of_mesh("g.stl", qv_mesh::MeshError::io_error(std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_EQ(io.code(), "unreadable");
  // Compared with the library's own text, since its wording depends on the platform.
  EXPECT_EQ(io.detail_text(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  auto f = qv_mesh::MeshError::format_error("STL", "truncated");
  auto inv = ImportError::of_mesh("t.stl", f);
  EXPECT_EQ(inv.code(), "invalid");
  // The detail is the mesh error's complete message, not just the "truncated" part.
  EXPECT_EQ(inv.detail_text(), f.message());
}

}  // namespace
