// The host's file formats and helpers, in-process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "desktop/config.hpp"
#include "desktop/install_id.hpp"
#include "desktop/log_file.hpp"
#include "platform/net.hpp"

namespace fs = std::filesystem;
using namespace dorvex;
using namespace dorvex::desktop;

namespace {

// mkdtemp replaces the six X characters inside t's own buffer, so the path returned is the
// directory that was created. The caller owns the directory and removes it with remove_all as its
// last step.
fs::path tempDir() {
  std::string t = (fs::temp_directory_path() / "dorvex-unit-XXXXXX").string();
  EXPECT_NE(mkdtemp(t.data()), nullptr);
  return t;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the bytes can be read back as soon as this returns.
void writeFile(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A listener on 127.0.0.1:port, by default without address reuse, the way another program
// holds a port.
int occupy(int port, bool reuse = false) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // The option has to be set before bind, which is when the kernel looks at it.
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Returns -1 when the port cannot be taken, otherwise a listening descriptor that the caller
  // must close. Port 0 lets the kernel pick a free port.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(RotatingFile, RotatesOnlyANonEmptyFileThatAWriteWouldTakePastTheLimit) {
  // Each row gives the size of dorvex.log before opening, the size of one write, and whether
  // dorvex.log.1 must then exist. With the limit L, L - 10 plus 10 gives L and stays in the file,
  // while L - 10 plus 11 gives L + 1 and rotates.
  struct Case {
    std::int64_t existing;
    std::size_t write;
    bool rotates;
  } cases[] = {
      {kLogRotateBytes, 1, true},         // exactly 10 MiB, then one byte
      {kLogRotateBytes - 10, 10, false},  // lands exactly on the limit
      {kLogRotateBytes - 10, 11, true},   // one past it
      {0, 3 * 1024 * 1024 * 5, false},    // an empty file never rotates, however large
  };
  for (const auto& c : cases) {
    fs::path dir = tempDir();
    fs::create_directories(dir / "logs");
    {
      int fd = open((dir / "logs" / "dorvex.log").c_str(), O_CREAT | O_WRONLY, 0600);
      // Extending the empty file with ftruncate gives it the wanted length without writing 10 MiB
      // of data.
      ASSERT_EQ(ftruncate(fd, c.existing), 0);
      close(fd);
    }
    // The file is opened after it has its size, so the first write has to count bytes that were
    // there before this object existed.
    auto f = rotatingFile::Open(dir / "logs");
    ASSERT_TRUE(f) << f.error().message;
    std::string bytes(c.write, 'x');
    EXPECT_EQ((*f)->Write(bytes), bytes.size());
    SCOPED_TRACE("existing " + std::to_string(c.existing) + " write " + std::to_string(c.write));
    EXPECT_EQ(fs::exists(dir / "logs" / "dorvex.log.1"), c.rotates);
    // After a rotation dorvex.log holds just the new write, because the old bytes moved to
    // dorvex.log.1. Without one the write is appended to what was there.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir / "logs" / "dorvex.log")),
              c.rotates ? static_cast<std::int64_t>(c.write)
                        : c.existing + static_cast<std::int64_t>(c.write));
    fs::remove_all(dir);
  }
}

TEST(RotatingFile, KeepsFiveOldFilesInOrder) {
  fs::path dir = tempDir();
  // The logs directory does not exist yet, so Open has to create it along with the file, both
  // closed to other users. The checks below mask with 0777 to drop the file type bits from
  // st_mode.
  auto f = rotatingFile::Open(dir / "logs");
  ASSERT_TRUE(f);
  struct stat st {};
  ASSERT_EQ(stat((dir / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir / "logs" / "dorvex.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Each write fills the file to the limit, so the next one rotates: generation g starts with
  // its marker byte.
  const std::string big(static_cast<std::size_t>(kLogRotateBytes - 1), '.');
  // The marker byte plus big is exactly the limit, so the second write of a round does not rotate
  // and the next marker does. Eight rounds, A to H, make seven rotations, two more than the five
  // old files that are kept.
  for (int g = 0; g < 8; ++g) {
    (*f)->Write(std::string(1, static_cast<char>('A' + g)));
    (*f)->Write(big);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "logs")) names.push_back(e.path().filename());
  // directory_iterator gives entries in no particular order, so the names are sorted before they
  // are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dorvex.log", "dorvex.log.1", "dorvex.log.2",
                                             "dorvex.log.3", "dorvex.log.4", "dorvex.log.5"}));
  // Newest (H) in dorvex.log, then G in .1 … C in .5; A and B are gone.
  auto first = [&](const std::string& n) {
    // One byte is enough to tell the generations apart, since each starts with its own letter.
    std::ifstream in(dir / "logs" / n, std::ios::binary);
    return static_cast<char>(in.get());
  };
  EXPECT_EQ(first("dorvex.log"), 'H');
  EXPECT_EQ(first("dorvex.log.1"), 'G');
  EXPECT_EQ(first("dorvex.log.5"), 'C');
  fs::remove_all(dir);
}

