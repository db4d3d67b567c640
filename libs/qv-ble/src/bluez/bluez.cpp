/*
 * Drives BlueZ over D-Bus for three jobs: checking for a powered adapter, collecting
 * advertisements, and opening a serial-style GATT link. The public calls at the end copy their
 * arguments into a job that runs on a detached worker, while the caller waits for a result or
 * gives up. A job opens its own bus connection, lists BlueZ's objects and picks an adapter;
 * scanning and connecting then register signal handlers before they start, so that early signals
 * are not missed. Handlers run on the connection's loop thread and hand data over through
 * mutex-guarded state that both sides hold by shared_ptr.
 */
#include "qv_ble/bluez/bluez.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <system_error>
#include <thread>
#include <variant>

namespace qv_ble::bluez {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Props = std::map<std::string, sdbus::Variant>;
using Objects = std::map<sdbus::ObjectPath, std::map<std::string, Props>>;

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kGattServiceIface = "org.bluez.GattService1";
constexpr const char* kGattCharIface = "org.bluez.GattCharacteristic1";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";

constexpr auto kAvailabilityTimeout = 15s;
// Added to the scan length to give the caller's limit: it covers opening the bus, both object
// listings and stopping discovery. A 10 s scan is given up after 15 s.
constexpr auto kScanGrace = 5s;
constexpr auto kListenLimit = 10s;
constexpr auto kPollStep = 100ms;
constexpr auto kQuickCall = 5s;  // calls made while closing

// Waits longer than a day are a day: keeps deadlines representable.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24);
std::chrono::nanoseconds bounded(std::chrono::nanoseconds d) {
  return std::clamp(d, std::chrono::nanoseconds::zero(), kLongestWait);
}

BleError of(BleErrorKind k) { return BleError::of(k); }

BleError from_sdbus(const sdbus::Error& e, std::string_view step) {
  return map_dbus_error(e.getName(), e.getMessage(), step);
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// --- the per-call worker ------------------------------------------------------------

template <class T>
BleResult<T> on_worker(std::function<BleResult<T>()> work, std::chrono::nanoseconds timeout) {
  // Shared by the caller and the detached worker. `mu` guards both `result` and `abandoned`, so
  // one of two outcomes follows: the caller takes the result, or it has set `abandoned` and the
  // worker drops the result itself.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<BleResult<T>> result;
    bool abandoned = false;
  };
  // Held by shared_ptr because the worker may run on long after the caller has returned; a Slot on
  // the caller's stack would be gone by then.
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, work = std::move(work)]() mutable {
      name_thread("qv-ble-bluez");
      std::optional<BleResult<T>> r;
      // An exception that left the thread function would end the process, so it becomes an error
      // result.
      try {
        r.emplace(work());
      } catch (...) {
        r.emplace(std::unexpected(BleError::platform("the BLE worker thread died")));
      }
      // Declared outside the locked block so that destroying a late link, which makes blocking
      // D-Bus calls, happens after the mutex is released.
      std::optional<BleResult<T>> late;
      {
        std::lock_guard lock(slot->mu);
        if (slot->abandoned)
          late = std::move(r);
        else
          slot->result = std::move(r);
      }
      slot->cv.notify_all();
      // `late` goes out of scope here: nobody waits for it, so a link in it closes.
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(BleError::platform(std::string("cannot start the BLE worker thread: ") + e.what()));
  }
  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, bounded(timeout), [&] { return slot->result.has_value(); })) {
    // Still under the lock that `wait_for` took back, so the worker cannot store a result between
    // the failed wait and this mark.
    slot->abandoned = true;
    return std::unexpected(of(BleErrorKind::Timeout));
  }
  return std::move(*slot->result);
}

// --- bus access ---------------------------------------------------------------------

// Whether the address is one Unix socket path that does not exist. Checked
// first because a failed connection attempt leaks its bus object in sd-bus
// bindings of this generation.
bool socket_missing(std::string_view address) {
  constexpr std::string_view prefix = "unix:path=";
  if (address.substr(0, prefix.size()) != prefix) return false;
  const std::string path(address.substr(prefix.size()));
  // A comma starts further keys and a semicolon a fallback address, so one absent path would not
  // settle the matter; the real connection attempt decides.
  if (path.find_first_of(",;") != std::string::npos) return false;
  return access(path.c_str(), F_OK) != 0;
}

