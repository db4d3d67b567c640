#pragma once
// Runs a Python script with Debian's python3 (numpy installed by the setup
// script) on a JSON input and returns its JSON output. Doubles travel as
// hexadecimal texts so that values compare bit for bit.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "qv_json/json.hpp"

namespace qva_algo::autoseed::oracle {

inline std::string hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}
inline double unhex(const qv_json::Value& v) { return std::strtod(v.get<std::string>().c_str(), nullptr); }
inline qv_json::Value hex_list(std::span<const double> v) {
  qv_json::Value a = qv_json::Value::array();
  for (double x : v) a.push_back(hex(x));
  return a;
}
inline std::vector<double> unhex_list(const qv_json::Value& v) {
  std::vector<double> out;
  for (const auto& e : v) out.push_back(unhex(e));
  return out;
}
inline uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

// Prelude of every script: `h(x)` writes a float, `u(s)` reads one, `IN`
// is the input; the script assigns `OUT`.
inline qv_json::Value run_python(const std::string& body, const qv_json::Value& input) {
  static int counter = 0;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qva-oracle-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "in.json") << input.dump();
    std::ofstream s(dir / "run.py");
    s << "import json, sys\nimport numpy as np\n"
         "def h(x): return float(x).hex()\n"
         "def u(s): return float.fromhex(s)\n"
         "def ul(a): return np.array([u(s) for s in a], dtype=np.float64)\n"
         "IN = json.load(open(sys.argv[1]))\n"
      << body << "\njson.dump(OUT, open(sys.argv[2], 'w'))\n";
  }
  const std::string cmd = "/usr/bin/python3 " + (dir / "run.py").string() + " " + (dir / "in.json").string() + " " +
                          (dir / "out.json").string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  qv_json::Value out;
  if (rc == 0) {
    std::ifstream f(dir / "out.json");
    std::stringstream ss;
    ss << f.rdbuf();
    out = qv_json::Value::parse(ss.str());
  }
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace qva_algo::autoseed::oracle
