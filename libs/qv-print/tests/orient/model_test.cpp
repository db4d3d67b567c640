/*
 * Checks how the model belonging to an exported shell is found and how it then marks the shell's
 * fitting side. export_model takes a shell path, looks in the package's CSV manifests and in the
 * file names, and reads the clearance from manifest.json. The tests build small packages on disk,
 * where the file contents are dummies because only paths and names matter. The last test works on
 * meshes in memory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "qv_jobs/thread_counts.hpp"
#include "qv_print/orient/model.hpp"
#include "shell_fixture.hpp"

namespace {

using namespace qv_print::orient::model;

// A package directory that lives as long as the test. The process id and the test name keep
// concurrent runs apart, and the constructor first clears what an aborted run with the same name
// may have left.
struct Package {
  fs::path root;
  Package() {
    root = fs::temp_directory_path() / ("qv_print_pkg_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "stampa_resina");
    fs::create_directories(root / "modelli_termoformatura");
  }
  ~Package() { fs::remove_all(root); }
  // Creates the parent directories as needed and replaces an existing file. Binary mode keeps line
  // ends as given.
  void write(const fs::path& rel, const std::string& text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
};

TEST(ExportModel, ManifestsNamesAndClearance) {
  Package pkg;
  pkg.write("stampa_resina/SUP_allineatore_03.stl", "x");
  pkg.write("modelli_termoformatura/SUP_modello_03.stl", "m");
  pkg.write("modelli_termoformatura/INF_x.stl", "m");
  // The blanks around the header names must be trimmed for the columns to be found. Columns go by
  // name, not by place: the manifest written further down has model first and no id.
  pkg.write("SUP_manifest_stampa.csv",
            "id, model ,shell \n1,modelli_termoformatura/SUP_modello_03.stl,stampa_resina/SUP_allineatore_03.stl\n");
  pkg.write("manifest.json", R"({"settings": {"clearance_mm": 0.2}})");
  const auto m = export_model(pkg.root / "stampa_resina" / "SUP_allineatore_03.stl");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model, pkg.root / "modelli_termoformatura" / "SUP_modello_03.stl");
  EXPECT_FLOAT_EQ(m->clearance_mm, 0.2f);
  // An earlier manifest wins.
  pkg.write("INF_manifest_stampa.csv", "model,shell\nmodelli_termoformatura/INF_x.stl,stampa_resina/SUP_allineatore_03.stl\n");
  // INF_ sorts before SUP_, though it was written later. SUP_modello_03.stl is still there and
  // fits by name, so this also shows that a manifest goes before the name rules.
  EXPECT_EQ(export_model(pkg.root / "stampa_resina" / "SUP_allineatore_03.stl")->model,
            pkg.root / "modelli_termoformatura" / "INF_x.stl");
  // The shell must sit directly in stampa_resina, and that name is matched with its case.
  EXPECT_FALSE(export_model(pkg.root / "stampa_resina" / "deeper" / "SUP_allineatore_03.stl"));
  EXPECT_FALSE(export_model(pkg.root / "Stampa_Resina" / "SUP_allineatore_03.stl"));
  fs::remove_all(pkg.root / "modelli_termoformatura");
  EXPECT_FALSE(export_model(pkg.root / "stampa_resina" / "SUP_allineatore_03.stl"));
}

TEST(ExportModel, ManifestPathsStayInsideThePackage) {
  Package pkg;
  pkg.write("secret.stl", "s");
  pkg.write("modelli_termoformatura/ok.stl", "m");
  // The check is on the form of the path: "." and an empty part are refused even where the path
  // would end at ok.stl, and so are backslashes and drive letters.
  for (const char* rel : {"../secret.stl", "/etc/passwd", "modelli_termoformatura/../../secret.stl",
                          "modelli_termoformatura/./ok.stl", "modelli_termoformatura//ok.stl", "C:\\x.stl",
                          "modelli_termoformatura\\..\\..\\secret.stl"})
    EXPECT_FALSE(package_path(pkg.root, rel)) << rel;
  EXPECT_EQ(package_path(pkg.root, "modelli_termoformatura/ok.stl"), pkg.root / "modelli_termoformatura" / "ok.stl");
  fs::create_directories(pkg.root / "inner");
  // The nested package makes ../secret.stl a file that exists, so the refusal below comes from
  // where the path leads and not from a missing file.
  pkg.write("inner/stampa_resina/A_allineatore_1.stl", "x");
  fs::create_directories(pkg.root / "inner" / "modelli_termoformatura");
  pkg.write("inner/A_manifest_stampa.csv", "model,shell\n../secret.stl,stampa_resina/A_allineatore_1.stl\n");
  EXPECT_FALSE(export_model(pkg.root / "inner" / "stampa_resina" / "A_allineatore_1.stl"));
  // Links inside the package that lead outside it are not followed, by the
  // manifest nor by the names; a link within the package is.
  fs::create_directories(pkg.root / "outside");
  pkg.write("outside/SUP_modello_1.stl", "s");
  pkg.write("inner/modelli_termoformatura/real.stl", "m");
  fs::create_symlink(pkg.root / "outside", pkg.root / "inner" / "modelli_termoformatura" / "away");
  fs::create_symlink(pkg.root / "outside" / "SUP_modello_1.stl",
                     pkg.root / "inner" / "modelli_termoformatura" / "SUP_modello_1.stl");
  fs::create_symlink("real.stl", pkg.root / "inner" / "modelli_termoformatura" / "SUP_modello_2.stl");
  pkg.write("inner/C_manifest_stampa.csv", "model,shell\nmodelli_termoformatura/away/SUP_modello_1.stl,"
                                           "stampa_resina/SUP_allineatore_1.stl\n");
  EXPECT_FALSE(model_from_manifests(pkg.root / "inner", "SUP_allineatore_1.stl"));
  EXPECT_FALSE(model_from_names(pkg.root / "inner" / "modelli_termoformatura", "SUP_allineatore_1.stl"));
  // The result is the path of the link itself, not of real.stl that it points to.
  EXPECT_EQ(model_from_names(pkg.root / "inner" / "modelli_termoformatura", "SUP_allineatore_2.stl"),
            pkg.root / "inner" / "modelli_termoformatura" / "SUP_modello_2.stl");
  // An oversized manifest is skipped whole.
  pkg.write("inner/B_manifest_stampa.csv", std::string(kMaxManifestBytes + 1, ' '));
  EXPECT_FALSE(model_from_manifests(pkg.root / "inner", "A_allineatore_1.stl"));
}

TEST(ExportModel, NameRulesCsvAndClearance) {
  Package pkg;
  const auto models = pkg.root / "modelli_termoformatura";
  for (const char* n : {"SUP_modello_3.stl", "SUP_modello_19.stl", "SUP_modello_20.stl", "SUP_modello_20_iniziale.stl",
                        "SUP_modello_99.STL"})
    pkg.write(fs::path("modelli_termoformatura") / n, "m");
  EXPECT_EQ(model_from_names(models, "SUP_allineatore_3.stl"), models / "SUP_modello_3.stl");
  // The number is compared as written, so 03 does not find 3.
  EXPECT_FALSE(model_from_names(models, "SUP_allineatore_03.stl"));
  EXPECT_FALSE(model_from_names(models, "SUP_allineatore_03.Stl"));
  EXPECT_FALSE(model_from_names(models, "SUP_allineatore_3a.stl"));
  // A _passivo shell does not go by its own number 15: it gets 20, ahead of 19 and of 3, which
  // would come last in text order. 20_iniziale and 99.STL do not count, the latter because the
  // extension must be lower case.
  EXPECT_EQ(model_from_names(models, "SUP_allineatore_15_passivo.stl"), models / "SUP_modello_20.stl");
  using F = std::vector<std::string>;
  EXPECT_EQ(csv_fields("a,\"b,c\",d"), (F{"a", "b,c", "d"}));
  EXPECT_EQ(csv_fields("\"x\"\"y\""), (F{"x\"y"}));
  // An empty line still has one field, an empty one.
  EXPECT_EQ(csv_fields(""), (F{""}));
  EXPECT_EQ(csv_fields("a,b\r\r"), (F{"a", "b"}));
  struct Case {
    const char* json;
    float want;
  };
  // A clearance that cannot be used reads as 0 instead of failing: negative, of the wrong type,
  // absent, or in a file with text after the JSON or cut short. A whole number such as 1 is
  // accepted.
  for (const auto& c : std::vector<Case>{{R"({"settings":{"clearance_mm":0.2}})", 0.2f},
                                         {R"({"settings":{"clearance_mm":1}})", 1.0f},
                                         {R"({"settings":{"clearance_mm":-1}})", 0.0f},
                                         {R"({"settings":{"clearance_mm":"0.2"}})", 0.0f},
                                         {R"({"settings":{}})", 0.0f},
                                         {R"({"settings":{"clearance_mm":0.2}} x)", 0.0f},
                                         {"{", 0.0f}}) {
    pkg.write("manifest.json", c.json);
    EXPECT_FLOAT_EQ(export_clearance(pkg.root), c.want) << c.json;
  }
  fs::remove(pkg.root / "manifest.json");
  EXPECT_EQ(export_clearance(pkg.root), 0.0f);
}

TEST(FittingFromModel, MarksTheInnerSideAndRefusesAStrangeModel) {
  const auto s = shell_fixture::tooth_shell(0.3f);
  const float clearance = s.clearance + 0.3f;
  const auto runs = qv_jobs::under_thread_counts([&] { return fitting_from_model(s.mesh, s.model, clearance).value(); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  double agree = 0, all = 0;
  for (size_t i = 0; i < s.mesh.faces.size(); ++i) {
    all += s.mesh.face_area(i);
    if (runs[0][i] == s.truth[i]) agree += s.mesh.face_area(i);
  }
  EXPECT_GE(agree / all, 0.97);
  auto moved = s.model;
  // Shifting the model by 40 along X takes it clear of the shell, so the matching share is 0 and
  // below the 30 % that the message asks for.
  for (auto& v : moved.vertices) v[0] += 40.0f;
  const auto bad = fitting_from_model(s.mesh, moved, clearance);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().share, 0.0f);
  EXPECT_EQ(bad.error().message(),
            "print-model-mismatch: 0.0 % of the shell lies on its model, at least 30 % expected (another frame or "
            "another stage)");
  // The share is a fraction and prints as a percentage with one decimal: 0.123 gives 12.3.
  EXPECT_EQ((ModelMismatch{0.123f}).message().substr(0, 27), "print-model-mismatch: 12.3 ");
  // A shell without faces has no share to judge and gives an empty list, not a mismatch.
  EXPECT_TRUE(fitting_from_model(qv_mesh::TriMesh{}, s.model, clearance).value().empty());
}

}  // namespace
