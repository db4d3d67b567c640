/*
 * Tests the print commands from parameter checking to the files on disk. Checks on parameters and
 * messages call commands::execute through run and code, while most file tests use prepare, which
 * calls prepare_files directly and so can pass in cancel, progress and file operations. Cubes
 * supplies small input parts and an output folder, and snapshot records a folder's content so that
 * a test can compare it before and after a run. Checks that need Python or admesh run only where
 * those tools are installed.
 */
#include "qv_print/commands/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "../goo/goo_fixture.hpp"
#include "../job/print_fixture.hpp"
#include "../orient/admesh.hpp"
#include "../orient/shell_fixture.hpp"
#include "qv_mesh/io.hpp"

using namespace qv_print;
using commands::PrintCommandError;
using qv_json::Value;
namespace fs = std::filesystem;

namespace {

// Runs a command that is not cancelled and whose progress is ignored.
commands::CommandResult<Value> run(std::string_view id, const Value& params) {
  return commands::execute(id, params, [] { return false; }, [](float) {});
}

// Gives "ok" on success, so one EXPECT_EQ can compare success and failure alike.
std::string code(std::string_view id, const Value& params) {
  auto r = run(id, params);
  return r ? std::string("ok") : r.error().code();
}

// Holds just the resin values, without inputs or out_dir. Tests add or erase single keys to reach
// one particular check.
Value resin() {
  return Value{{"layer_um", 100},        {"exposure_s", 2.5},    {"bottom_exposure_s", 30.0}, {"bottom_layers", 3},
               {"rest_s", 1.0},          {"resin_name", "Dental LT Clear"}, {"density_g_ml", 1.1}};
}

// Writes STL bytes whatever the file's extension says. A failed ASSERT_TRUE leaves only this
// helper, and the calling test goes on.
void write_stl(const fs::path& p, const qv_mesh::TriMesh& m) {
  std::vector<uint8_t> b;
  ASSERT_TRUE(qv_mesh::io::write_to(b, m, qv_mesh::io::MeshFormat::Stl));
  goo_fixture::write_file(p, b);
}

// A file that cannot be opened reads as an empty string and gives no error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry of a folder with its content ("/" for folders).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // The map sorts by name, so tests can compare its keys with a fixed list although
  // directory_iterator has no set order. Subfolders are not entered.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_directory() ? "/" : slurp(e.path());
  return out;
}

// Collects stderr together with stdout and drops the exit status, so callers judge by the text
// alone. If the shell cannot be started the text is empty.
std::string shell_out(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Naming Draft202012Validator makes a jsonschema release that lacks this class count as not
// installed.
bool have_jsonschema() {
  return std::system("python3 -c 'import jsonschema; jsonschema.Draft202012Validator' >/dev/null 2>&1") == 0;
}

// Three cubes that the 200 mm gap keeps on plates of their own.
struct Cubes {
  // dir must stay the first member, since in and out are initialised from its path.
  goo_fixture::TempDir dir;
  fs::path in = dir.path / "in", out = dir.path / "out";
  // The widths are 8, 9 and 10 mm, so the parts differ from each other. The out folder is not
  // created here, so a first run starts without one.
  Cubes(int n = 3) {
    fs::create_directories(in);
    for (int i = 0; i < n; ++i)
      write_stl(in / ("cube" + std::to_string(i) + ".stl"),
                shapes::box({0, 0, 0}, {8.0f + float(i), 8.0f, 6.0f}));
  }
  // n may be smaller than the number of cubes written: params(1) prints only cube0, and params(0)
  // gives an empty list for the test to replace.
  Value params(int n = 3) const {
    Value p = resin();
    p["inputs"] = Value::array();
    for (int i = 0; i < n; ++i) p["inputs"].push_back((in / ("cube" + std::to_string(i) + ".stl")).string());
    p["out_dir"] = out.string();
    p["gap_mm"] = 200.0;
    return p;
  }
};

// value throws on an error, so this helper is meant for parameters that pass the checks; only
// failures of prepare_files itself come back as a result.
commands::CommandResult<Value> prepare(const Value& params, std::function<bool()> cancel = [] { return false; },
                                       std::function<void(float)> progress = [](float) {},
                                       const commands::FileOps& ops = commands::FileOps::standard()) {
  auto p = commands::read_params<commands::PrepareParams>(params).value();
  auto job = commands::print_job(p).value();
  return commands::prepare_files({p.inputs, p.dir, p.out_dir}, job, cancel, progress, ops);
}

}  // namespace

