#pragma once
// Checks command schemas against the draft 2020-12 meta-schema and sample
// parameters with python3-jsonschema; returns the validator's answer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "qv_json/json.hpp"

namespace qva_module_test {

// {"schema": s, "samples": [...]} in; [true (meta-schema ok), [valid per sample]] out,
// or null when python3 or jsonschema is missing.
inline qv_json::Value jsonschema_check(const qv_json::Value& schema, const qv_json::Value& samples) {
  namespace fs = std::filesystem;
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("qva-schema-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  {
    std::ofstream(dir / "in.json") << qv_json::Value{{"schema", schema}, {"samples", samples}}.dump();
    std::ofstream(dir / "check.py") << "import json, sys\n"
                                       "from jsonschema import Draft202012Validator as V\n"
                                       "d = json.load(open(sys.argv[1]))\n"
                                       "V.check_schema(d['schema'])\n"
                                       "v = V(d['schema'])\n"
                                       "json.dump([True, [v.is_valid(x) for x in d['samples']]], open(sys.argv[2], 'w'))\n";
  }
  const std::string cmd = "python3 '" + (dir / "check.py").string() + "' '" + (dir / "in.json").string() + "' '" +
                          (dir / "out.json").string() + "' >/dev/null 2>&1";
  qv_json::Value out;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(dir / "out.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out = qv_json::Value::parse(text, nullptr, false);
  }
  fs::remove_all(dir);
  return out;
}

}  // namespace qva_module_test