// No bus, no BlueZ: there is no adapter this program could use.
BleResult<std::unique_ptr<sdbus::IConnection>> open_bus(const Bus& bus) {
  if (bus.address.empty()) {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (socket_missing(env && *env ? env : "unix:path=/run/dbus/system_bus_socket"))
      return std::unexpected(of(BleErrorKind::NoAdapter));
  } else if (socket_missing(bus.address)) {
    return std::unexpected(of(BleErrorKind::NoAdapter));
  }
  try {
    if (bus.address.empty()) return sdbus::createSystemBusConnection();
    return sdbus::createSessionBusConnectionWithAddress(bus.address);
  } catch (const sdbus::Error&) {
    return std::unexpected(of(BleErrorKind::NoAdapter));
  }
}

BleResult<Objects> managed_objects(sdbus::IConnection& c) {
  try {
    auto root = sdbus::createProxy(c, kService, "/");
    Objects out;
    root->callMethod("GetManagedObjects").onInterface(kObjectManagerIface).storeResultsTo(out);
    return out;
  } catch (const sdbus::Error& e) {
    return std::unexpected(from_sdbus(e, "listing BlueZ objects"));
  }
}

template <class T>
std::optional<T> prop(const Props& p, const std::string& key) {
  // An absent key and a value of another type both give nothing, so an unexpected property is
  // treated as if BlueZ had not sent it.
  auto it = p.find(key);
  if (it == p.end()) return std::nullopt;
  try {
    if (!it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

const Props* iface(const std::map<std::string, Props>& ifaces, const char* name) {
  auto it = ifaces.find(name);
  return it == ifaces.end() ? nullptr : &it->second;
}

// The first powered adapter; else AdapterOff when there are adapters, NoAdapter when none.
BleResult<std::string> pick_adapter(const Objects& objects) {
  // Objects are visited in path order, so with two powered adapters the one with the lower path is
  // taken. A missing `Powered` counts as off.
  bool any = false;
  for (const auto& [path, ifaces] : objects) {
    const Props* a = iface(ifaces, kAdapterIface);
    if (!a) continue;
    any = true;
    if (prop<bool>(*a, "Powered").value_or(false)) return std::string(path);
  }
  return std::unexpected(of(any ? BleErrorKind::AdapterOff : BleErrorKind::NoAdapter));
}

BleResult<std::string> powered_adapter(sdbus::IConnection& c) {
  auto objects = managed_objects(c);
  if (!objects) {
    // BlueZ not running: nothing owns its name.
    return std::unexpected(objects.error());
  }
  return pick_adapter(*objects);
}

// True for objects strictly below `parent`. The slash test keeps similar names apart: with parent
// /org/bluez/hci1, the path /org/bluez/hci10/dev has '0' where the slash must be and is refused,
// while /org/bluez/hci1/dev passes.
bool under(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string match_rule(std::string_view member, std::string_view iface_name, std::string_view extra) {
  std::string r = "type='signal',sender='org.bluez',interface='";
  r += iface_name;
  r += "',member='";
  r += member;
  r += "'";
  if (!extra.empty()) r += "," + std::string(extra);
  return r;
}

// Runs the connection's event loop on a thread of its own.
class Loop {
 public:
  // Keeps a reference, so the connection must outlive the Loop. Exceptions are swallowed because
  // one leaving the thread would end the process.
  explicit Loop(sdbus::IConnection& c) : c_(c) {
    th_ = std::thread([this] {
      name_thread("qv-ble-dbus");
      try {
        c_.enterEventLoop();
      } catch (...) {
      }
    });
  }
  ~Loop() { stop(); }
  // Can be called again: after the join the thread is no longer joinable and the call returns at
  // once. It must not be called from a handler, since the loop thread cannot join itself. Once it
  // returns, that thread runs no more handlers.
  void stop() {
    if (!th_.joinable()) return;
    try {
      c_.leaveEventLoop();
    } catch (...) {
    }
    th_.join();
  }

 private:
  sdbus::IConnection& c_;
  std::thread th_;
};

// LE-only discovery on the adapter.
BleResult<void> start_le_discovery(sdbus::IProxy& adapter) {
  try {
    Props filter;
    filter["Transport"] = sdbus::Variant(std::string("le"));
    adapter.callMethod("SetDiscoveryFilter").onInterface(kAdapterIface).withArguments(filter);
    adapter.callMethod("StartDiscovery").onInterface(kAdapterIface);
  } catch (const sdbus::Error& e) {
    return std::unexpected(from_sdbus(e, "starting discovery"));
  }
  return {};
}

void stop_discovery(sdbus::IProxy& adapter) {
  try {
    adapter.callMethod("StopDiscovery").onInterface(kAdapterIface).withTimeout(kQuickCall);
  } catch (const sdbus::Error&) {
  }
}

// --- availability ---------------------------------------------------------------------

BleResult<void> availability_work(const Bus& bus) {
  auto c = open_bus(bus);
  if (!c) return std::unexpected(c.error());
  auto a = powered_adapter(**c);
  if (!a) return std::unexpected(a.error());
  return {};
}

// --- scan -------------------------------------------------------------------------------

struct Seen {
  std::optional<std::string> name;
  std::optional<int16_t> rssi;
};

// Written by the scan worker and by the bus thread's handlers, then read by `scan`. `mu` guards
// the three maps; `aborted` is atomic and is used without it. Signals name a device by object
// path, so `address_of` leads from path to address, and `seen` is keyed by the normalised address
// that becomes the id.
struct ScanState {
  std::mutex mu;
  std::map<std::string, std::string> address_of;  // device path -> address
  std::map<std::string, std::string> name_of;     // device path -> name known to BlueZ
  std::map<std::string, Seen> seen;                // address -> latest
  std::atomic<bool> aborted{false};

  // The caller must hold `mu`. An empty name does not replace one learned earlier.
  void learn(const std::string& path, const Props& p) {
    if (auto a = prop<std::string>(p, "Address")) address_of[path] = *a;
    if (auto n = prop<std::string>(p, "Name"); n && !n->empty()) name_of[path] = *n;
  }
  // An advertisement heard: a device with a signal strength. A change that
  // carries only the strength keeps the name BlueZ already had.
  void heard(const std::string& path, const Props& p) {
    std::lock_guard lock(mu);
    learn(path, p);
    // A change signal carries just the properties that changed, so the address often comes from an
    // earlier listing or `InterfacesAdded`. A device whose address is still unknown is skipped.
    auto it = address_of.find(path);
    if (it == address_of.end()) return;
    auto parsed = parse_address(it->second);
    if (!parsed) return;
    const std::string id = address_text(*parsed);
    const auto rssi = prop<int16_t>(p, "RSSI");
    auto s = seen.find(id);
    if (!rssi && s == seen.end()) return;  // known to BlueZ, not heard now
    Seen& entry = seen[id];
    if (rssi) entry.rssi = *rssi;
    if (auto n = name_of.find(path); n != name_of.end()) entry.name = n->second;
  }
  // Records address and name without counting the device as heard. Without this step, a later
  // strength change on the path would find no address and be dropped.
  void known(const std::string& path, const Props& p) {
    std::lock_guard lock(mu);
    learn(path, p);
  }
};

BleResult<void> scan_work(const Bus& bus, std::chrono::nanoseconds duration, const std::shared_ptr<ScanState>& st) {
  auto conn = open_bus(bus);
  if (!conn) return std::unexpected(conn.error());
  sdbus::IConnection& c = **conn;
  auto objects = managed_objects(c);
  if (!objects) return std::unexpected(objects.error());
  auto adapter_path = pick_adapter(*objects);
  if (!adapter_path) return std::unexpected(adapter_path.error());
  const std::string ap = *adapter_path;
  for (const auto& [path, ifaces] : *objects)
    if (const Props* d = iface(ifaces, kDeviceIface); d && under(path, ap)) st->known(path, *d);

  std::vector<sdbus::Slot> slots;
  try {
    slots.push_back(c.addMatch(match_rule("InterfacesAdded", kObjectManagerIface, ""), [st, ap](sdbus::Message& m) {
      try {
        sdbus::ObjectPath path;
        std::map<std::string, Props> ifaces;
        m >> path >> ifaces;
        if (const Props* d = iface(ifaces, kDeviceIface); d && under(path, ap)) st->heard(path, *d);
      } catch (...) {
      }
    }));
    // The namespace covers the adapter and the objects below it, so one rule brings device changes
    // and the adapter's own changes; the handler tells them apart by interface and path.
    slots.push_back(c.addMatch(match_rule("PropertiesChanged", kPropsIface, "path_namespace='" + ap + "'"),
                               [st, ap](sdbus::Message& m) {
                                 try {
                                   std::string name;
                                   Props changed;
                                   std::vector<std::string> invalidated;
                                   m >> name >> changed >> invalidated;
                                   const std::string path = m.getPath();
                                   if (name == kDeviceIface && under(path, ap)) st->heard(path, changed);
                                   if (name == kAdapterIface && path == ap) {
                                     // Comparing an optional with false holds when the property is
                                     // present and false; a missing one does not count as an
                                     // abort.
                                     if (prop<bool>(changed, "Discovering") == false ||
                                         prop<bool>(changed, "Powered") == false)
                                       st->aborted = true;
                                   }
                                 } catch (...) {
                                 }
                               }));
  } catch (const sdbus::Error& e) {
    return std::unexpected(from_sdbus(e, "watching advertisements"));
  }
  // Declared after `slots` so that an early return stops and joins the bus thread before the
  // handlers are removed.
  Loop loop(c);
  auto adapter = sdbus::createProxy(c, kService, ap);
  if (auto started = start_le_discovery(*adapter); !started) return std::unexpected(started.error());
  // Counted from the start of discovery, so set-up time does not shorten the scan.
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline && !st->aborted)
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kPollStep, deadline - Clock::now()));
  // Devices heard by a discovery that was already running carry their strength too.
  if (auto now_known = managed_objects(c)) {
    for (const auto& [path, ifaces] : *now_known)
      if (const Props* d = iface(ifaces, kDeviceIface); d && under(path, ap) && d->count("RSSI")) st->heard(path, *d);
  }
  stop_discovery(*adapter);
  loop.stop();
  slots.clear();
  if (st->aborted) return std::unexpected(BleError::platform("the Bluetooth scan was aborted by the system"));
  return {};
}

// --- the link ------------------------------------------------------------------------

struct Event {
  std::variant<std::vector<uint8_t>, std::monostate> v;  // a value, or the device went away
};

// Links the bus thread's handlers to the thread that uses the link; both keep it by shared_ptr.
// `mu` guards the fields other than `state`, which has an atomic flag of its own. One condition
// variable serves two waiters in turn: `connect_work` waiting for services, and later `recv`
// waiting for events.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> events;
  std::string notify_path;  // set once notifications are wanted
  bool connected = false;
  bool services_resolved = false;
  LinkState state;

  void push(Event e) {
    {
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    }
    cv.notify_all();
  }
};

