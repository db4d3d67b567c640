// The crash handler runs inside a signal handler: it may only make
// async-signal-safe calls (open, write, close, mkdir, clock_gettime, read,
// sigaction, raise), so it formats into static buffers by hand, names no
// symbols and leaves the report to the next start.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "qv_base/version.hpp"
#include "qv_diagnostics/crash/crash.hpp"

namespace qv_diagnostics::crash {
namespace {

constexpr size_t kPathMax = 4096;
char g_logs[kPathMax];
char g_version[64];
char g_text[8192];
char g_path[kPathMax + 64];
size_t g_len = 0;
volatile sig_atomic_t g_entered = 0;
alignas(16) char g_alt_stack[64 * 1024];

void put(const char* s, size_t n) {
  for (size_t i = 0; i < n && g_len + 1 < sizeof g_text; ++i) g_text[g_len++] = s[i];
}
void put(const char* s) { put(s, strlen(s)); }

void put_dec(unsigned long long v, char* out, size_t& len) {
  char tmp[24];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out[len++] = tmp[--n];
}

void put_dec(unsigned long long v) {
  char buf[24];
  size_t n = 0;
  put_dec(v, buf, n);
  put(buf, n);
}

void put_hex(unsigned long long v) {
  char buf[18] = {'0', 'x'};
  for (int i = 0; i < 16; ++i) buf[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xF];
  put(buf, 18);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void write_all(int fd, const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void on_fatal(int sig, siginfo_t* info, void* uc) {
  if (g_entered) {
    raise(sig);
    return;
  }
  g_entered = 1;
  g_len = 0;
  put("Quorvex ");
  put(g_version);
  put(" crashed\nthread: ");
  char name[32];
  size_t name_len = 0;
  const int comm = open("/proc/thread-self/comm", O_RDONLY | O_CLOEXEC);
  if (comm >= 0) {
    const ssize_t r = read(comm, name, sizeof name);
    close(comm);
    if (r > 0) name_len = static_cast<size_t>(r);
    while (name_len > 0 && (name[name_len - 1] == '\n' || name[name_len - 1] == '\0')) --name_len;
  }
  if (name_len == 0)
    put("?");
  else
    put(name, name_len);
  put("\nfatal signal ");
  put(signal_name(sig));
  put(" (");
  put_dec(static_cast<unsigned long long>(sig));
  put(")");
  if (info && sig != SIGABRT) {
    put(" at address ");
    put_hex(reinterpret_cast<unsigned long long>(info->si_addr));
  }
  put("\n\nbacktrace:\n");
#if defined(__x86_64__)
  if (uc) {
    const auto* ctx = static_cast<const ucontext_t*>(uc);
    put("pc ");
    put_hex(static_cast<unsigned long long>(ctx->uc_mcontext.gregs[REG_RIP]));
    put(" sp ");
    put_hex(static_cast<unsigned long long>(ctx->uc_mcontext.gregs[REG_RSP]));
    put("\n");
  }
#else
  (void)uc;
#endif

  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  size_t plen = 0;
  for (size_t i = 0; g_logs[i] != '\0'; ++i) g_path[plen++] = g_logs[i];
  for (const char* p = "/crash-"; *p; ++p) g_path[plen++] = *p;
  put_dec(ts.tv_sec > 0 ? static_cast<unsigned long long>(ts.tv_sec) : 0ull, g_path, plen);
  for (const char* p = ".log"; *p; ++p) g_path[plen++] = *p;
  g_path[plen] = '\0';

  mkdir(g_logs, 0755);
  const int fd = open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    write_all(fd, g_text, g_len);
    close(fd);
    const char* head = "quorvex: crash report written to ";
    write_all(STDERR_FILENO, head, strlen(head));
    write_all(STDERR_FILENO, g_path, plen);
    write_all(STDERR_FILENO, "\n", 1);
  }
  // The handler was installed with SA_RESETHAND: the default action ends
  // the process once the signal is delivered again.
  raise(sig);
}

}  // namespace

void install_handler(const std::filesystem::path& logs) {
  const std::string dir = logs.string();
  if (dir.empty() || dir.size() >= kPathMax) return;
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  memcpy(g_logs, dir.c_str(), dir.size() + 1);
  const size_t vn = std::min(qv_base::kVersion.size(), sizeof g_version - 1);
  memcpy(g_version, qv_base::kVersion.data(), vn);
  g_version[vn] = '\0';

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = on_fatal;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

}  // namespace qv_diagnostics::crash
