// Every shader of the viewport is accepted by glslangValidator (setup.sh
// installs glslang-tools).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv_viewport/render/shaders.hpp"

namespace qv_viewport {
namespace {

namespace fs = std::filesystem;

TEST(Shaders, AcceptedByGlslangValidator) {
  // The process id in the folder name keeps test programs running at the same time from
  // overwriting each other's files.
  const fs::path dir = fs::temp_directory_path() / ("qv-viewport-shaders-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const shaders::Source* s : shaders::kAll) {
    const fs::path f = dir / s->name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the validator opens it. Holding the stream in a named variable would let the
    // validator read a partly written shader.
    std::ofstream(f) << s->text;
    const std::string cmd = "glslangValidator '" + f.string() + "' > '" + (dir / "out.txt").string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(dir / "out.txt");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << s->name << ": " << out;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv_viewport