TEST(QuietWriter, ReportsEverythingWrittenEvenWithoutAStream) {
  // /dev/full can be opened for writing, but data that reaches the device fails with "no space
  // left". Write must still report all 10 bytes of the line, so a caller does not take a dead
  // output for a short write.
  std::FILE* closed = std::fopen("/dev/full", "w");
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(quietWriter(closed).Write("lost line\n"), 10u);
  std::fclose(closed);
}

TEST(Config, NewFileHasTheMembersInOrderWithFreshSecrets) {
  fs::path dir = tempDir();
  auto c = loadOrCreateConfig(dir);
  ASSERT_TRUE(c) << c.error().message;
  std::string text = readFile(dir / "config.json");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // ordered_json keeps the members as they stand in the file. The plain json type would sort them
  // by key, and the order check below would prove nothing.
  auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys, db_keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  for (auto& [k, v] : j["db"].items()) db_keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"version", "jwt_secret", "db", "http_port", "backup_key"}));
  EXPECT_EQ(db_keys, (std::vector<std::string>{"user", "password", "port"}));
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["jwt_secret"].get<std::string>().size(), 86u);
  EXPECT_EQ(j["db"]["password"].get<std::string>().size(), 43u);
  // regex_match has to cover the whole string, so padding or a character such as + or / anywhere
  // in the secret fails.
  EXPECT_TRUE(std::regex_match(j["jwt_secret"].get<std::string>(), std::regex("[A-Za-z0-9_-]+")));
  EXPECT_EQ(j["db"]["user"], "dorvex");
  EXPECT_EQ(j["db"]["port"], 54329);
  EXPECT_EQ(j["http_port"], 8787);
  // Six groups of five with five dashes between them make 35 characters. The alphabet leaves out
  // I, L, O, 0 and 1, which are easily confused when read or typed.
  EXPECT_TRUE(std::regex_match(j["backup_key"].get<std::string>(),
                               std::regex("([A-HJKMNP-Z2-9]{5}-){5}[A-HJKMNP-Z2-9]{5}")));
  // Looks at the raw text, since parsing would hide the layout: two spaces of indentation for each
  // level.
  EXPECT_NE(text.find("\n  \"db\": {\n    \"user\": \"dorvex\",\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat((dir / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second install gets other secrets; the same one reads its own back.
  fs::path other = tempDir();
  auto c2 = loadOrCreateConfig(other);
  ASSERT_TRUE(c2);
  EXPECT_NE(c2->jwt_secret, c->jwt_secret);
  auto again = loadOrCreateConfig(dir);
  ASSERT_TRUE(again);
  // Encoding the reloaded config must give the file's exact bytes, which shows that loading made
  // no new secrets and that encodeConfig includes the final newline.
  EXPECT_EQ(encodeConfig(*again), text);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "config.json");
  fs::remove_all(dir);
  fs::remove_all(other);
}

