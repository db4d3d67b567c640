// A headless application driven over a real loopback socket: the frame
// loop on its own thread pumps the bridge, the protocol client imports two
// scans, reads the case back, renders it, saves it and opens it again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qv_project/read.hpp"
#include "qva_testkit/arch.hpp"
#include "qva_testkit/write.hpp"
#include "support.hpp"
#include "support/client.hpp"

namespace qv_app::control {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qv_control::testing::Client;

TEST(BridgeSocket, AHeadlessAppDrivenByTheProtocolClient) {
  std::string tmpl = (fs::temp_directory_path() / "qv-bridge-socket-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  testing::HeadlessApp app;
  testing::FakeWindow window;
  qv_control::ServerOptions o;
  o.version = app.version();
  auto server = qv_control::ControlServer::bind_in(0, dir / "run", o);
  ASSERT_TRUE(server) << server.error();
  const uint16_t port = (*server)->port();
  const auto token = *qv_control::read_token((*server)->token_file());
  const fs::path token_file = (*server)->token_file();

  // The UI thread: everything that touches the application happens here.
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  auto controlled = std::make_unique<ControlledApp>(app, std::move(*server));
  std::thread ui([&] {
    while (!stop) {
      controlled->pump(window);
      window.frame();
      ++frames;
      std::this_thread::sleep_for(1ms);
    }
    controlled.reset();  // the window closed: the server goes with it
  });

  Client c = Client::connect(port);
  ASSERT_TRUE(c.authenticate(token));
  EXPECT_EQ(c.call("hello")["result"]["version"], "0.1.0-test");
  for (auto [arch, name] : {std::pair{qva_testkit::Arch::Upper, "upper.stl"}, std::pair{qva_testkit::Arch::Lower, "lower.stl"}})
    ASSERT_TRUE(qva_testkit::write_scan(qva_testkit::test_arch(arch).mesh, dir / name));
  auto imported = c.call("batch", Value{{"commands",
                                         {{{"id", "project.new"}, {"params", {{"patient_code", "BR-1"}}}},
                                          {{"id", "aligners.case.import-scans"},
                                           {"params", {{"files", {{{"path", (dir / "upper.stl").string()}, {"role", "upper"}},
                                                                  {{"path", (dir / "lower.stl").string()}, {"role", "lower"}}}}}}}}}});
  ASSERT_TRUE(imported.contains("result")) << imported.dump();
  EXPECT_EQ(imported["result"][0]["patient_code"], "BR-1");
  auto scans = c.call("inspect", Value{{"path", "scans"}});
  ASSERT_EQ(scans["result"].size(), 2u);
  EXPECT_EQ(scans["result"][0]["role"], "upper");
  auto png = c.call("render", Value{{"size", "80x60"}, {"model", "scan"}, {"stage", 0}, {"study", false}});
  EXPECT_EQ(png["result"]["width"], 80);
  EXPECT_GT(png["result"]["png"].get<std::string>().size(), 100u);

  auto saved = c.call("save", Value{{"path", (dir / "case").string()}});
  ASSERT_TRUE(saved.contains("result")) << saved.dump();
  EXPECT_EQ(saved["result"]["path"], (dir / "case.qvprj").string());
  // The saved file holds the two scans and the patient code.
  qv_project::ModuleCodecs codecs;
  for (const auto* m : app.modules.list()) codecs.register_codec(std::string(m->id()), m->data_codec());
  auto loaded = qv_project::load(dir / "case.qvprj", codecs);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->project.state.case_.scans.size(), 2u);
  EXPECT_EQ(loaded->project.state.case_.patient_code, "BR-1");
  EXPECT_EQ(c.call("inspect", Value{{"path", "project.dirty"}})["result"], false);

  // Two connections at once get their answers, one request at a time.
  Client d = Client::connect(port);
  ASSERT_TRUE(d.authenticate(token));
  c.send(R"({"id":"c","jsonrpc":"2.0","method":"execute","params":{"id":"view.set","params":{"a":1}}})");
  d.send(R"({"id":"d","jsonrpc":"2.0","method":"hello"})");
  auto dc = d.answer();
  auto cc = c.answer();
  ASSERT_TRUE(dc && cc);
  EXPECT_EQ((*dc)["id"], "d");
  EXPECT_EQ((*cc)["id"], "c");
  EXPECT_EQ(d.call("Hello")["error"]["code"], -32601);

  // The window closes with a request pending: no answer, no token file.
  c.send(R"({"id":"e","jsonrpc":"2.0","method":"execute","params":{"id":"aligners.teeth.find","params":null}})");
  for (const int at = frames + 3; frames < at;) std::this_thread::sleep_for(1ms);
  stop = true;
  ui.join();
  EXPECT_TRUE(c.closed_by_app());
  EXPECT_FALSE(fs::exists(token_file));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qv_app::control
