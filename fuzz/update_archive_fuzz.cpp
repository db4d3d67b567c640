// Release archive unpacking: no input may crash, hang, write outside the
// destination, leave a link, or leave a file with setuid, setgid or
// world-write bits. The first byte picks the form: standalone zip, tar.gz
// or macOS zip.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

#include "qv_update/apply/archive.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& base() {
  static const fs::path b = [] {
    std::string t = (fs::temp_directory_path() / "qv-archive-fuzz-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(base(), ec);
    });
    return fs::path(t);
  }();
  return b;
}

void check_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) std::abort();
    if (S_ISLNK(st.st_mode)) std::abort();
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) std::abort();
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID | S_IWOTH))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fs::path archive = base() / "input";
  const fs::path box = base() / "box";
  const fs::path dest = box / "dest";
  std::error_code ec;
  fs::remove_all(box, ec);
  fs::create_directories(dest);
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  const qv_update::apply::ExtractLimits limits{1 << 20, 256};
  switch (data[0] % 3) {
    case 0: (void)qv_update::apply::extract_zip(archive, dest, limits); break;
    case 1: (void)qv_update::apply::extract_tar_gz(archive, dest, limits); break;
    default: (void)qv_update::apply::extract_app_zip(archive, dest, limits); break;
  }
  // Nothing beside the destination.
  for (const auto& e : fs::directory_iterator(box))
    if (e.path() != dest) std::abort();
  check_tree(dest);
  return 0;
}