// Ready for data after `device()` has been told to connect, `attach` has set the characteristics
// and `start_notify` has succeeded; `connect_work` does these steps before it hands the link out.
// The three flags at the end are plain bools because one thread at a time uses the link, and the
// bus thread's handlers touch `Shared` instead.
class BluezLink final : public BleLink {
 public:
  // Starts the bus thread: from here on the device's changes are heard.
  BluezLink(std::unique_ptr<sdbus::IConnection> conn, std::shared_ptr<Shared> shared, std::string device_path,
            std::vector<sdbus::Slot> slots)
      : conn_(std::move(conn)), shared_(std::move(shared)), slots_(std::move(slots)) {
    device_ = sdbus::createProxy(*conn_, kService, device_path);
    loop_ = std::make_unique<Loop>(*conn_);
  }
  ~BluezLink() override { close(); }

  sdbus::IProxy& device() { return *device_; }

  // Must come before `start_notify` and `write`, as both proxies are null until then. A
  // characteristic that allows writes without response gets the "command" type, which does not
  // wait for the device to confirm; otherwise "request" does.
  void attach(const std::string& write_path, const std::string& notify_path, bool without_response, size_t chunk) {
    write_char_ = sdbus::createProxy(*conn_, kService, write_path);
    notify_char_ = sdbus::createProxy(*conn_, kService, notify_path);
    write_type_ = without_response ? "command" : "request";
    chunk_ = chunk == 0 ? 1 : chunk;
  }

