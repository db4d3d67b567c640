/*
 * Checks proofs, nonces and the token file rules, using real files and, where installed, the b3sum
 * program. bytes_from gives repeatable keys and nonces, env_of stands in for the process
 * environment, and write_file sets both the content and the mode of a file. The file tests write a
 * token, read it back, then put links, a FIFO or wrong modes in its place. Many compare whole
 * error texts, so a new wording in token.cpp must be changed here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "qv_control/auth.hpp"
#include "qv_control/protocol.hpp"
#include "qv_control/token.hpp"
#include "support/temp_dir.hpp"

namespace qv_control {
namespace {

namespace fs = std::filesystem;

// The same seed gives the same 32 bytes, modulo 256: seed 1 starts 37, 48, 59, and seed 2 starts
// 74, 85, 96.
std::array<uint8_t, 32> bytes_from(uint8_t seed) {
  std::array<uint8_t, 32> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(seed * 37 + i * 11);
  return a;
}

using testing::TempDir;

// The temporary stream is closed at the end of its statement, so the bytes are on file before
// chmod. The mode is set separately because the umask would alter the one given at creation.
void write_file(const fs::path& p, std::string_view bytes, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ::chmod(p.c_str(), mode);
}

// Returns what the command prints to standard output. The exit status is dropped, so a command
// that fails shows only as missing or different output.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  return out;
}

// The proof is b3sum's keyed hash of the bytes laid out by hand: the
// protocol id, the role word, the port big-endian, both nonces.
TEST(ControlProof, IsKeyedBlake3OfTheHandshakeBytesAsB3sumComputesThem) {
  if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";
  TempDir dir;
  struct Case {
    std::string_view role;
    uint16_t port;
    uint8_t seed;
  };
  // The ports test the byte order: 0x1234 must give 0x12 then 0x34, and 7300, which is 0x1c84,
  // gives 0x1c then 0x84. 1 and 65535 are the ends of the range of usable ports.
  for (const Case& c : {Case{kAppRole, 7300, 1}, Case{kClientRole, 7300, 1}, Case{kAppRole, 1, 2},
                        Case{kClientRole, 65535, 3}, Case{kAppRole, 0x1234, 4}}) {
    const Token token = bytes_from(c.seed);
    // The offsets keep key and nonces apart: seed 1 uses 1, 51 and 101, whose first bytes are 37,
    // 95 and 153. A proof that mixed them up would not match.
    const Nonce client = bytes_from(c.seed + 50), server = bytes_from(c.seed + 100);
    std::string msg(kProtocol);
    msg += c.role;
    msg += static_cast<char>(c.port >> 8);
    msg += static_cast<char>(c.port & 0xff);
    msg.append(reinterpret_cast<const char*>(client.data()), 32);
    msg.append(reinterpret_cast<const char*>(server.data()), 32);
    // Holds only if both role words are 7 bytes long. The 2 is the port and the 64 the two nonces.
    ASSERT_EQ(msg.size(), kProtocol.size() + 7 + 2 + 64);
    write_file(dir.path / "key", std::string_view(reinterpret_cast<const char*>(token.data()), 32));
    write_file(dir.path / "msg", msg);
    // b3sum reads the raw 32-byte key from standard input, so the message has to be a file
    // argument. With --no-names it prints just the digest and a newline, which is why one is added
    // to the hex below.
    const std::string want = run("b3sum --keyed --no-names '" + (dir.path / "msg").string() + "' < '" +
                                 (dir.path / "key").string() + "'");
    EXPECT_EQ(hex(proof(token, c.role, c.port, client, server)) + "\n", want) << c.role << " " << c.port;
  }
}

// Changes one input at a time against the same base: role, port, order of the nonces, token. The
// unchanged call at the end shows that same_proof does not simply refuse everything.
TEST(ControlProof, EachInputChangesIt) {
  const Token t = bytes_from(1);
  const Nonce a = bytes_from(2), b = bytes_from(3);
  const Proof base = proof(t, kAppRole, 7300, a, b);
  EXPECT_FALSE(same_proof(base, proof(t, kClientRole, 7300, a, b)));
  EXPECT_FALSE(same_proof(base, proof(t, kAppRole, 7301, a, b)));
  EXPECT_FALSE(same_proof(base, proof(t, kAppRole, 7300, b, a)));
  EXPECT_FALSE(same_proof(base, proof(bytes_from(9), kAppRole, 7300, a, b)));
  EXPECT_TRUE(same_proof(base, proof(t, kAppRole, 7300, a, b)));
  // First, middle and last byte, one bit each: a comparison that stopped early or skipped an end
  // would miss one of them.
  for (size_t i : {size_t{0}, size_t{17}, size_t{31}}) {
    Proof other = base;
    other[i] ^= 0x80;
    EXPECT_FALSE(same_proof(base, other)) << i;
  }
}

TEST(ControlNonce, RandomAndHexRoundTrips) {
  auto a = random_nonce(), b = random_nonce();
  ASSERT_TRUE(a && b);
  // Two random 32-byte values are equal so rarely that a failure here means the source is not
  // random.
  EXPECT_NE(*a, *b);
  const std::string h = hex(*a);
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(parse_hex32(h), *a);
}

TEST(ControlToken, ContentRule) {
  // The second half repeats the first with capital letters, so both cases must parse. Digits 10
  // and 11 are "55", which makes byte 5 0x55.
  const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  auto t = parse_token(digits);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)[0], 0x00);
  EXPECT_EQ((*t)[5], 0x55);
  EXPECT_EQ((*t)[31], 0xff);
  EXPECT_EQ(parse_token(digits + "\n"), t);
  EXPECT_EQ(parse_token("  " + digits + " \r\n"), t);
  // In turn 63 digits, 65 digits, 64 characters ending in "g", nothing, and 64 digits with a space
  // in the middle. The last shows that white space is dropped at the ends only.
  for (const std::string& bad : {digits.substr(1), digits + "0", digits.substr(1) + "g", std::string(),
                                 digits.substr(0, 32) + " " + digits.substr(32)})
    EXPECT_FALSE(parse_token(bad)) << bad;
}

// The map moves into the returned function, so the Getenv stays valid after the call that built
// it.
Getenv env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ControlToken, Path) {
  EXPECT_EQ(token_path(7300, env_of({{"XDG_RUNTIME_DIR", "/run/user/1000"}})),
            fs::path("/run/user/1000/quorvex/control-7300.token"));
  // The override wins over the runtime folder, and no port is added to its name.
  EXPECT_EQ(token_path(7300, env_of({{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"QV_CONTROL_TOKEN_FILE", "/tmp/t"}})),
            fs::path("/tmp/t"));
  // An empty override is no override.
  EXPECT_EQ(token_path(1, env_of({{"XDG_RUNTIME_DIR", "/r"}, {"QV_CONTROL_TOKEN_FILE", ""}})),
            fs::path("/r/quorvex/control-1.token"));
  // No variable, an empty one and a relative one all lead to no path, as no other variable is set
  // to fall back on.
  EXPECT_EQ(token_path(1, env_of({})), std::nullopt);
  EXPECT_EQ(token_path(1, env_of({{"XDG_RUNTIME_DIR", ""}})), std::nullopt);
  EXPECT_EQ(token_path(1, env_of({{"XDG_RUNTIME_DIR", "run/user"}})), std::nullopt);
  // Without a runtime folder: the "control" folder of the data folder.
  EXPECT_EQ(token_path(1, env_of({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}})), fs::path("/d/quorvex/control/control-1.token"));
  // The relative "d" is passed over in favour of HOME, not joined to the working directory.
  EXPECT_EQ(token_path(1, env_of({{"XDG_DATA_HOME", "d"}, {"HOME", "/h"}})),
            fs::path("/h/.local/share/quorvex/control/control-1.token"));
  EXPECT_EQ(token_path(1, env_of({{"XDG_RUNTIME_DIR", "/r"}, {"HOME", "/h"}})), fs::path("/r/quorvex/control-1.token"));
}

// The app's side: the folder nobody else may enter, the file written anew
// with no link followed.
TEST(ControlToken, FolderAndFileRules) {
  TempDir dir;
  const Token token = bytes_from(5);
  // None of the three levels exists yet, so the call has to create the parents as well.
  const fs::path folder = dir.path / "data" / "quorvex" / "control";
  ASSERT_TRUE(prepare_token_folder(folder));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto path = write_token(folder, 7300, token);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder / "control-7300.token");
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(*path, std::ios::binary);
  // The file holds the 64 digits and nothing else, not even a line end.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), hex(token));
  EXPECT_EQ(read_token(*path).value(), token);
  // A file of an earlier run is replaced.
  ASSERT_TRUE(write_token(folder, 7300, bytes_from(6)));
  EXPECT_EQ(read_token(*path).value(), bytes_from(6));

  // A link planted at the path is refused and what it points to untouched.
  write_file(dir.path / "victim", "keep", 0600);
  // The target is a regular file of the same user, so write_token can refuse only because it looks
  // at the link itself.
  ASSERT_EQ(::symlink((dir.path / "victim").c_str(), (folder / "control-7301.token").c_str()), 0);
  auto linked = write_token(folder, 7301, token);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), (folder / "control-7301.token").string() +
                                " exists and is not a regular file: refusing to replace it");
  std::ifstream victim(dir.path / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");

  // A folder others may enter, or a link in the folder's place, is refused.
  const fs::path open = dir.path / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  EXPECT_EQ(prepare_token_folder(open).error(),
            open.string() + " is open to other users (mode 755; it must be 700): refusing to keep the control token there");
  ::chmod(open.c_str(), 0710);
  // Mode 0710 gives the group nothing but the right to enter, and that alone is enough for a
  // refusal.
  EXPECT_FALSE(prepare_token_folder(open));
  // The link leads to the folder that passed above, so the refusal is about the link and not its
  // target.
  ASSERT_EQ(::symlink(folder.c_str(), (dir.path / "link").c_str()), 0);
  EXPECT_EQ(prepare_token_folder(dir.path / "link").error(),
            (dir.path / "link").string() + " is not a folder: refusing to keep the control token there");
  // Only root can give a folder to another user, so elsewhere this part does not run. Mode 0700
  // leaves the owner as the only thing wrong.
  if (::geteuid() == 0) {
    const fs::path theirs = dir.path / "theirs";
    fs::create_directory(theirs);
    ::chmod(theirs.c_str(), 0700);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(prepare_token_folder(theirs).error(),
              theirs.string() + " belongs to another user: refusing to keep the control token there");
  }
}

// Each refused file breaks one rule and is otherwise in order, so the error shows which check
// stopped it.
TEST(ControlToken, ReadOnlyFromAPrivateFileOfThisUser) {
  TempDir dir;
  const std::string digits(64, 'a');
  using K = TokenError::Kind;
  write_file(dir.path / "ok", digits + "\n", 0600);
  auto ok = read_token(dir.path / "ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0], 0xaa);

  // 0400 has no group or other bits, and the missing owner write bit does not matter for reading.
  write_file(dir.path / "owner-only-read", digits, 0400);
  EXPECT_TRUE(read_token(dir.path / "owner-only-read"));

  struct Bad {
    const char* name;
    mode_t mode;
  };
  // Masked with 077 these modes leave 040, 004 and 020: one bit for group or others is enough, and
  // a write bit counts like a read bit.
  for (const Bad& b : {Bad{"group-read", 0640}, Bad{"world-read", 0604}, Bad{"group-write", 0620}}) {
    write_file(dir.path / b.name, digits, b.mode);
    auto r = read_token(dir.path / b.name);
    ASSERT_FALSE(r) << b.name;
    EXPECT_EQ(r.error().kind, K::Unreadable);
    EXPECT_EQ(r.error().detail, "other users may read or change the file (it must be mode 600)");
    // The error text must not carry the token, since it may end up on a screen or in a log.
    EXPECT_EQ(r.error().detail.find(digits), std::string::npos);
  }

  auto missing = read_token(dir.path / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail, "No such file or directory");

  // A folder can be opened for reading, so it is the file type check after the open that refuses
  // it.
  auto folder = read_token(dir.path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().detail, "not a regular file");

  // A plain open for reading would wait here until a writer came. O_NONBLOCK lets it return at
  // once, and the type check then refuses the FIFO.
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  auto fifo = read_token(dir.path / "fifo");  // must not hang
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().detail, "not a regular file");

  // 63 digits in a file with the right owner and mode: the kind is NotToken, not Unreadable,
  // because only the content is wrong.
  write_file(dir.path / "short", digits.substr(1), 0600);
  auto bad = read_token(dir.path / "short");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, K::NotToken);

  // Trimmed, this would be a valid token, so only the size limit can refuse it: of 10064 bytes,
  // reading stops after 4097, one over the limit.
  write_file(dir.path / "huge", digits + std::string(10000, ' '), 0600);
  EXPECT_EQ(read_token(dir.path / "huge").error().kind, K::NotToken);

  // Root can open the file in spite of its mode, so the refusal must come from the owner check.
  if (::geteuid() == 0) {
    write_file(dir.path / "theirs", digits, 0600);
    ASSERT_EQ(::chown((dir.path / "theirs").c_str(), 65534, 65534), 0);
    auto theirs = read_token(dir.path / "theirs");
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error().detail, "the file belongs to another user");
  }
}

}  // namespace
}  // namespace qv_control