TEST(PrintCommands, TableProfilesAndMachineParams) {
  // The position in the table is tested too: profiles, machine-params, prepare.
  const auto infos = commands::command_infos();
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0].id, "print.profiles");
  EXPECT_EQ(infos[1].label_key, "print-cmd-machine-params");
  EXPECT_EQ(infos[2].doc_key, "print-cmd-prepare-doc");
  // Only the prefix counts, in lower case and with its dot: print.foo passes here although run
  // refuses it at the end of this test.
  EXPECT_TRUE(commands::is_print_command("print.foo"));
  EXPECT_FALSE(commands::is_print_command("print"));
  EXPECT_FALSE(commands::is_print_command("Print.prepare"));

  // Null and an empty object both stand for no parameters.
  for (const Value& p : {Value(nullptr), Value::object()}) {
    auto r = run("print.profiles", p);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    const auto& prof = r->at("profiles").at(0);
    EXPECT_EQ(prof.at("id"), "saturn-4-ultra-16k");
    EXPECT_EQ(prof.at("validated"), false);
    EXPECT_EQ(prof.at("machine").at("name"), "DENTAL 45");
    EXPECT_EQ(prof.at("machine").at("entries"), 160);
    // The comparison is exact, so the expected value must also go through float; the plain double
    // 211.68 is a slightly different number.
    EXPECT_EQ(prof.at("build_mm").at(0).get<double>(), double(211.68f));  // the f32 widened
  }
  // An unknown key is an error and is not silently ignored.
  EXPECT_EQ(code("print.profiles", Value{{"x", 1}}), "invalid-params");

  auto m = run("print.machine-params", nullptr);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("entries").size(), 160u);
  EXPECT_EQ(m->at("profile"), "saturn-4-ultra-16k");
  // Profile ids are case-sensitive: the capital K makes this one unknown.
  auto unknown = run("print.machine-params", Value{{"profile", "saturn-4-ultra-16K"}});
  EXPECT_EQ(unknown.error().message(), "print-unknown-profile: saturn-4-ultra-16K");
  EXPECT_EQ(run("print.foo", nullptr).error().message(), "invalid-params: print.foo is not a print command");
}