  BleResult<void> start_notify() {
    try {
      notify_char_->callMethod("StartNotify").onInterface(kGattCharIface);
      // Set after the call has succeeded, so that `close` sends StopNotify just for notifications
      // that were enabled.
      notifying_ = true;
      return {};
    } catch (const sdbus::Error& e) {
      return std::unexpected(from_sdbus(e, "enabling notifications"));
    }
  }

  BleResult<void> write(std::span<const uint8_t> bytes) override {
    if (closed_ || lost_ || !shared_->state.is_connected()) return std::unexpected(of(BleErrorKind::Disconnected));
    // Pieces go out one after another, and the first failure ends the write. Earlier pieces have
    // been handed to BlueZ by then, and the error does not say how many.
    for (auto piece : chunks(bytes, chunk_)) {
      try {
        Props options;
        options["type"] = sdbus::Variant(write_type_);
        write_char_->callMethod("WriteValue")
            .onInterface(kGattCharIface)
            .withArguments(std::vector<uint8_t>(piece.begin(), piece.end()), options);
      } catch (const sdbus::Error& e) {
        BleError err = from_sdbus(e, "write");
        // NotFound here means BlueZ no longer has the characteristic's object, so it counts as a
        // lost link too. Other errors are passed on and leave the link open for another try.
        if (err.kind == BleErrorKind::Disconnected || err.kind == BleErrorKind::NotFound) {
          lost_ = true;
          shared_->state.mark_lost();
          return std::unexpected(of(BleErrorKind::Disconnected));
        }
        return std::unexpected(err);
      }
    }
    return {};
  }