TEST(Config, AnOlderClusterMarksTheLegacyPassword) {
  fs::path dir = tempDir();
  fs::create_directories(dir / "db");
  // A cluster is there but config.json is not, which is how this case differs from a new install.
  // The flag must be set in the returned config and also be written to the file.
  writeFile(dir / "db" / "PG_VERSION", "15\n");
  auto c = loadOrCreateConfig(dir);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->db.legacy_password);
  auto j = nlohmann::ordered_json::parse(readFile(dir / "config.json"));
  EXPECT_EQ(j["db"]["legacy_password"], true);
  fs::remove_all(dir);
}

TEST(Config, AMissingBackupKeyIsAddedAndEverythingElseKept) {
  fs::path dir = tempDir();
  // The ports differ from the defaults of 54329 and 8787, so a loader that filled in defaults over
  // the file's values would be caught below.
  const std::string original =
      "{\"version\":1,\"jwt_secret\":\"abc\",\"db\":{\"user\":\"dorvex\",\"password\":\"pw\","
      "\"port\":6000},\"http_port\":7000,\"extra\":true}";
  writeFile(dir / "config.json", original);
  auto c = loadOrCreateConfig(dir);
  ASSERT_TRUE(c) << c.error().message;
  auto j = nlohmann::ordered_json::parse(readFile(dir / "config.json"));
  EXPECT_EQ(j["jwt_secret"], "abc");
  EXPECT_EQ(j["db"]["password"], "pw");
  EXPECT_EQ(j["db"]["port"], 6000);
  EXPECT_EQ(j["http_port"], 7000);
  // The added key has the length of a fresh one: 30 characters and 5 dashes.
  EXPECT_EQ(j["backup_key"].get<std::string>().size(), 35u);
  fs::remove_all(dir);
}

// The first three texts are cut off, not an object, or have a version of the wrong type, and count
// as damaged. The last two parse but lack jwt_secret or the database password; they carry a
// backup_key, so that member is not what is missing.
TEST(Config, DamagedOrIncompleteFilesAreRefusedAndLeftAsTheyAre) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"version\":1,\"jwt_secret\":", "config.json is damaged: "},
      {"[1,2]", "config.json is damaged: "},
      {"{\"version\":\"one\",\"jwt_secret\":\"a\",\"db\":{\"password\":\"b\"}}",
       "config.json is damaged: "},
      {"{\"version\":1,\"db\":{\"password\":\"b\"},\"backup_key\":\"K\"}",
       "config.json is missing its secrets"},
      {"{\"version\":1,\"jwt_secret\":\"a\",\"db\":{},\"backup_key\":\"K\"}",
       "config.json is missing its secrets"},
  };
  for (const auto& c : cases) {
    fs::path dir = tempDir();
    writeFile(dir / "config.json", c.text);
    auto r = loadOrCreateConfig(dir);
    ASSERT_FALSE(r) << c.text;
    // rfind with position 0 can match just at the start, so this is a prefix test. Text after the
    // colon may vary.
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
    // The refused file must stay byte for byte the same, because a rewrite would destroy any
    // secrets still readable in it.
    EXPECT_EQ(readFile(dir / "config.json"), c.text);
    EXPECT_EQ(savedMode(dir), "");
    fs::remove_all(dir);
  }
}

TEST(Config, SavedModeReadsTheMode) {
  fs::path dir = tempDir();
  // With no config.json the mode is empty, and asking for it is not an error.
  EXPECT_EQ(savedMode(dir), "");
  auto c = loadOrCreateConfig(dir);
  ASSERT_TRUE(c);
  c->mode = "client";
  ASSERT_TRUE(save(*c, dir));
  EXPECT_EQ(savedMode(dir), "client");
  auto j = nlohmann::ordered_json::parse(readFile(dir / "config.json"));
  // When a mode is set it is written second, right after version. A new config has no such member
  // at all.
  EXPECT_EQ(j.begin().key(), "version");
  EXPECT_EQ(std::next(j.begin()).key(), "mode");
  fs::remove_all(dir);
}

