// The CLI host: app commands beside the session's, batches that mix them,
// and the render controls with golden images of a labelled case.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "qv_cli/host.hpp"
#include "qv_project/write.hpp"
#include "qv_raster/raster.hpp"
#include "qva_algo/frame.hpp"
#include "qva_algo/study_base/study_base.hpp"
#include "qva_testkit/planning.hpp"
#include "support/run_env.hpp"

namespace qv_cli::host {
namespace {

namespace fs = std::filesystem;

// A directory that lives as long as the object. The process id in its name keeps test processes
// running at the same time apart, and clearing it first removes what an earlier process with the
// same id may have left behind.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::temp_directory_path() / ("qv-cli-host-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(CliHost, AppCommandsListedLastAndDescribedWithoutTheSession) {
  auto host = CliHost::make();
  ASSERT_TRUE(host.has_value()) << host.error();
  const auto rows = host->list_commands();
  // Guards the index arithmetic below: with fewer than eight rows, rows.size() - 8 would wrap
  // around to a huge unsigned number.
  ASSERT_GE(rows.size(), 8u);
  const std::vector<std::string> want{"app.update.check",        "app.update.apply",     "app.diagnostics.status",
                                      "app.diagnostics.set",     "app.diagnostics.preview", "app.diagnostics.send",
                                      "app.settings.get",        "app.settings.set"};
  for (size_t i = 0; i < 8; ++i) {
    // Counts from the end, so the session may list however many commands it likes in front. With
    // 20 rows, i = 0 reads row 12 and i = 7 reads row 19.
    const auto& r = rows[rows.size() - 8 + i];
    EXPECT_EQ(r.id, want[i]);
    EXPECT_EQ(r.source, "app");
    // A label that still begins with the key prefix would mean that the key was shown in place of
    // its text.
    EXPECT_FALSE(r.label.empty() || r.label.starts_with("app-cmd-")) << r.label;
  }
  EXPECT_NE(rows.front().source, "app");

  auto d = host->describe_command("app.settings.set");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->source, "app");
  EXPECT_EQ(d->label_key, "app-cmd-settings-set");
  EXPECT_EQ(d->doc_key, "app-cmd-settings-set-doc");
  // The same test for the doc text: it must be present and must differ from its own key.
  EXPECT_FALSE(d->doc.empty() || d->doc == d->doc_key);
  EXPECT_TRUE(d->params_schema.is_object());
  // One extra letter must give no result, so a lookup does not settle for a command whose id is
  // merely close.
  EXPECT_FALSE(host->describe_command("app.settings.sett").has_value());
}

TEST(CliHost, MixedBatchStopsAtItsFailingIndex) {
  TempDir dir("batch");
  const char* before = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable. Afterwards the pointer serves only to tell whether the variable was set
  // at all.
  const std::string saved = before ? before : "";
  ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
  auto host = CliHost::make();
  ASSERT_TRUE(host.has_value());
  // Indexes in batch errors count from zero: app.settings.get is command 0 and succeeds, so the
  // failing session command is reported as command 1.
  auto mixed = host->batch({{"app.settings.get", Value::object()}, {"aligners.planning.staging.automatic", nullptr}});
  // The environment is put back before the first assertion on the result, since a failing ASSERT
  // returns at once and would leave later tests with a path that TempDir deletes. A variable that
  // was unset is unset again, not set to an empty string.
  if (before) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_FALSE(mixed.has_value());
  EXPECT_TRUE(mixed.error().message().starts_with("command 1 (aligners.planning.staging.automatic) failed: "))
      << mixed.error().message();

  // Session commands alone go to the session's batch, in the same form.
  auto plain = host->batch({{"view.set", Value{{"stage", 1}}}, {"no.such", nullptr}});
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().message().starts_with("command 1 (no.such) failed: ")) << plain.error().message();
  // A batch that succeeds gives one result per step.
  auto ok = host->batch({{"view.set", Value{{"stage", 1}}}});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->size(), 1u);
}