  BleResult<std::optional<std::vector<uint8_t>>> recv(std::chrono::nanoseconds timeout) override {
    // Unlike `write`, this does not look at the shared state: when the device goes away,
    // notifications queued before that are still returned in order, and Disconnected comes when
    // the empty event reaches the front.
    if (closed_ || lost_) return std::unexpected(of(BleErrorKind::Disconnected));
    std::unique_lock lock(shared_->mu);
    if (!shared_->cv.wait_for(lock, bounded(timeout),
                              [&] { return !shared_->events.empty(); }))
      return std::optional<std::vector<uint8_t>>();
    Event e = std::move(shared_->events.front());
    shared_->events.pop_front();
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&e.v)) return std::optional(std::move(*bytes));
    lost_ = true;
    shared_->state.mark_lost();
    return std::unexpected(of(BleErrorKind::Disconnected));
  }

  // The bus thread stops first, so the calls below run without it.
  void close() override {
    if (closed_) return;
    closed_ = true;
    shared_->state.mark_lost();
    if (loop_) loop_->stop();
    slots_.clear();
    // Sent while the device may still be connected, hence before Disconnect. Both calls ignore
    // D-Bus errors and have a 5 s time-out, so closing can take a while when BlueZ does not
    // answer.
    if (notifying_) {
      try {
        notify_char_->callMethod("StopNotify").onInterface(kGattCharIface).withTimeout(kQuickCall);
      } catch (const sdbus::Error&) {
      }
    }
    try {
      device_->callMethod("Disconnect").onInterface(kDeviceIface).withTimeout(kQuickCall);
    } catch (const sdbus::Error&) {
    }
  }

  LinkState state() const override { return shared_->state; }

 private:
  // Declared first and so destroyed last: the slots, proxies and loop below depend on this
  // connection.
  std::unique_ptr<sdbus::IConnection> conn_;
  std::shared_ptr<Shared> shared_;
  std::vector<sdbus::Slot> slots_;
  std::unique_ptr<sdbus::IProxy> device_;
  std::unique_ptr<sdbus::IProxy> write_char_;
  std::unique_ptr<sdbus::IProxy> notify_char_;
  std::unique_ptr<Loop> loop_;
  std::string write_type_ = "request";
  size_t chunk_ = 20;
  bool notifying_ = false;
  bool lost_ = false;
  bool closed_ = false;
};

// Compared with lower-cased text from BlueZ, so the search for the service and its characteristics
// relies on `to_string` giving lower-case digits.
std::string uuid_of(const qv_json::Uuid& u) { return u.to_string(); }

// The device object of the address under the adapter, if BlueZ knows it.
std::optional<std::string> device_path_of(const Objects& objects, const std::string& adapter, uint64_t address) {
  for (const auto& [path, ifaces] : objects) {
    const Props* d = iface(ifaces, kDeviceIface);
    if (!d || !under(path, adapter)) continue;
    auto a = prop<std::string>(*d, "Address");
    // Comparing numbers makes letter case and separators irrelevant. A text that does not parse
    // gives an empty optional, which equals no address.
    if (a && parse_address(*a) == address) return std::string(path);
  }
  return std::nullopt;
}

