#pragma once
// Real parts for the print window's tests: a case staged by the aligner
// module (the test kit's print case, lower arch), its stage models and
// aligners built by the module's shell provider at the coarsest grid and
// written as an export package (stampa_resina/, modelli_termoformatura/,
// manifest.json), once per process; and the output of the module's print
// command for it, as the workspace hands it to the window.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_jobs/jobs.hpp"
#include "qv_json/json.hpp"
#include "qv_mesh/io.hpp"
#include "qva_algo/export/package.hpp"
#include "qva_module/commands/export/prepare.hpp"
#include "qva_module/commands/export/shells/provider.hpp"
#include "qva_module/commands/print/print.hpp"
#include "qv_print/part/part.hpp"
#include "qva_testkit/print_case.hpp"

namespace parts {

namespace fs = std::filesystem;
using qva_algo::anatomy::Arch;

struct Export {
  fs::path root;
  std::vector<fs::path> aligners;  // stage 1..n
  std::vector<fs::path> models;    // stage 1..n
  qv_json::Value output;           // aligners.production.print
  std::vector<qv_mesh::TriMesh> model_meshes;
};

inline constexpr uint32_t kStages = 3;

inline const Export& real_export() {
  static const Export e = [] {
    Export x;
    // Building the shells takes half a minute: the package is kept in the
    // build tree (or QV_PRINT_WINDOW_PARTS) and reused while its stamp (the
    // fixture and this test binary, which makes the parts) matches.
    const char* env = std::getenv("QV_PRINT_WINDOW_PARTS");
    x.root = env && *env ? fs::path(env) : fs::absolute("print-window-parts");
    std::string stamp = "v1 lower 6000 seed 3 stages " + std::to_string(kStages) + " voxel 0.5";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    stamp += " " + std::to_string(fs::file_size(self, ec)) + " " +
             std::to_string(fs::last_write_time(self, ec).time_since_epoch().count());
    namespace pkg = qva_algo::export_::package;
    auto slurp = [](const fs::path& f) {
      std::ifstream in(f, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Test processes run side by side: one builds, the others wait for it.
    fs::create_directories(x.root.parent_path());
    const int lock = ::open((x.root.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    struct Unlock {
      int fd;
      ~Unlock() {
        if (fd >= 0) ::close(fd);
      }
    } unlock{lock};
    if (slurp(x.root / "stamp.txt") == stamp) {
      for (uint32_t k = 1; k <= kStages; ++k) {
        x.models.push_back(x.root / pkg::model_name(Arch::Lower, k));
        x.aligners.push_back(x.root / pkg::aligner_name(Arch::Lower, k, false));
        x.model_meshes.push_back(qv_print::part::read_mesh(x.models.back()).value());
      }
      x.output = qv_json::Value::parse(slurp(x.root / "print.json"));
      return x;
    }
    fs::remove_all(x.root);
    fs::create_directories(x.root / "stampa_resina");
    fs::create_directories(x.root / "modelli_termoformatura");
    const auto state = qva_testkit::print_case::print_case({{Arch::Lower}, 6'000, 3, kStages});
    const auto& s = *state.module_data<qva_model::AlignersState>(qva_model::kAlignersModuleId);
    namespace ex = qva_module::commands::export_;
    const auto arches = ex::prepare(state, s).value();
    const auto in = ex::input(arches, s);
    ex::shells::Options o;
    o.voxel_mm = 0.5;
    o.tolerance_mm = 0.05;
    o.date = *qva_algo::schedule::Date::parse("2026-01-05");
    o.code = "pw1";
    o.stamp = false;
    auto made = ex::shells::ShellProvider::make(state, s, in.series, o).value();
    auto& provider = *std::get<std::unique_ptr<ex::shells::ShellProvider>>(made);
    for (uint32_t k = 1; k <= kStages; ++k) {
      const auto model = provider.model(Arch::Lower, k).value().value();
      const auto aligner = provider.aligner(Arch::Lower, k).value().value();
      const fs::path mp = x.root / pkg::model_name(Arch::Lower, k);
      const fs::path ap = x.root / pkg::aligner_name(Arch::Lower, k, false);
      (void)qv_mesh::io::write(mp, model, qv_mesh::io::MeshFormat::Stl).value();
      (void)qv_mesh::io::write(ap, aligner, qv_mesh::io::MeshFormat::Stl).value();
      x.models.push_back(mp);
      x.aligners.push_back(ap);
      x.model_meshes.push_back(model);
    }
    std::ofstream(x.root / "manifest.json") << R"({"settings": {"clearance_mm": )" << s.settings.clearance_mm
                                            << "}}";
    auto with_dir = s;
    with_dir.export_dir = x.root.string();
    qv_case::CaseState c = state;
    c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<qva_model::AlignersState>(with_dir));
    x.output = qva_module::commands::print::run_production_print(c, qv_json::Value(), qv_jobs::JobCtx::detached())
                   .value()
                   .second;
    std::ofstream(x.root / "print.json") << x.output.dump();
    std::ofstream(x.root / "stamp.txt") << stamp;
    return x;
  }();
  return e;
}

}  // namespace parts
