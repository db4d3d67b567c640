#include "qv_diagnostics/queue/queue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "qv_base/file.hpp"
#include "qv_json/json.hpp"

namespace qv_diagnostics::queue {
namespace {

std::atomic<uint64_t> g_seq{0};

std::string padded(uint64_t v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

bool is_entry_name(const std::filesystem::path& p) {
  const std::string name = qv_json::utf8_lossy(p.filename().string());
  return !name.starts_with(".") && name.ends_with(".json");
}

}  // namespace

std::string entry_name(uint64_t unix_ms, uint64_t seq, std::string_view id) {
  // The id is ours (a UUID); anything else in it could name another folder.
  std::string safe(id);
  for (char& c : safe)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) c = '_';
  return padded(unix_ms, 16) + "-" + padded(seq % 1000000, 6) + "-" + safe + ".json";
}

std::expected<void, std::string> Queue::push(const event::Event& e) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return std::unexpected(ec.message());
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  const std::string name = entry_name(static_cast<uint64_t>(ms), g_seq.fetch_add(1), e.id);
  auto text = qv_json::to_text(e);
  if (!text) return std::unexpected(text.error().message());
  // A hidden temporary, created new, so that entries() never lists it and
  // no planted link is written through.
  if (auto w = qv_base::replace_file(dir_ / name, *text, 0666, "."); !w)
    return std::unexpected("cannot write " + (dir_ / name).string() + ": " + w.error().message());

  auto list = entries();
  uint64_t total = 0;
  for (const auto& en : list) total += en.size;
  size_t count = list.size();
  for (const auto& en : list) {
    if (count <= max_entries_ && total <= max_bytes_) break;
    std::error_code rec;
    if (fs::remove(en.path, rec)) {
      --count;
      total = total >= en.size ? total - en.size : 0;
    }
  }
  return {};
}

std::vector<Entry> Queue::entries() const {
  namespace fs = std::filesystem;
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!is_entry_name(it->path())) continue;
    std::error_code sec;
    const auto size = it->file_size(sec);
    if (sec) continue;
    out.push_back({it->path(), size});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return out;
}

std::vector<std::pair<std::filesystem::path, event::Event>> Queue::batch(size_t most, uint64_t budget) const {
  std::vector<std::pair<std::filesystem::path, event::Event>> out;
  uint64_t sum = 0;
  for (const auto& en : entries()) {
    if (out.size() >= most) break;
    std::ifstream in(en.path, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    const std::string bytes = ss.str();
    auto e = event::event_from_json(bytes);
    if (!e) {
      std::error_code ec;
      std::filesystem::remove(en.path, ec);
      continue;
    }
    sum += bytes.size() + 1;
    if (!out.empty() && sum > budget) break;
    out.emplace_back(en.path, std::move(*e));
  }
  return out;
}

void Queue::remove(const std::vector<std::filesystem::path>& paths) const {
  for (const auto& p : paths) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
}

void Queue::clear() const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir_, ec), end;
  if (ec) return;
  std::vector<fs::path> files;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (it->is_regular_file(sec)) files.push_back(it->path());
  }
  remove(files);
}

}  // namespace qv_diagnostics::queue
