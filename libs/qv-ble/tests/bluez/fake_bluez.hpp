/*
 * Lets BLE tests run against real D-Bus messages without a radio. A PrivateBus has to be up before
 * a FakeBluez connects to its address. Method calls then arrive on the fake's event loop thread,
 * which changes device state and records under one mutex and emits signals after releasing it,
 * while test threads read copies under the same mutex. Bytes from WriteValue go through on_write,
 * which rebuilds whole lines, to answer, which replies through notify or drops the connection
 * through set_connected.
 */
#pragma once
// A private dbus-daemon started by the test, and a fake "org.bluez" on it:
// one adapter, devices with a serial GATT service (0000ffe0 / 0000ffe1)
// and, behind the characteristic, a Revopoint-like table that answers the
// exact lines in notifications of at most 20 bytes.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this variable for the program to declare. It is handed to posix_spawnp so the
// daemon runs with the environment of the test.
extern char** environ;

namespace qv_ble::testing {

class PrivateBus {
 public:
  // Each failing step returns early and leaves address_ empty, which up() reports. dir_ and pid_
  // are set just for what really exists, so the destructor can clean up after a partial start.
  PrivateBus() {
    char tmpl[] = "/tmp/qv-ble-bus-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string conf = dir_ + "/bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it. The policy allows owning any name, which the fake needs to claim
    // org.bluez.
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << dir_ << "/socket</listen><auth>EXTERNAL</auth>"
                        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    // With O_CLOEXEC the daemon does not inherit the two pipe ends themselves. It keeps the copy
    // that dup2 puts on its standard output, since a duplicated descriptor does not carry that
    // flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Held in a named string because argv stores its raw pointer, which must stay valid until
    // posix_spawnp returns.
    const std::string conf_arg = "--config-file=" + conf;
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(conf_arg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address=1"), nullptr};
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      // The pid is unspecified after a failed spawn, so it is reset to keep the destructor from
      // signalling an unrelated process.
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    // The address may arrive in several reads, and each wait lasts at most 5 s. The parent has
    // closed its write end, so a daemon that exits early gives end of file here instead of a full
    // wait.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
      char buf[256];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    // Without a complete line the address stays empty, so a cut-off address is not used.
    if (auto nl = line.find('\n'); nl != std::string::npos) address_ = line.substr(0, nl);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting reaps the child and makes sure the daemon has ended before its socket directory is
      // removed.
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // A copy would stop the same process and remove the same directory a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool up() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::string address_;
};

inline constexpr const char* kAdapterPath = "/org/bluez/hci0";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kGattService = "org.bluez.GattService1";
inline constexpr const char* kGattChar = "org.bluez.GattCharacteristic1";

struct FakeDevice {
  std::string address;
  // When empty, the device has no Name property at all, rather than an empty one; rssi works the
  // same way for RSSI. Alias is published in either case.
  std::optional<std::string> name;
  std::string alias;
  std::optional<int16_t> rssi;
  bool appears_on_discovery = false;  // unknown to BlueZ until discovery starts
  bool with_service = true;
  // Published as the Flags of the characteristic, so a test can remove entries to make the client
  // choose another write type.
  std::vector<std::string> flags = {"read", "write-without-response", "write", "notify"};
};

// Handlers and property getters capture this, so the object has to stay in place until the loop
// thread has been joined.
class FakeBluez {
 public:
  struct Options {
    bool adapter = true;
    bool powered = true;
    bool abort_discovery = false;
    std::vector<FakeDevice> devices;
  };

  // Requests are handled once the loop thread runs, which is started last, so a client cannot see
  // a half-built object tree. Devices marked appears_on_discovery are left for StartDiscovery to
  // add.
  FakeBluez(const std::string& address, Options o) : opts_(std::move(o)) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(address);
    conn_->requestName("org.bluez");
    root_ = sdbus::createObject(*conn_, "/");
    // The object manager at the root lets clients list all objects below it and is needed for the
    // InterfacesAdded signals sent later.
    root_->addObjectManager();
    if (opts_.adapter) make_adapter();
    for (size_t i = 0; i < opts_.devices.size(); ++i)
      if (!opts_.devices[i].appears_on_discovery) add_device(i, false);
    loop_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "qv-fake-bluez");
      conn_->enterEventLoop();
    });
  }
  ~FakeBluez() {
    // The loop must end before members are destroyed. join also waits for a handler that is still
    // running, such as a Connect sleeping through its delay.
    conn_->leaveEventLoop();
    loop_.join();
  }

  // --- knobs and records (any thread)
  void set_connect_delay(std::chrono::milliseconds d) {
    std::lock_guard l(mu_);
    connect_delay_ = d;
  }
  void set_write_fails(bool f) {
    std::lock_guard l(mu_);
    write_fails_ = f;
  }
  std::vector<std::string> calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  size_t count(const std::string& call) const {
    std::lock_guard l(mu_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
  }
  // Includes writes that were answered with an error. The type is an empty string when the caller
  // sent no such option.
  std::vector<std::pair<std::string, std::string>> writes() const {  // (bytes, type)
    std::lock_guard l(mu_);
    return writes_;
  }
  // A device that has not been added yet counts as not connected.
  bool connected(size_t i) const {
    std::lock_guard l(mu_);
    return devs_.count(i) && devs_.at(i).connected;
  }

  // "AA:BB:CC:DD:EE:01" becomes "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01", because D-Bus object
  // paths do not allow colons.
  static std::string path_of(const std::string& address) {
    std::string p = std::string(kAdapterPath) + "/dev_" + address;
    for (char& c : p)
      if (c == ':') c = '_';
    return p;
  }

 private:
  // State of one device. value holds the last notification piece, input the bytes of a line whose
  // ';' has not arrived yet, and angle the table position in degrees. service and ch stay null for
  // a device without the serial service.
  struct Dev {
    std::unique_ptr<sdbus::IObject> device, service, ch;
    bool connected = false, resolved = false, notifying = false;
    std::vector<uint8_t> value;
    std::string input;
    float angle = 0.0f;
  };

  // Takes mu_ itself, and the mutex is not recursive, so callers must not hold it. Handlers
  // therefore record first and lock afterwards.
  void record(std::string c) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(c));
  }

  void make_adapter() {
    adapter_ = sdbus::createObject(*conn_, kAdapterPath);
    adapter_->registerProperty("Address").onInterface(kAdapter).withGetter([] { return std::string("00:1A:7D:DA:71:13"); });
    // Needs no lock because opts_ is not changed after construction.
    adapter_->registerProperty("Powered").onInterface(kAdapter).withGetter([this] { return opts_.powered; });
    adapter_->registerProperty("Discovering").onInterface(kAdapter).withGetter([this] {
      std::lock_guard l(mu_);
      return discovering_;
    });
    adapter_->registerMethod("SetDiscoveryFilter")
        .onInterface(kAdapter)
        .implementedAs([this](const std::map<std::string, sdbus::Variant>& f) {
          auto it = f.find("Transport");
          // A filter without a Transport entry is recorded as "SetDiscoveryFilter ?", so a test
          // comparing calls sees the difference.
          record("SetDiscoveryFilter " + (it == f.end() ? std::string("?") : it->second.get<std::string>()));
        });
    adapter_->registerMethod("StartDiscovery").onInterface(kAdapter).implementedAs([this] {
      record("StartDiscovery");
      {
        std::lock_guard l(mu_);
        discovering_ = true;
      }
      // The added check keeps a second discovery from registering the same object paths again.
      for (size_t i = 0; i < opts_.devices.size(); ++i)
        if (opts_.devices[i].appears_on_discovery && !added(i)) add_device(i, true);
      // Emitting reads the property through its getter, which locks mu_, so the lock must be
      // released by now.
      adapter_->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
      // Sends a second change, from true to false, that no StopDiscovery asked for; a client sees
      // this as the system ending its scan.
      if (opts_.abort_discovery) {
        {
          std::lock_guard l(mu_);
          discovering_ = false;
        }
        adapter_->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
      }
    });
    adapter_->registerMethod("StopDiscovery").onInterface(kAdapter).implementedAs([this] {
      record("StopDiscovery");
      std::lock_guard l(mu_);
      discovering_ = false;
    });
    adapter_->finishRegistration();
  }

  bool added(size_t i) {
    std::lock_guard l(mu_);
    return devs_.count(i) > 0;
  }

  // Builds the objects of device i and stores them under that index. The caller must not hold mu_.
  // With announce set, clients are told by signal; otherwise they find the device when listing the
  // managed objects.
  void add_device(size_t i, bool announce) {
    const FakeDevice& d = opts_.devices[i];
    const std::string path = path_of(d.address);
    Dev dev;
    dev.device = sdbus::createObject(*conn_, path);
    auto& o = *dev.device;
    o.registerProperty("Address").onInterface(kDevice).withGetter([a = d.address] { return a; });
    if (d.name) o.registerProperty("Name").onInterface(kDevice).withGetter([n = *d.name] { return n; });
    o.registerProperty("Alias").onInterface(kDevice).withGetter([a = d.alias] { return a; });
    if (d.rssi) o.registerProperty("RSSI").onInterface(kDevice).withGetter([r = *d.rssi] { return r; });
    o.registerProperty("Adapter").onInterface(kDevice).withGetter([] { return sdbus::ObjectPath(kAdapterPath); });
    o.registerProperty("Connected").onInterface(kDevice).withGetter([this, i] {
      std::lock_guard l(mu_);
      return devs_.at(i).connected;
    });
    o.registerProperty("ServicesResolved").onInterface(kDevice).withGetter([this, i] {
      std::lock_guard l(mu_);
      return devs_.at(i).resolved;
    });
    o.registerMethod("Connect").onInterface(kDevice).implementedAs([this, i] {
      record("Connect");
      std::chrono::milliseconds delay;
      {
        std::lock_guard l(mu_);
        delay = connect_delay_;
      }
      // The delay is copied out first so that the sleep does not hold mu_ and test threads can
      // still read records. It does block the event loop, so other requests to the fake wait until
      // it ends.
      std::this_thread::sleep_for(delay);
      set_connected(i, true);
    });
    o.registerMethod("Disconnect").onInterface(kDevice).implementedAs([this, i] {
      record("Disconnect");
      set_connected(i, false);
    });
    o.finishRegistration();
    if (d.with_service) {
      // The characteristic's path lies below the service and the service's below the device, and
      // the Service and Device properties name the same parents, so a client can follow either.
      const std::string sp = path + "/service000c";
      dev.service = sdbus::createObject(*conn_, sp);
      dev.service->registerProperty("UUID").onInterface(kGattService).withGetter([] {
        return std::string("0000FFE0-0000-1000-8000-00805F9B34FB");  // BlueZ writes lower case; accept either
      });
      dev.service->registerProperty("Device").onInterface(kGattService).withGetter([path] { return sdbus::ObjectPath(path); });
      dev.service->registerProperty("Primary").onInterface(kGattService).withGetter([] { return true; });
      dev.service->finishRegistration();
      dev.ch = sdbus::createObject(*conn_, sp + "/char000d");
      auto& c = *dev.ch;
      c.registerProperty("UUID").onInterface(kGattChar).withGetter([] { return std::string("0000ffe1-0000-1000-8000-00805f9b34fb"); });
      c.registerProperty("Service").onInterface(kGattChar).withGetter([sp] { return sdbus::ObjectPath(sp); });
      c.registerProperty("Flags").onInterface(kGattChar).withGetter([f = d.flags] { return f; });
      c.registerProperty("Value").onInterface(kGattChar).withGetter([this, i] {
        std::lock_guard l(mu_);
        return devs_.at(i).value;
      });
      c.registerMethod("WriteValue")
          .onInterface(kGattChar)
          .implementedAs([this, i](const std::vector<uint8_t>& v, const std::map<std::string, sdbus::Variant>& opt) {
            on_write(i, v, opt);
          });
      c.registerMethod("StartNotify").onInterface(kGattChar).implementedAs([this, i] {
        record("StartNotify");
        std::lock_guard l(mu_);
        devs_.at(i).notifying = true;
      });
      c.registerMethod("StopNotify").onInterface(kGattChar).implementedAs([this, i] {
        record("StopNotify");
        std::lock_guard l(mu_);
        devs_.at(i).notifying = false;
      });
      c.finishRegistration();
    }
    // Plain pointers are taken before dev is moved into the map. Moving a unique_ptr leaves the
    // object where it is, so they stay valid.
    sdbus::IObject* objs[] = {dev.device.get(), dev.service.get(), dev.ch.get()};
    {
      std::lock_guard l(mu_);
      devs_.emplace(i, std::move(dev));
    }
    // Announcing comes after the entry is stored, because the signal carries property values and
    // their getters look the device up with devs_.at(i). Parents are announced before children,
    // and the null entries of a device without the service are skipped.
    if (announce)
      for (auto* ob : objs)
        if (ob) ob->emitInterfacesAddedSignal();
  }

  // Connected and ServicesResolved change together and go out in one signal, so the client sees
  // services as soon as it sees the connection. Going down also clears notifying, so a new
  // connection needs StartNotify again.
  void set_connected(size_t i, bool up) {
    sdbus::IObject* o;
    {
      std::lock_guard l(mu_);
      auto& d = devs_.at(i);
      d.connected = d.resolved = up;
      if (!up) d.notifying = false;
      // Usable after unlocking, since entries are not erased from devs_ while the fake runs and
      // map nodes do not move.
      o = d.device.get();
    }
    o->emitPropertiesChangedSignal(kDevice, {"Connected", "ServicesResolved"});
  }

  // Sends bytes in pieces of at most 20 as changes of Value: a 22-byte reply goes out as 20 and 2.
  // Without a prior StartNotify nothing is sent. Each piece is emitted before the next overwrites
  // value, because the signal takes its content from the getter.
  void notify(size_t i, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 20) {
      sdbus::IObject* c;
      {
        std::lock_guard l(mu_);
        auto& d = devs_.at(i);
        if (!d.notifying) return;
        const std::string piece = bytes.substr(at, 20);
        d.value.assign(piece.begin(), piece.end());
        c = d.ch.get();
      }
      c->emitPropertiesChangedSignal(kGattChar, {"Value"});
    }
  }

  void on_write(size_t i, const std::vector<uint8_t>& v, const std::map<std::string, sdbus::Variant>& opt) {
    std::vector<std::string> lines;
    {
      std::lock_guard l(mu_);
      auto it = opt.find("type");
      writes_.emplace_back(std::string(v.begin(), v.end()), it == opt.end() ? "" : it->second.get<std::string>());
      // sdbus-c++ turns this exception into a D-Bus error reply, and the lock is released as it
      // unwinds. The write is already recorded, but its bytes do not reach input, so no answer
      // follows.
      if (write_fails_) throw sdbus::Error("org.bluez.Error.Failed", "Not connected");
      auto& d = devs_.at(i);
      d.input.append(v.begin(), v.end());
      size_t at;
      // Takes out complete lines and keeps the rest for the next write. "+CT,TURNANGLE=-123.4"
      // yields no line; after "56000;" the whole command comes out. One write may also hold
      // several lines.
      while ((at = d.input.find(';')) != std::string::npos) {
        lines.push_back(d.input.substr(0, at + 1));
        d.input.erase(0, at + 1);
      }
    }
    // Answered outside the lock, since answer, notify and set_connected each take mu_.
    for (const auto& line : lines) answer(i, line);
  }

  static std::string num(float v) {
    char b[32];
    // %g keeps six significant digits and drops trailing zeros, so 236.544 prints in full and 90
    // prints as "90".
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
  }

  void answer(size_t i, const std::string& line) {
    float angle;
    {
      std::lock_guard l(mu_);
      angle = devs_.at(i).angle;
    }
    if (line == "+QR,TILTANGLE;") return notify(i, "+DATA=-30,30;");
    if (line == "+QT,CHANGEANGLE;") return notify(i, "+DATA=" + num(angle) + ";");
    if (line.starts_with("+CT,TURNANGLE=")) {
      // 14 is the length of the prefix, and stof stops at the ';'. Adding 360 before fmod keeps
      // the result at or above zero for turns down to -360: 0 - 123.456 + 360 gives 236.544, while
      // 350 + 20 + 360 wraps to 10.
      angle = std::fmod(angle + std::stof(line.substr(14)) + 360.0f, 360.0f);
      {
        std::lock_guard l(mu_);
        devs_.at(i).angle = angle;
      }
      notify(i, "+OK;");
      return notify(i, "+OK,TURNANGLE=" + num(angle) + ";");
    }
    if (line == "+BURST;") {  // two notifications, then the device goes away
      notify(i, "+DATA=1;");
      notify(i, "+DATA=2;");
      // Sent after both notifications on the same connection, so the client receives the data
      // before the disconnect. notifying must still be set for the data to go out.
      return set_connected(i, false);
    }
    // Any other line, known to a real device or not, is simply acknowledged.
    notify(i, "+OK;");
  }

  Options opts_;
  // Declared before the objects registered on it, so that it is destroyed after root_, adapter_
  // and the devices in devs_.
  std::unique_ptr<sdbus::IConnection> conn_;
  std::unique_ptr<sdbus::IObject> root_, adapter_;
  std::thread loop_;
  // Guards the members declared below it, which the loop thread and test threads share. It is
  // mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::map<size_t, Dev> devs_;
  bool discovering_ = false;
  bool write_fails_ = false;
  std::chrono::milliseconds connect_delay_{0};
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> writes_;
};

}  // namespace qv_ble::testing