TEST(PrintCommands, PrepareParameterChecksInOrder) {
  // The missing resin values are listed together in one message, and they are reported although
  // neither inputs nor dir is given.
  EXPECT_EQ(run("print.prepare", Value{{"out_dir", "/nonexistent/x"}}).error().message(),
            "print-no-resin-preset: missing layer_um, exposure_s, bottom_exposure_s, bottom_layers, rest_s, "
            "resin_name, density_g_ml");
  // Despite its name, this value lacks only resin_name.
  Value only_name = resin();
  only_name.erase("resin_name");
  only_name["out_dir"] = "/nonexistent/x";
  EXPECT_EQ(run("print.prepare", only_name).error().message(), "print-no-resin-preset: missing resin_name");
  EXPECT_EQ(code("print.prepare", resin()), "invalid-params");  // no out_dir, before any resin value
  Value p = resin();
  p["out_dir"] = "/nonexistent/x";
  // 300 can be read as a parameter but is refused as a setting, while 70000 below already fails
  // with invalid-params. The differing codes show which step refused the value.
  p["pwm"] = 300;
  EXPECT_EQ(code("print.prepare", p), "print-invalid-settings");  // before the inputs are looked at
  p["pwm"] = 70000;
  EXPECT_EQ(code("print.prepare", p), "invalid-params");
  // pwm is still wrong here, so the answer shows that the profile is looked up before the settings
  // are checked.
  p["pwm"] = 300;
  p["profile"] = "nope";
  EXPECT_EQ(code("print.prepare", p), "print-unknown-profile");
  // Now three things are wrong at once, and the missing resin value is reported first.
  p.erase("layer_um");
  EXPECT_EQ(code("print.prepare", p), "print-no-resin-preset");
  Value neither = resin();
  neither["out_dir"] = "/nonexistent/x";
  EXPECT_EQ(run("print.prepare", neither).error().message(),
            "invalid-params: give exactly one of inputs (a list of files) and dir (a folder)");
  // An empty list counts as given, so it passes the test for exactly one source and fails with an
  // error of its own.
  Value empty = neither;
  empty["inputs"] = Value::array();
  EXPECT_EQ(run("print.prepare", empty).error().message(), "print-no-inputs: no file to print");

  // Defaults, explicit nulls and the array form.
  Value nulls = neither;
  // An explicit null must give the same defaults as a key that is left out, hence one loop for
  // both values.
  nulls["pwm"] = nullptr;
  nulls["gap_mm"] = nullptr;
  nulls["margin_mm"] = nullptr;
  for (const Value& v : {neither, nulls}) {
    auto job = commands::print_job(commands::read_params<commands::PrepareParams>(v).value()).value();
    EXPECT_EQ(job.settings.pwm, 255);
    EXPECT_EQ(job.gap_mm, 3.0f);
    EXPECT_EQ(job.margin_mm, 4.0f);
    EXPECT_EQ(job.support_params.layer_um, 100u);
    EXPECT_EQ(job.orient_params.layer_um, 100u);
  }
  // In the array form the position decides: out_dir is entry 2 and gap_mm entry 12, counted from
  // 0, and null leaves an optional value unset.
  Value arr = Value::array({nullptr, nullptr, "/o", nullptr, 50, 2.5, 30.0, 3, 1.0, "R", 1.1, nullptr, 2.0, 5.0});
  auto fromarr = commands::read_params<commands::PrepareParams>(arr).value();
  EXPECT_EQ(fromarr.out_dir, "/o");
  EXPECT_EQ(fromarr.gap_mm, 2.0f);

  // Built by hand to test the text alone: a share of 0.1234 is shown as 12.3 %.
  PrintCommandError mm;
  mm.kind = PrintCommandError::Kind::ModelMismatch;
  mm.text = "SUP_allineatore_03";
  mm.cause = "/x/modelli_termoformatura/m.stl";
  mm.share = 0.1234f;
  EXPECT_EQ(mm.message(),
            "print-model-mismatch: SUP_allineatore_03: 12.3 % of the shell lies on its model "
            "/x/modelli_termoformatura/m.stl, at least 30 % expected (another frame or another stage)");
}

TEST(PrintCommands, SchemasAreValidDraft202012) {
  const Value prep = commands::prepare_params_schema();
  EXPECT_EQ(prep.at("title"), "PrepareParams");
  EXPECT_EQ(prep.at("additionalProperties"), false);
  // Eight fits the seven resin values and out_dir; the choice between inputs and dir is left to
  // oneOf.
  EXPECT_EQ(prep.at("required").size(), 8u);
  EXPECT_EQ(prep.at("oneOf").size(), 2u);
  EXPECT_EQ(prep.at("properties").at("profile").at("description"),
            "Printer profile id (see `print.profiles`); default\n`saturn-4-ultra-16k`.");
  // The checks above have run by now, so a machine without the Python package skips only the rest.
  if (!have_jsonschema()) GTEST_SKIP() << "python3 with jsonschema is not installed";
  goo_fixture::TempDir dir;
  Value good = resin();
  good["out_dir"] = "/o";
  good["dir"] = "/i";
  // Giving both sources must be refused by the schema, just as the command itself does.
  Value both = good;
  both["inputs"] = Value::array({"a.stl"});
  // The script below picks schemas by index: 0 takes no parameters and 2 is that of prepare.
  const Value doc = Value::array({commands::no_params_schema(), commands::machine_params_schema(), prep});
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before Python opens them.
  std::ofstream(dir.path / "s.json") << doc.dump();
  std::ofstream(dir.path / "i.json") << Value::array({good, both}).dump();
  std::ofstream(dir.path / "c.py") << R"(import json, sys
from jsonschema import Draft202012Validator as V
ss = json.load(open(sys.argv[1])); good, both = json.load(open(sys.argv[2]))
for s in ss: V.check_schema(s)
print(V(ss[2]).is_valid(good), V(ss[2]).is_valid(both), V(ss[0]).is_valid({"x": 1}))
)";
  // The three words stand for the good parameters, those with both sources, and an unknown key
  // given to the schema without parameters.
  EXPECT_EQ(shell_out("python3 " + (dir.path / "c.py").string() + " " + (dir.path / "s.json").string() + " " +
                      (dir.path / "i.json").string()),
            "True False False\n");
}