// Discovery until BlueZ hears the address, at most 10 s or to the deadline.
BleResult<std::string> listen_for(sdbus::IConnection& c, const std::string& adapter, uint64_t address,
                                  Clock::time_point deadline) {
  // A deadline 4 s away leaves 4 s of listening; one 30 s away leaves 10 s.
  const auto limit = std::min(Clock::now() + kListenLimit, deadline);
  auto found = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
  sdbus::Slot slot;
  try {
    slot = c.addMatch(match_rule("InterfacesAdded", kObjectManagerIface, ""), [found, adapter, address](sdbus::Message& m) {
      try {
        sdbus::ObjectPath path;
        std::map<std::string, Props> ifaces;
        m >> path >> ifaces;
        const Props* d = iface(ifaces, kDeviceIface);
        if (!d || !under(path, adapter)) return;
        auto a = prop<std::string>(*d, "Address");
        if (!a || parse_address(*a) != address) return;
        std::lock_guard lock(found->first);
        found->second = std::string(path);
      } catch (...) {
      }
    });
  } catch (const sdbus::Error& e) {
    return std::unexpected(from_sdbus(e, "watching advertisements"));
  }
  // Declared after `slot`, so an early return joins the bus thread before the handler is removed.
  Loop loop(c);
  auto ap = sdbus::createProxy(c, kService, adapter);
  if (auto started = start_le_discovery(*ap); !started) return std::unexpected(started.error());
  std::optional<std::string> path;
  for (;;) {
    {
      std::lock_guard lock(found->first);
      path = found->second;
    }
    if (path || Clock::now() >= limit) break;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kPollStep, limit - Clock::now()));
  }
  stop_discovery(*ap);
  loop.stop();
  if (!path) return std::unexpected(of(BleErrorKind::NotFound));
  return *path;
}