TEST(CliHost, RenderControlErrorsInOrder) {
  auto host = CliHost::make();
  ASSERT_TRUE(host.has_value());
  const std::string model_text = R"(`model` must be "scan" or "teeth")";
  // The rows also fix the order of the checks: model before stage, and stage before study, so a
  // row with two bad values expects the message of the earlier one. Model names ignore case but
  // not a trailing space. A stage must be a JSON integer of at most 4294967295, so 2.0 is refused
  // although it is whole.
  const struct {
    Value params;
    std::string error;  // empty: renders
  } cases[] = {
      {Value::array(), "render parameters must be an object"},
      {Value{{"model", "teeth "}}, model_text},
      {Value{{"model", 3}}, model_text},
      {Value{{"model", "x"}, {"stage", -1}}, model_text},
      {Value{{"stage", 2.0}}, "`stage` must be a non-negative integer"},
      {Value{{"stage", -1}}, "`stage` must be a non-negative integer"},
      {Value{{"stage", 4294967296ull}}, "`stage` must be a non-negative integer"},
      {Value{{"stage", "1"}, {"study", 1}}, "`stage` must be a non-negative integer"},
      {Value{{"study", 1}}, "`study` must be true or false"},
      {Value{{"model", "SCAN"}, {"width", 32}, {"height", 24}, {"supersample", 1}}, ""},
      {Value{{"model", "Teeth"}, {"stage", 4294967295ull}, {"width", 32}, {"height", 24}, {"supersample", 1}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    auto r = host->render_png(c.params);
    // Reading r.error() in the message is valid because gtest evaluates the streamed part only
    // when the expectation fails, and then r holds an error.
    if (c.error.empty())
      EXPECT_TRUE(r.has_value()) << r.error();
    else
      EXPECT_EQ(r ? std::string("rendered") : r.error(), c.error);
  }
}

TEST(CliHost, ScanModelKeepsViewAligners) {
  auto d = qva_testkit::planning::demo_case({.arches = {qva_algo::anatomy::Arch::Lower}, .setup = false});
  // An empty mesh is enough, because the entries are told apart by their blob reference and not by
  // their shape.
  const qv_case::BlobRef aligner = d.state.blobs.insert(qv_mesh::TriMesh{});
  d.s.aligner_view.bases.push_back({.arch = qv_case::ScanRole::Lower, .stage = 1, .mesh = aligner});
  // Taken after the base was added, so this state carries the aligner view, while d.state itself
  // stays without the module's data and serves as the counterexample below.
  const qv_case::CaseState state = d.with_state();
  auto entry = [](qv_case::BlobRef blob, bool replaces) {
    qv_scene::SceneEntry e{qv_scene::MeshItem{qv_scene::Solid{}, blob, qv_case::Pose::identity()}};
    e.role = qv_case::ScanRole::Lower;
    e.replaces_scan = replaces;
    return e;
  };
  // The scan's own mesh stands in for a crown: it is a stored blob that is not among the aligner
  // view's bases.
  const qv_case::BlobRef crown = d.state.case_.scans[0].mesh;
  EXPECT_TRUE(is_view_aligner(state, entry(aligner, false)));
  EXPECT_FALSE(is_view_aligner(state, entry(crown, false)));
  EXPECT_FALSE(is_view_aligner(d.state, entry(aligner, false)));  // no module state

  // An entry that belongs to no arch, as its role is cleared.
  qv_scene::SceneEntry free_entry = entry(crown, false);
  free_entry.role.reset();
  // The crown that replaces the scan is dropped, while the aligner and the entry without a role
  // stay in their given order. That leaves two entries, at indexes 0 and 1.
  auto kept = scan_entries(state, {entry(crown, true), entry(aligner, false), free_entry});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].mesh_item()->blob, aligner);
  EXPECT_FALSE(kept[1].role.has_value());
  // Without a stand-in every entry stays.
  EXPECT_EQ(scan_entries(state, {entry(crown, false), entry(aligner, false)}).size(), 2u);
}