TEST(PrintFiles, InputsListsAndNames) {
  goo_fixture::TempDir dir;
  const auto cube = shapes::box({0, 0, 0}, {5, 5, 5});
  // Of the five entries made here only two may be listed: the extension matches in either case,
  // but .stl is a bare name without extension, and d.stl is a folder.
  write_stl(dir.path / "b.stl", cube);
  write_stl(dir.path / "A.STL", cube);
  write_stl(dir.path / "c.obj", cube);
  write_stl(dir.path / ".stl", cube);
  fs::create_directories(dir.path / "d.stl");
  auto files = commands::stl_files(dir.path).value();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "A.STL");
  EXPECT_EQ(files[1].filename(), "b.stl");
  // 17 is the length of the prefix with its colon and space; the rest of the message is left open.
  EXPECT_EQ(commands::stl_files(dir.path / "none").error().message().substr(0, 17), "print-no-inputs: ");

  // c.obj has held STL bytes so far, which was enough for the listing. It must be real OBJ before
  // read_parts opens it.
  std::vector<uint8_t> obj;
  ASSERT_TRUE(qv_mesh::io::write_to(obj, cube, qv_mesh::io::MeshFormat::Obj));
  goo_fixture::write_file(dir.path / "c.obj", obj);
  // The parts keep the order of the list, unlike the sorted result of stl_files, and the id is the
  // file name without extension.
  auto parts = commands::read_parts({dir.path / "c.obj", dir.path / "b.stl", dir.path / "A.STL"}).value();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].first.id, "c");
  EXPECT_EQ(parts[2].first.id, "A");
  EXPECT_EQ(parts[0].second, commands::FittingSource::Geometry);

  // The id leaves out the folder, so equal names from different folders would clash and are
  // refused.
  fs::create_directories(dir.path / "x");
  fs::create_directories(dir.path / "y");
  write_stl(dir.path / "x" / "part.stl", cube);
  write_stl(dir.path / "y" / "part.stl", cube);
  EXPECT_EQ(commands::read_parts({dir.path / "x" / "part.stl", dir.path / "y" / "part.stl"}).error().message(),
            "invalid-params: two parts are named part: give files with different names");
  // The message must name the file; the reason after it is not compared.
  auto missing = commands::read_parts({dir.path / "missing.stl"});
  EXPECT_EQ(missing.error().code(), "print-read");
  EXPECT_TRUE(missing.error().message().starts_with("print-read: " + (dir.path / "missing.stl").string() + ": "));

  // dir and out_dir the same folder, also by another path; an out_dir that
  // does not exist yet is not refused here.
  Value p = resin();
  p["dir"] = dir.path.string();
  // x/.. leads back to the same folder, so comparing the two paths as text would miss it.
  p["out_dir"] = (dir.path / "x" / "..").string();
  EXPECT_EQ(run("print.prepare", p).error().message(), "invalid-params: out_dir must be another folder than dir");
  p["dir"] = (dir.path / "x").string();
  p["out_dir"] = (dir.path / "new").string();
  EXPECT_EQ(code("print.prepare", p), "ok");  // not refused early: out_dir did not exist

  // A temporary name left by someone else is passed over.
  const fs::path target = dir.path / "t.txt";
  // The name ends in a counter and .tmp. Asking for it uses up number n, so the next one tried is
  // n + 1.
  const fs::path next = commands::temp_name(target);
  // The search starts in front of .tmp and finds the dot before the counter; stem keeps that dot.
  // For a name ending in .7.tmp, n is 7, number 8 gets occupied, and the staged file must take 9.
  const std::string stem = next.string().substr(0, next.string().rfind('.', next.string().size() - 5) + 1);
  const uint64_t n = std::stoull(next.string().substr(stem.size()));
  goo_fixture::write_file(stem + std::to_string(n + 1) + ".tmp", {1});
  commands::Staged staged;
  ASSERT_TRUE(commands::write_staged(staged, target, [](job::FlushSink& s) -> commands::CommandResult<void> {
    const uint8_t b[] = {'o', 'k'};
    // A result that converts to true means the write failed.
    if (s.write(b)) return std::unexpected(PrintCommandError::invalid("write"));
    return {};
  }));
  ASSERT_EQ(staged.files.size(), 1u);
  EXPECT_EQ(staged.files[0].first.string(), stem + std::to_string(n + 2) + ".tmp");
  EXPECT_EQ(slurp(staged.files[0].first), "ok");
  // discard must delete the temporary file itself and not just forget it.
  staged.discard();
  EXPECT_FALSE(fs::exists(stem + std::to_string(n + 2) + ".tmp"));
}