BleResult<std::unique_ptr<BleLink>> connect_work(const Bus& bus, const std::string& id, const SerialSpec& spec,
                                                 Clock::time_point deadline) {
  const auto address = parse_address(id);
  if (!address) return std::unexpected(of(BleErrorKind::NotFound));
  auto conn = open_bus(bus);
  if (!conn) return std::unexpected(conn.error());
  auto objects = managed_objects(**conn);
  if (!objects) return std::unexpected(objects.error());
  auto adapter = pick_adapter(*objects);
  if (!adapter) return std::unexpected(adapter.error());

  std::string device_path;
  if (auto p = device_path_of(*objects, *adapter, *address)) {
    device_path = *p;
  } else {
    auto heard = listen_for(**conn, *adapter, *address, deadline);
    if (!heard) return std::unexpected(heard.error());
    device_path = *heard;
  }

  auto shared = std::make_shared<Shared>();
  std::vector<sdbus::Slot> slots;
  try {
    // Registered before the connect call, so changes of `Connected` and `ServicesResolved` that it
    // causes are not missed. The namespace takes in the device and its GATT objects below, so
    // notification values arrive through the same handler.
    slots.push_back((*conn)->addMatch(
        match_rule("PropertiesChanged", kPropsIface, "path_namespace='" + device_path + "'"),
        [shared, device_path](sdbus::Message& m) {
          try {
            std::string name;
            Props changed;
            std::vector<std::string> invalidated;
            m >> name >> changed >> invalidated;
            const std::string path = m.getPath();
            if (name == kDeviceIface && path == device_path) {
              bool lost = false;
              {
                // This block ends before `push`, which locks the same mutex; holding it across the
                // call would deadlock.
                std::lock_guard lock(shared->mu);
                if (auto c = prop<bool>(changed, "Connected")) {
                  lost = !*c;
                  shared->connected = *c;
                }
                if (auto r = prop<bool>(changed, "ServicesResolved")) shared->services_resolved = *r;
              }
              if (lost) {
                // The flag shows the loss at once, while the queued empty event lets `recv` return
                // earlier values first.
                shared->state.mark_lost();
                shared->push(Event{std::monostate{}});
              } else {
                shared->cv.notify_all();
              }
              return;
            }
            if (name != kGattCharIface) return;
            // BlueZ reports a notification as a change of the characteristic's `Value`. Values
            // from other characteristics, and those that come before `notify_path` is set, are
            // dropped.
            auto value = prop<std::vector<uint8_t>>(changed, "Value");
            if (!value) return;
            {
              std::lock_guard lock(shared->mu);
              if (shared->notify_path.empty() || path != shared->notify_path) return;
            }
            shared->push(Event{std::move(*value)});
          } catch (...) {
          }
        }));
    slots.push_back((*conn)->addMatch(match_rule("InterfacesRemoved", kObjectManagerIface, "arg0='" + device_path + "'"),
                                      [shared](sdbus::Message&) {
                                        shared->state.mark_lost();
                                        shared->push(Event{std::monostate{}});
                                      }));
  } catch (const sdbus::Error& e) {
    return std::unexpected(from_sdbus(e, "watching the device"));
  }
  // Taken before the pointer moves into the link: the connection object stays where it is, so the
  // reference remains good while the link lives.
  sdbus::IConnection& c = **conn;
  auto link = std::make_unique<BluezLink>(std::move(*conn), shared, device_path, std::move(slots));
  sdbus::IProxy& device = link->device();
  // Every early return below destroys the link, which disconnects the device again.
  try {
    device.callMethod("Connect").onInterface(kDeviceIface);
  } catch (const sdbus::Error& e) {
    // A device that was already connected is taken over as it is.
    if (e.getName() != "org.bluez.Error.AlreadyConnected") return std::unexpected(from_sdbus(e, "connecting"));
  }
  // Services are resolved once BlueZ has read the device's GATT database.
  for (;;) {
    bool resolved = false;
    try {
      // Read as well as awaited: a device that was already connected may have resolved its
      // services before the handler was registered, and then no signal would come.
      const bool now_resolved = device.getProperty("ServicesResolved").onInterface(kDeviceIface).get<bool>();
      const bool connected = device.getProperty("Connected").onInterface(kDeviceIface).get<bool>();
      std::lock_guard lock(shared->mu);
      shared->connected = connected || shared->connected;
      // Set to true but not back to false here, since a signal may have reported the services
      // after this value was read.
      if (now_resolved) shared->services_resolved = true;
      resolved = shared->services_resolved;
    } catch (const sdbus::Error& e) {
      return std::unexpected(from_sdbus(e, "service discovery"));
    }
    if (resolved) break;
    if (Clock::now() >= deadline) return std::unexpected(of(BleErrorKind::NotFound));
    std::unique_lock lock(shared->mu);
    shared->cv.wait_for(lock, std::min<std::chrono::nanoseconds>(kPollStep, deadline - Clock::now()),
                        [&] { return shared->services_resolved; });
  }

  // Listed again because the GATT objects appear once the services are resolved; the first listing
  // may lack them.
  auto gatt = managed_objects(c);
  if (!gatt) return std::unexpected(gatt.error());
  std::string service_path;
  for (const auto& [path, ifaces] : *gatt) {
    const Props* s = iface(ifaces, kGattServiceIface);
    if (s && under(path, device_path) && lower(prop<std::string>(*s, "UUID").value_or("")) == uuid_of(spec.service_uuid)) {
      service_path = path;
      break;
    }
  }
  if (service_path.empty()) return std::unexpected(BleError::platform("GATT serial service not found on the device"));
  // Searches below the chosen service, so the same UUID under another service is not taken. Gives
  // the object path and the flags; missing flags come back empty, which leads to writes with a
  // response.
  auto characteristic = [&](const qv_json::Uuid& uuid) -> std::optional<std::pair<std::string, std::vector<std::string>>> {
    for (const auto& [path, ifaces] : *gatt) {
      const Props* ch = iface(ifaces, kGattCharIface);
      if (ch && under(path, service_path) && lower(prop<std::string>(*ch, "UUID").value_or("")) == uuid_of(uuid))
        return std::pair{std::string(path), prop<std::vector<std::string>>(*ch, "Flags").value_or(std::vector<std::string>{})};
    }
    return std::nullopt;
  };
  const auto write_char = characteristic(spec.write_uuid);
  if (!write_char) return std::unexpected(BleError::platform("GATT write characteristic not found on the device"));
  const auto notify_char = characteristic(spec.notify_uuid);
  if (!notify_char) return std::unexpected(BleError::platform("GATT notify characteristic not found on the device"));
  const auto& wf = write_char->second;
  const bool without_response = std::find(wf.begin(), wf.end(), "write-without-response") != wf.end();
  {
    // Set before notifications are enabled, or the handler could drop the first value.
    std::lock_guard lock(shared->mu);
    shared->notify_path = notify_char->first;
  }
  link->attach(write_char->first, notify_char->first, without_response, spec.write_chunk);
  if (auto n = link->start_notify(); !n) return std::unexpected(n.error());
  return std::unique_ptr<BleLink>(std::move(link));
}

}  // namespace

// --- public ------------------------------------------------------------------------

