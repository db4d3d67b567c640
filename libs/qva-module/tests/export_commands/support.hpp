#pragma once
// What the export command tests share: a small staged case (the lower arch
// finishes one aligner before the upper, so it gets a passive aligner), a
// private temporary folder, and the files found in a folder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_case/case.hpp"
#include "qva_model/state.hpp"
#include "qva_testkit/print_case.hpp"

namespace export_test {

namespace fs = std::filesystem;
using qva_model::AlignersState;

inline const AlignersState& state_of(const qv_case::CaseState& c) {
  return *c.module_data<AlignersState>(qva_model::kAlignersModuleId);
}

inline qv_case::CaseState with(const qv_case::CaseState& base, const AlignersState& s) {
  qv_case::CaseState c = base;
  c.set_module(std::string(qva_model::kAlignersModuleId), qv_case::ModuleState::make<AlignersState>(s));
  return c;
}

// Upper: aligners 1 and 2; lower: aligner 1 only.
inline const qv_case::CaseState& staged_case() {
  static const qv_case::CaseState c = [] {
    const auto base = qva_testkit::print_case::print_case(
        {{qva_algo::anatomy::Arch::Lower, qva_algo::anatomy::Arch::Upper}, 6'000, 3, 2});
    AlignersState s = state_of(base);
    std::erase_if(s.stages.back().poses,
                  [](const auto& e) { return qva_algo::anatomy::arch_of(e.first) == qva_algo::anatomy::Arch::Lower; });
    return with(base, s);
  }();
  return c;
}

struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag) {
    static std::atomic<int> n{0};
    path = fs::temp_directory_path() / ("qva-export-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Every entry under the folder (folders too), relative, sorted.
inline std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace export_test