// A module whose scene shows the aligner view's first cached base, as the
// aligner view does.
class OverlayModule final : public qv_module_api::Module {
 public:
  std::string_view id() const override { return "overlay"; }
  std::string_view name_key() const override { return "overlay-name"; }
  std::string_view version() const override { return "1"; }
  qv_module_api::MenuTree menu() const override { return {}; }
  std::vector<qv_module_api::CommandDesc> commands() const override { return {}; }
  std::vector<qv_module_api::CommandSpec> command_specs() const override { return {}; }
  // The module lists no commands, so whatever entry is asked for is answered as unknown.
  std::expected<void, qv_module_api::ModuleError> invoke(std::string_view entry,
                                                         qv_module_api::ModuleCtx&) const override {
    return std::unexpected(qv_module_api::ModuleError::unknown_command(entry));
  }
  bool leaf_done(const qv_case::CaseState&, std::string_view) const override { return false; }
  void select(std::string_view) override {}
  void inspector(qv_module_api::Ui&, qv_module_api::ModuleCtx&) override {}
  std::vector<qv_module_api::SceneEntry> scene() const override { return {}; }
  // Ignores the stage, so the overlay looks the same at each one and differences between renders
  // come from elsewhere. It draws from the state it is handed and gives no entries when that state
  // has no aligners data or no bases.
  std::vector<qv_module_api::SceneEntry> scene_at(const qv_case::CaseState& state,
                                                  std::optional<uint32_t>) const override {
    const auto* s = state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
    if (!s || s->aligner_view.bases.empty()) return {};
    const auto& b = s->aligner_view.bases.front();
    qv_scene::SceneEntry e{qv_scene::MeshItem{qv_scene::Solid{{0.35f, 0.6f, 0.95f, 0.45f}}, b.mesh,
                                              qv_case::Pose::identity(), false}};
    // The role ties the overlay to its arch.
    e.role = b.arch;
    return {e};
  }
  // Computes the scene at once through scene_at, so the flag is true in each case and both ways of
  // asking give the same entries.
  std::pair<std::vector<qv_module_api::SceneEntry>, bool> scene_at_nowait(
      const qv_case::CaseState& state, std::optional<uint32_t> stage) const override {
    return {scene_at(state, stage), true};
  }
  qv_project::ModuleCodec data_codec() const override { return {}; }
};