TEST(PrintFiles, PlatesSummaryAndStalePlates) {
  Cubes c;
  // Keeps the reported progress in order of arrival for the checks further down.
  std::vector<float> seen;
  auto r = prepare(c.params(), [] { return false; }, [&](float f) { seen.push_back(f); });
  ASSERT_TRUE(r) << r.error().message();
  const Value& s = *r;
  EXPECT_EQ(s.at("total").at("plates"), 3);
  EXPECT_EQ(s.at("total").at("parts"), 3);
  EXPECT_EQ(s.at("profile_validated"), false);
  // Exactly one warning, so a new one added by mistake is noticed too.
  ASSERT_EQ(s.at("warnings").size(), 1u);
  EXPECT_EQ(s.at("warnings").at(0).at("code"), "print-profile-not-validated");
  // The density is kept as a float, so the expected value is widened from 1.1f.
  EXPECT_EQ(s.at("density_g_ml").get<double>(), double(1.1f));
  ASSERT_EQ(s.at("parts").size(), 3u);
  EXPECT_EQ(s.at("parts").at(1).at("fitting_source"), "geometry");
  EXPECT_EQ(s.at("plates").at(2).at("goo"), "plate_03.goo");
  EXPECT_EQ(seen.front(), 0.0f);
  // The second report is 0.1, and the writing of the plates fills the range from there to 1.
  EXPECT_FLOAT_EQ(seen[1], 0.1f);
  EXPECT_EQ(seen.back(), 1.0f);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  double volume = 0.0;
  for (const auto& p : s.at("plates")) volume += p.at("volume_ml").get<double>();
  EXPECT_DOUBLE_EQ(s.at("total").at("volume_ml").get<double>(), volume);

  const auto names = snapshot(c.out);
  std::vector<std::string> keys;
  for (const auto& [k, _] : names) keys.push_back(k);
  // The list is complete, so a temporary file left in the folder would fail the test as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"plate_01.goo", "plate_01.stl", "plate_02.goo", "plate_02.stl",
                                            "plate_03.goo", "plate_03.stl", "summary.json"}));
  const std::string text = names.at("summary.json");
  // The returned value and the file must agree to the byte, with one newline at the end; reading
  // the text back must also give an equal value.
  EXPECT_EQ(text, qv_json::dump(s, qv_json::Style::Pretty) + "\n");
  EXPECT_EQ(qv_json::parse(text).value(), s);
  if (have_jsonschema()) {
    std::ofstream(c.dir.path / "v.py") << "import json, sys\nfrom jsonschema import Draft202012Validator as V\n"
                                          "V.check_schema(json.load(open(sys.argv[1])))\n"
                                          "V(json.load(open(sys.argv[1]))).validate(json.load(open(sys.argv[2])))\n"
                                          "print('valid')\n";
    // QV_PRINT_TEST_DATA is a macro that yields a string literal and is joined with its neighbours
    // at compile time.
    EXPECT_EQ(shell_out("python3 " + (c.dir.path / "v.py").string() + " " QV_PRINT_TEST_DATA "/summary.schema.json " +
                        (c.out / "summary.json").string()),
              "valid\n");
  }
  if (goo_fixture::have_python())
    for (int i = 1; i <= 3; ++i) {
      // Each plate file is checked against the layer count that the summary gives for it.
      const auto check = goo_fixture::check_file(c.out / ("plate_0" + std::to_string(i) + ".goo"),
                                                 int(s.at("plates").at(i - 1).at("layers").get<int>()));
      EXPECT_EQ(check.status, 0) << check.output;
    }
  if (std::system("command -v admesh >/dev/null 2>&1") == 0) {
    const std::string rep = shell_out("admesh " + (c.out / "plate_02.stl").string());
    // admesh reports what it had to repair, so zeros mean that the plate's mesh was already closed
    // and consistently oriented.
    for (const char* label : {"Edges fixed", "Facets added", "Facets removed", "Backwards edges", "Degenerate facets"})
      EXPECT_EQ(admesh::value(rep, label), 0) << label << "\n" << rep;
  }

  // A second run with one part: plate_02 and plate_03 go, other names stay.
  goo_fixture::write_file(c.out / "plate_2.goo", {1});
  goo_fixture::write_file(c.out / "notes.txt", {2});
  // This name does match, but it belongs to a folder, which must stay too.
  fs::create_directories(c.out / "plate_04.goo");
  // The first run's summary is still in the folder, and plates 2 and 3 are no longer produced by
  // this one.
  auto again = prepare(c.params(1));
  ASSERT_TRUE(again) << again.error().message();
  keys.clear();
  for (const auto& [k, _] : snapshot(c.out)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"notes.txt", "plate_01.goo", "plate_01.stl", "plate_04.goo",
                                            "plate_2.goo", "summary.json"}));
  EXPECT_EQ(qv_json::parse(slurp(c.out / "summary.json")).value().at("total").at("plates"), 1);
  EXPECT_EQ(again->at("leftovers"), Value::array());  // a folder and plate_2 are no plate files
}