TEST(Ports, BusyPortMovesAndIsSaved) {
  fs::path dir = tempDir();
  auto c = loadOrCreateConfig(dir);
  ASSERT_TRUE(c);
  int busy = -1, port = 20000;
  // Looks for two neighbouring free ports and takes the first, so that the next free port is known
  // to be port + 1. If another program takes the port between the probe and occupy, busy stays -1
  // and the search goes on.
  for (; port < 30000 && busy < 0; port += 7) {
    if (platform::CanListenOnLoopback(static_cast<uint16_t>(port)) &&
        platform::CanListenOnLoopback(static_cast<uint16_t>(port + 1))) {
      busy = occupy(port);
    }
  }
  ASSERT_GE(busy, 0);
  // The loop adds 7 once more after it succeeds. If 20000 was taken, port is 20007 here and goes
  // back to 20000.
  port -= 7;
  c->db.port = port;
  ASSERT_TRUE(movePortIfBusy(*c, dir, PortKind::kDatabase));
  EXPECT_EQ(c->db.port, port + 1);
  // Loading again from disk shows that the new port was saved and not just changed in memory.
  auto saved = loadOrCreateConfig(dir);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->db.port, port + 1);
  // A free port is kept and nothing is written.
  auto before = fs::last_write_time(dir / "config.json");
  ASSERT_TRUE(movePortIfBusy(*c, dir, PortKind::kDatabase));
  EXPECT_EQ(fs::last_write_time(dir / "config.json"), before);
  close(busy);
  fs::remove_all(dir);
}

TEST(Ports, NoFreePortNamesTheRangeEvenPastTheLastPort) {
  std::vector<int> held;
  // Holds the last six ports there are. If one cannot be taken the test is skipped, since the
  // outcome would depend on another program.
  for (int p = 65530; p <= 65535; ++p) {
    int fd = occupy(p);
    if (fd < 0) GTEST_SKIP() << "port " << p << " is in use elsewhere";
    held.push_back(fd);
  }
  auto r = freePort(65530);
  ASSERT_FALSE(r);
  // The range in the message runs from the start to the start plus 20 and is not cut at 65535. The
  // search itself must stop there: 65536 narrowed to 16 bits is port 0, which the kernel treats as
  // a request for any free port.
  EXPECT_EQ(r.error().message, "ports 65530\u201365550 are all in use");
  for (int fd : held) close(fd);
}

// What our own last run leaves behind: connections of its listener (which set address reuse,
// as the web and database servers do) lingering in TIME_WAIT.
TEST(Ports, APortInTimeWaitCountsAsFree) {
  int listener = occupy(0, true);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // The kernel chose the port, so it has to be read back from the socket. The same address then
  // serves for connect.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  close(accepted);  // the server side closes first: its end, on `port`, stays in TIME_WAIT
  // Gives the client time to receive the server's close, so that the client's own close comes
  // second.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(client);
  close(listener);
  // Checks the setup first: if a plain bind worked here, the port would not be in TIME_WAIT and
  // the next check would prove nothing.
  EXPECT_LT(occupy(port), 0) << "the port should be held by TIME_WAIT for a plain bind";
  EXPECT_TRUE(platform::CanListenOnLoopback(static_cast<uint16_t>(port)));
}

TEST(InstallId, CreatedOnceAndReadTrimmed) {
  fs::path dir = tempDir();
  auto id = InstallID(dir);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  // The file ends with a newline, which is not part of the returned id.
  EXPECT_EQ(readFile(dir / "install-id"), *id + "\n");
  struct stat st {};
  ASSERT_EQ(stat((dir / "install-id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Spaces and line ends around the id, such as an editor may leave, must not change it.
  writeFile(dir / "install-id", "  " + *id + "\r\n\n");
  EXPECT_EQ(*InstallID(dir), *id);
  // A file with nothing but white space counts as having no id, so a new one is made.
  writeFile(dir / "install-id", " \n");
  auto fresh = InstallID(dir);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *id);
  fs::remove_all(dir);
}