// Uses libpng's simplified interface, which wants the struct zeroed and its version set before
// reading begins. Gives nullopt when the header or the pixel data cannot be read.
std::optional<qv_raster::Image> decode(const std::vector<uint8_t>& bytes) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  // Set between the two read calls so that libpng converts the pixels to four bytes each, whatever
  // the file holds; the comparison below steps through them by four.
  img.format = PNG_FORMAT_RGBA;
  qv_raster::Image out;
  out.width = img.width;
  out.height = img.height;
  // Must follow the format, which the size macro takes into account: 240 by 180 pixels need 240 *
  // 180 * 4 = 172800 bytes.
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means rows packed without gaps, matching the buffer just sized. No
  // background is needed because the alpha channel is kept.
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// Compares with the committed golden (QV_UPDATE_GOLDENS=1 rewrites it): at
// most 0.5 % of the pixels may differ, none by more than 8 per channel.
void expect_golden(const std::vector<uint8_t>& png, const std::string& name) {
  const fs::path golden = fs::path(QV_TEST_DATA_DIR) / "render" / (name + ".png");
  // The variable counts as set whatever its value, even 0. The new file is then read back and
  // compared like an old one, so an updating run still proves that the image decodes.
  if (std::getenv("QV_UPDATE_GOLDENS")) {
    fs::create_directories(golden.parent_path());
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // file before it is opened for reading below.
    std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden " << golden;
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> want_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto got = decode(png), want = decode(want_bytes);
  // A failing ASSERT leaves only this helper; the calling test goes on with its next statement.
  ASSERT_TRUE(got && want);
  ASSERT_EQ(got->width, want->width);
  ASSERT_EQ(got->height, want->height);
  size_t differing = 0;
  int worst = 0;
  for (size_t p = 0; p < got->pixels.size(); p += 4) {
    // The largest difference among the pixel's four channels, so a pixel counts once however many
    // of its channels differ.
    int d = 0;
    for (size_t c = 0; c < 4; ++c) d = std::max(d, std::abs(int(got->pixels[p + c]) - int(want->pixels[p + c])));
    if (d > 0) ++differing;
    worst = std::max(worst, d);
  }
  const size_t pixels = got->pixels.size() / 4;
  // Half a percent in whole numbers: 240 by 180 gives 43200 pixels, so up to 216 may differ, as
  // 216 * 200 = 43200.
  EXPECT_LE(differing * 200, pixels) << name << ": " << differing << " of " << pixels << " pixels differ";
  EXPECT_LE(worst, 8) << name;
}

// The lower demonstration arch with its tooth colours, a study model and a
// view aligner (one side of the scan grown by half a millimetre).
qv_case::CaseState golden_case() {
  auto d = qva_testkit::planning::demo_case({.arches = {qva_algo::anatomy::Arch::Lower}, .setup = false});
  const auto& scan = *d.state.blobs.get(d.state.case_.scans[0].mesh);
  namespace sb = qva_algo::study_base;
  // The dereference relies on the demonstration scan having labels.
  const auto labels = *scan.vertex_labels;
  std::vector<qva_algo::Vec3> pts;
  for (const auto& v : scan.vertices) pts.push_back({v[0], v[1], v[2]});
  const auto fr = qva_algo::frame::run({pts, d.s.seeds, qva_algo::anatomy::Arch::Lower, false});
  EXPECT_TRUE(fr.has_value());
  sb::Params p;
  p.voxel_mm = 0.5;
  p.tolerance_mm = 0;
  // Only the lower arch is given; the other argument is left empty.
  const auto study = sb::run(std::nullopt, sb::ArchInput{&scan, labels, fr->arch_frame}, p);
  EXPECT_TRUE(study.has_value()) << study.error().message();
  // An EXPECT does not stop the function, so the result is tested again before use. On failure the
  // case simply has no study model and the golden comparison shows it.
  if (study && study->lower) d.s.study_models[qv_case::ScanRole::Lower] = d.state.blobs.insert(*study->lower);

  // Over one side only, so that the tooth colours show on the other.
  qv_mesh::TriMesh grown = scan;
  // The copy loses its labels, so the overlay is not coloured by tooth.
  grown.vertex_labels.reset();
  // Computed once before the first vertex moves, so each one shifts along the normal of the
  // original surface.
  const auto normals = grown.compute_vertex_normals();
  for (size_t i = 0; i < grown.vertices.size(); ++i)
    for (int c = 0; c < 3; ++c) grown.vertices[i][c] += 0.5f * normals[i][c];
  double mid = 0;
  // The mean x of the vertices, with the division done per term. For x values 0, 1 and 5 it is 2.
  for (const auto& v : grown.vertices) mid += v[0] / double(grown.vertices.size());
  // A face goes as soon as one corner lies beyond the middle, so faces that straddle it go too.
  // The vertices stay in the list, which keeps the indexes of the remaining faces valid.
  std::erase_if(grown.faces, [&](const auto& f) {
    return grown.vertices[f[0]][0] > mid || grown.vertices[f[1]][0] > mid || grown.vertices[f[2]][0] > mid;
  });
  // Inserted after the trimming so that the stored mesh is the halved one; with_state then comes
  // last, to carry this base and the study model into the returned case.
  d.s.aligner_view.bases.push_back({.arch = qv_case::ScanRole::Lower, .stage = 0, .mesh = d.state.blobs.insert(grown)});
  return d.with_state();
}

TEST(CliHost, RenderGoldensOfLabelsStudyModelsAndViewAligners) {
  auto host = CliHost::make();
  ASSERT_TRUE(host.has_value());
  ASSERT_TRUE(host->session().register_module(std::make_unique<OverlayModule>()).has_value());
  host->session().reset(golden_case(), {});
  // Stores the size, view and supersampling that the renders below rely on, since their own
  // parameters name only study and stage.
  ASSERT_TRUE(host->execute("view.set", Value{{"width", 240}, {"height", 180}, {"supersample", 1}, {"view", "occlusal_lower"}})
                  .has_value());

  // A failed render is reported here and returned as an empty image, so the test carries on to the
  // later comparisons.
  auto render = [&](Value params) {
    auto r = host->render_png(params);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : std::vector<uint8_t>{};
  };
  // The view aligner over the study model (null: the stored parameters only).
  const auto all = render(nullptr);
  expect_golden(all, "study_and_aligner");
  // Study models drawn only before treatment; the tooth colours of the scan
  // show instead.
  const auto no_study = render(Value{{"study", false}});
  expect_golden(no_study, "labels_and_aligner");
  // Compared byte for byte, without the tolerance of the goldens. Asking for study models does not
  // bring them back at stage 3.
  EXPECT_EQ(render(Value{{"stage", 3}, {"study", true}}), no_study);
  // Stage 0 matches the first render, which named no stage. Study models are back as well, so the
  // earlier study setting applied to that one render and was not stored.
  EXPECT_EQ(render(Value{{"stage", 0}}), all);
  // A stored stage is the fallback of a null one.
  ASSERT_TRUE(host->execute("view.set", Value{{"stage", 3}}).has_value());
  EXPECT_EQ(render(Value{{"stage", nullptr}}), no_study);
  // A null given to view.set clears the stored stage, and the render after it matches the very
  // first one again.
  ASSERT_TRUE(host->execute("view.set", Value{{"stage", nullptr}}).has_value());
  EXPECT_EQ(render(nullptr), all);
}

}  // namespace
}  // namespace qv_cli::host