// Plate-named files the program did not write stay and are listed: above
// all the input itself, printed from the output folder.
TEST(PrintFiles, InputsAndForeignPlatesAreNeverRemoved) {
  Cubes c;
  fs::create_directories(c.out);
  // The input lies in the output folder under a plate name that this run does not write, since a
  // single part gives only plate_01.
  write_stl(c.out / "plate_07.stl", shapes::box({0, 0, 0}, {8.0f, 8.0f, 6.0f}));
  goo_fixture::write_file(c.out / "plate_09.goo", {3});
  const std::string input = slurp(c.out / "plate_07.stl");
  Value p = c.params(0);
  p["inputs"] = Value::array({(c.out / "plate_07.stl").string()});
  auto r = prepare(p);
  ASSERT_TRUE(r) << r.error().message();
  // Both files are reported by name and in sorted order, the input as well as the foreign one.
  EXPECT_EQ(r->at("leftovers"), Value::array({"plate_07.stl", "plate_09.goo"}));
  std::vector<std::string> keys;
  for (const auto& [k, _] : snapshot(c.out)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"plate_01.goo", "plate_01.stl", "plate_07.stl", "plate_09.goo",
                                            "summary.json"}));
  // The name alone would not show a rewritten file, so the content is compared too.
  EXPECT_EQ(slurp(c.out / "plate_07.stl"), input);

  // An input the run would overwrite is refused before anything moves.
  fs::copy_file(c.in / "cube0.stl", c.out / "plate_01.stl", fs::copy_options::overwrite_existing);
  // Taken after the copy, so before already holds the foreign content of plate_01.stl.
  const auto before = snapshot(c.out);
  p["inputs"] = Value::array({(c.out / "plate_01.stl").string()});
  auto over = prepare(p);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code(), "invalid-params") << over.error().message();
  // The refusal must come before any write: neither the plates nor the summary of the earlier run
  // may change.
  EXPECT_EQ(snapshot(c.out), before);
}