std::optional<uint64_t> parse_address(std::string_view id) {
  // Digits are shifted in from the right, so the first one ends up highest: "AA-BB-CC-DD-EE-FF"
  // and "aabbccddeeff" both give 0xAABBCCDDEEFF.
  uint64_t v = 0;
  int digits = 0;
  for (char ch : id) {
    if (ch == ':' || ch == '-') continue;
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      return std::nullopt;
    // Checked before the shift, so the value stays within 48 bits.
    if (++digits > 12) return std::nullopt;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  if (digits != 12) return std::nullopt;
  return v;
}

std::string address_text(uint64_t a) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string s;
  // Goes from the highest of six bytes down: for 0xAABBCCDDEEFF, i = 5 shifts by 40 and yields
  // "AA", and i = 0 yields "FF" with no colon after it. Bits above the lowest 48 are ignored.
  for (int i = 5; i >= 0; --i) {
    const auto b = static_cast<unsigned>((a >> (8 * i)) & 0xff);
    s += hex[b >> 4];
    s += hex[b & 15];
    if (i) s += ':';
  }
  return s;
}

BleError map_dbus_error(std::string_view name, std::string_view message, std::string_view step) {
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return of(BleErrorKind::NoAdapter);
  if (name == "org.bluez.Error.NotReady") return of(BleErrorKind::AdapterOff);
  if (name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.bluez.Error.DoesNotExist")
    return of(BleErrorKind::NotFound);
  // `Failed` is BlueZ's general error, so its message decides whether it means a lost connection;
  // with another text it ends up as Platform.
  if (name == "org.bluez.Error.NotConnected" ||
      (name == "org.bluez.Error.Failed" && (message == "Not connected" || message == "Disconnected")))
    return of(BleErrorKind::Disconnected);
  if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout")
    return of(BleErrorKind::Timeout);
  // With step "connecting", an empty message and the name org.bluez.Error.Failed, the text is
  // "connecting: failed (org.bluez.Error.Failed)".
  std::string text(step);
  text += ": ";
  text += message.empty() ? std::string_view("failed") : message;
  text += " (";
  text += name;
  text += ")";
  return BleError::platform(std::move(text));
}

void sort_devices(std::vector<BleDeviceInfo>& devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const BleDeviceInfo& a, const BleDeviceInfo& b) {
    // Past each `has_value` comparison, either both sides have a value or neither has, so testing
    // `a` is enough before reading both. A strength of -40 comes before -70, and -70 before none.
    if (a.rssi.has_value() != b.rssi.has_value()) return a.rssi.has_value();
    if (a.rssi && *a.rssi != *b.rssi) return *a.rssi > *b.rssi;
    if (a.name.has_value() != b.name.has_value()) return !a.name.has_value();
    if (a.name && *a.name != *b.name) return *a.name < *b.name;
    return a.id < b.id;
  });
}

BleResult<void> availability(const Bus& bus) {
  return on_worker<void>([bus] { return availability_work(bus); }, kAvailabilityTimeout);
}

BleResult<std::vector<BleDeviceInfo>> scan(const Bus& bus, std::chrono::nanoseconds duration, const NameFilter& filter) {
  if (auto a = availability(bus); !a) return std::unexpected(a.error());
  auto st = std::make_shared<ScanState>();
  duration = bounded(duration);
  auto r = on_worker<void>([bus, duration, st] { return scan_work(bus, duration, st); }, duration + kScanGrace);
  if (!r) return std::unexpected(r.error());
  std::vector<BleDeviceInfo> out;
  std::lock_guard lock(st->mu);
  // A device without a name is left out, as the filter needs one to judge; with an empty filter
  // nothing is returned.
  for (const auto& [id, s] : st->seen)
    if (s.name && filter && filter(*s.name)) out.push_back(BleDeviceInfo{id, s.name, s.rssi});
  sort_devices(out);
  return out;
}

BleResult<std::unique_ptr<BleLink>> connect_serial(const Bus& bus, std::string_view id, const SerialSpec& spec,
                                                   std::chrono::nanoseconds timeout) {
  if (auto a = availability(bus); !a) return std::unexpected(a.error());
  timeout = bounded(timeout);
  // One deadline for listening and service discovery together, fixed before the worker starts; the
  // availability check above is not counted.
  const auto deadline = Clock::now() + timeout;
  // The id is copied into a string because the worker may still run after a time-out, when the
  // caller's characters may be gone. `bus` and `spec` are copied for the same reason.
  return on_worker<std::unique_ptr<BleLink>>(
      [bus, owned = std::string(id), spec, deadline] { return connect_work(bus, owned, spec, deadline); }, timeout);
}

}  // namespace qv_ble::bluez
