#pragma once
// Outside tools reading back an export folder, for the tests of the export
// commands: b3sum on the manifest's digests, python3-icalendar on the
// calendar, tidy on an HTML page, pngcheck on the PNG images embedded in a
// page and admesh on an STL. Each returns an empty text when the tool
// accepts the file, else what went wrong. The tools come from
// scripts/setup.sh.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "qv_json/json.hpp"

namespace qva_testkit::export_tools {

namespace fs = std::filesystem;

inline int sh(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int rc = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Every file of manifest.json checked by b3sum against its listed digest;
// `scratch` is a folder outside the export for the listing.
inline std::string b3sum_manifest(const fs::path& dir, const fs::path& scratch) {
  const auto m = qv_json::Value::parse(slurp(dir / "manifest.json"), nullptr, false);
  if (!m.is_object() || !m.contains("files")) return "no manifest";
  std::string listing;
  for (const auto& e : m["files"]) listing += e["blake3"].get<std::string>() + "  " + e["name"].get<std::string>() + "\n";
  const fs::path sums = scratch / "manifest.b3";
  std::ofstream(sums, std::ios::binary) << listing;
  std::string out;
  const int rc = sh("cd " + quote(dir) + " && b3sum -c " + quote(sums), &out);
  fs::remove(sums);
  return rc == 0 ? "" : out;
}

// The number of events python3-icalendar reads, or -1 with `why` set.
inline int ics_events(const fs::path& ics, const fs::path& scratch, std::string* why) {
  const fs::path py = scratch / "read_ics.py";
  std::ofstream(py) << "import sys\nfrom icalendar import Calendar\n"
                       "cal = Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
                       "print(len([c for c in cal.walk() if c.name == 'VEVENT']))\n";
  std::string out;
  const int rc = sh("/usr/bin/python3 " + quote(py) + " " + quote(ics), &out);
  fs::remove(py);
  if (rc != 0) {
    if (why) *why = out;
    return -1;
  }
  return std::stoi(out);
}

// tidy's errors (warnings pass).
inline std::string tidy_errors(const fs::path& html) {
  std::string out;
  return sh("tidy -q -e " + quote(html), &out) < 2 ? "" : out;
}

// pngcheck on every "data:image/png;base64," image of the page; the count
// of images checked goes to `images`.
inline std::string pngcheck_embedded(const fs::path& html, const fs::path& scratch, int* images) {
  const std::string page = slurp(html);
  const std::string tag = "data:image/png;base64,";
  std::string problems;
  int n = 0;
  for (size_t at = page.find(tag); at != std::string::npos; at = page.find(tag, at + 1), ++n) {
    const size_t from = at + tag.size();
    const size_t to = page.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", from);
    const fs::path b64 = scratch / ("render-" + std::to_string(n) + ".b64");
    const fs::path png = scratch / ("render-" + std::to_string(n) + ".png");
    std::ofstream(b64, std::ios::binary) << page.substr(from, to - from);
    std::string out;
    if (sh("base64 -d " + quote(b64) + " > " + quote(png) + " && pngcheck " + quote(png), &out) != 0) problems += out;
    fs::remove(b64);
    fs::remove(png);
  }
  if (images) *images = n;
  return problems;
}

// admesh's report of an STL that is not one closed, consistently oriented
// solid.
inline std::string admesh_open(const fs::path& stl) {
  std::string out;
  if (sh("admesh " + quote(stl), &out) != 0) return out;
  std::smatch m;
  for (const char* key : {"Edges fixed", "Facets removed", "Facets added", "Facets reversed", "Backwards edges"})
    if (std::regex_search(out, m, std::regex(std::string(key) + R"( *: *(\d+))")) && m[1] != "0")
      return stl.filename().string() + ": " + key + " " + m[1].str();
  if (std::regex_search(out, m, std::regex(R"(Number of parts *: *(\d+))")) && m[1] != "1")
    return stl.filename().string() + ": parts " + m[1].str();
  return "";
}

}  // namespace qva_testkit::export_tools