TEST(PrintFiles, CancelOnPlateTwoLeavesTheFolderAsItWas) {
  Cubes c;
  // A complete first run puts plates and a summary in place that a careless cancel could damage.
  ASSERT_TRUE(prepare(c.params()));
  goo_fixture::write_file(c.out / "notes.txt", {7});
  const auto before = snapshot(c.out);
  // Progress beyond the first plate's share means plate 2 is being written.
  std::atomic<bool> stop{false};
  // Writing starts at 0.1 and three plates share the remaining 0.9, so the first ends at 0.4. The
  // extra 1e-4 keeps rounding at exactly 0.4 from stopping too soon, and stop stays set once it is
  // true.
  auto r = prepare(
      c.params(), [&] { return stop.load(); }, [&](float f) { stop = stop || f > 0.1f + 0.9f / 3.0f + 1e-4f; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "print-cancelled");
  // Equal snapshots mean that old plates, summary and notes are untouched and that no temporary
  // file of the cancelled run remains.
  EXPECT_EQ(snapshot(c.out), before);
}

TEST(PrintFiles, FailedMoveKeepsThePreviousPlates) {
  Cubes c;
  ASSERT_TRUE(prepare(c.params()));
  const auto before = snapshot(c.out);
  commands::FileOps ops = commands::FileOps::standard();
  int moves = 0;
  // Keeps the real rename, so that moves other than the second still happen.
  auto standard = ops.rename;
  ops.rename = [&](const fs::path& from, const fs::path& to) {
    // Only the second move fails: plate_01.goo is already in place by then, and plate_01.stl is
    // the one that breaks.
    if (++moves == 2) return std::make_error_code(std::errc::no_space_on_device);
    return standard(from, to);
  };
  // With one part, plates 2 and 3 of the first run are stale. They must survive, which holds only
  // if stale plates are removed after all moves have succeeded.
  auto r = prepare(c.params(1), [] { return false; }, [](float) {}, ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "print-write");
  // The error names the final file and not the temporary one it was moved from.
  EXPECT_TRUE(r.error().message().starts_with("print-write: " + (c.out / "plate_01.stl").string() + ": "))
      << r.error().message();
  const auto after = snapshot(c.out);
  // No temporary file left, the stale plates of the earlier run still there,
  // the files not moved as they were.
  EXPECT_EQ(after.size(), before.size());
  // plate_01.goo is left out on purpose: its move succeeded before the failure, so it may hold the
  // new content.
  for (const char* kept : {"plate_01.stl", "plate_02.goo", "plate_02.stl", "plate_03.goo", "plate_03.stl", "summary.json"})
    EXPECT_EQ(after.at(kept), before.at(kept)) << kept;
}

TEST(PrintFiles, FittingSourceFromTheExportModel) {
  const auto shell = shell_fixture::tooth_shell(0.3f);
  goo_fixture::TempDir dir;
  // Lays out an export folder in which the CSV pairs each shell with its model, by paths relative
  // to the root.
  const fs::path root = dir.path / "export";
  fs::create_directories(root / "stampa_resina");
  fs::create_directories(root / "modelli_termoformatura");
  write_stl(root / "stampa_resina" / "SUP_allineatore_01.stl", shell.mesh);
  write_stl(root / "modelli_termoformatura" / "SUP_modello_01.stl", shell.model);
  std::ofstream(root / "SUP_manifest_stampa.csv")
      << "model,shell\nmodelli_termoformatura/SUP_modello_01.stl,stampa_resina/SUP_allineatore_01.stl\n";
  std::ofstream(root / "manifest.json") << R"({"settings": {"clearance_mm": 0.2}})";
  fs::create_directories(dir.path / "elsewhere");
  // The same shell outside the export has no manifest beside it, so any difference in the result
  // comes from the location alone.
  fs::copy_file(root / "stampa_resina" / "SUP_allineatore_01.stl", dir.path / "elsewhere" / "SUP_allineatore_01.stl");

  // Inside the export the fitting faces come from the model; elsewhere the geometry has to do.
  const std::pair<fs::path, const char*> cases[] = {{root / "stampa_resina", "model"}, {dir.path / "elsewhere", "geometry"}};
  for (const auto& [folder, source] : cases) {
    Value p = resin();
    p["dir"] = folder.string();
    // Separate output folders keep the second case from meeting the plates of the first.
    p["out_dir"] = (dir.path / ("out-" + std::string(source))).string();
    auto r = run("print.prepare", p);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->at("parts").at(0).at("fitting_source"), source);
    EXPECT_EQ(r->at("parts").at(0).at("id"), "SUP_allineatore_01");
  }
  // A model of another shape: too little of the shell lies on it.
  write_stl(root / "modelli_termoformatura" / "SUP_modello_01.stl", shapes::box({40, 40, 0}, {45, 45, 5}));
  Value p = resin();
  // Given as a single file this time, which shows that the export is found from inputs as well as
  // from dir.
  p["inputs"] = Value::array({(root / "stampa_resina" / "SUP_allineatore_01.stl").string()});
  p["out_dir"] = (dir.path / "out-x").string();
  auto r = run("print.prepare", p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "print-model-mismatch");
  // The mismatch must be noticed before the output folder is created.
  EXPECT_FALSE(fs::exists(dir.path / "out-x"));
}
