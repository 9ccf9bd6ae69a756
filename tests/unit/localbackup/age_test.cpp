/*
 * Tests the reader and writer for passphrase-encrypted age files, against each other and against
 * the age command-line tool. encrypt collects what AgeWriter sends to its sink, and decrypt feeds
 * AgeReader from a string through a Source callback. The tool is run on a pseudo-terminal because
 * it asks for its passphrase there. The remaining tests take a good file, change one thing at a
 * time and expect a damage error, kept apart from the error for a wrong key.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/values/crypto.hpp"
#include "modules/localbackup/age.hpp"
#include "modules/localbackup/model.hpp"

namespace dorvex::localbackup {
namespace {

namespace fs = std::filesystem;

// wf is the base-2 logarithm of the scrypt cost: 10 means 1024, cheap enough to repeat for many
// small files.
std::string encrypt(std::string_view plain, std::string_view pass, int wf = 10) {
  std::string out;
  auto w = AgeWriter::Start(pass, wf, [&](std::string_view d) -> Status {
    out.append(d);
    return Ok();
  });
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  if (!w) return {};
  // Odd write sizes cross chunk boundaries in every way.
  for (std::size_t i = 0; i < plain.size(); i += 7919) {
    EXPECT_TRUE((*w)->Write(plain.substr(i, 7919)));
  }
  // The last chunk carries a mark of its own, and the writer learns which one is last through
  // Close, so out is not complete before it.
  EXPECT_TRUE((*w)->Close());
  return out;
}

Result<std::string> decrypt(const std::string& file, std::string_view pass) {
  std::size_t pos = 0;
  // Answers 0 at the end of the file. It refers to locals of decrypt and must not outlive this
  // call.
  Source src = [&](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::min(cap, file.size() - pos);
    std::memcpy(buf, file.data() + pos, n);
    pos += n;
    return n;
  };
  auto r = AgeReader::Open(pass, src);
  // Errors in opening and errors in a later Read are returned alike, so callers need not know at
  // which stage a file was refused. Text read before a failure is dropped.
  if (!r) return Fail(r.error());
  std::string out;
  char buf[10000];
  for (;;) {
    auto n = (*r)->Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Without the i / 255 term the bytes would repeat every 256 positions and all 65536-byte chunks
  // would be equal. The term grows by 257 or 258 from one chunk to the next, so neighbouring
  // chunks differ and a swap would show.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 255) & 0xFF);
  return s;
}

fs::path tempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string.
  std::string t = (fs::temp_directory_path() / "dorvex-age-XXXXXX").string();
  return ::mkdtemp(t.data());
}

// Runs `argv` on a pseudo-terminal (age reads a passphrase only from a terminal), answering
// every "passphrase" prompt with `pass`. Answers the exit status.
int runOnTerminal(const std::vector<std::string>& argv, const std::string& pass) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  std::string seen;
  std::size_t answered = 0;
  char buf[512];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Gives up after 30 seconds of silence.
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    // On Linux, reading the master side fails once the child has closed its terminal, so a
    // negative result is the normal end here.
    if (n <= 0) break;
    seen.append(buf, n);
    // Each prompt ("Enter passphrase", "Confirm passphrase") gets the passphrase once.
    std::size_t prompts = 0;
    // Counts over all the output so far, since a prompt may arrive split over two reads; answered
    // keeps an old prompt from being answered again.
    for (std::size_t at = seen.find("passphrase"); at != std::string::npos;
         at = seen.find("passphrase", at + 1)) {
      ++prompts;
    }
    while (answered < prompts) {
      // "\r" is what the Enter key sends; the terminal turns it into a newline for the reader.
      std::string line = pass + "\r";
      (void)!::write(master, line.data(), line.size());
      ++answered;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Age, RoundTripAcrossChunkBoundaries) {
  // The sizes sit around the 65536-byte chunk: empty, one byte, one below, exact, one above, three
  // full chunks, and three chunks plus 3392 bytes.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                        std::size_t{65537}, std::size_t{3 * 65536}, std::size_t{200000}}) {
    std::string plain = pattern(n);
    auto back = decrypt(encrypt(plain, "KEY"), "KEY");
    ASSERT_TRUE(back) << n << ": " << back.error().message;
    EXPECT_EQ(*back, plain) << n;
  }
}

TEST(Age, OutsideToolOpensOurFileAndWeOpenItsFile) {
  fs::path dir = tempDir();
  const std::string key = NormaliseKey(GenerateKey());
  std::string plain = pattern(150000);
  {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it.
    std::ofstream(dir / "ours.age", std::ios::binary) << encrypt(plain, key, kWorkFactor);
  }
  ASSERT_EQ(runOnTerminal({"age", "-d", "-o", (dir / "ours.out").string(),
                           (dir / "ours.age").string()},
                          key),
            0);
  EXPECT_EQ(readFile(dir / "ours.out"), plain);

  // age -p uses scrypt work factor 18.
  { std::ofstream(dir / "theirs.txt", std::ios::binary) << plain; }
  ASSERT_EQ(runOnTerminal({"age", "-p", "-o", (dir / "theirs.age").string(),
                           (dir / "theirs.txt").string()},
                          key),
            0);
  std::string theirs = readFile(dir / "theirs.age");
  // Confirms that the file really carries factor 18, on which this half of the test rests.
  ASSERT_NE(theirs.find(" 18\n"), std::string::npos);
  auto back = decrypt(theirs, key);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, plain);
  fs::remove_all(dir);
}

// Rebuilds a header line by line so single fields can be changed.
std::string withHeader(const std::string& file, int line, const std::string& replacement) {
  // line counts from 0: the version line, the scrypt stanza, then its body. The replacement may
  // itself contain newlines, which adds header lines.
  std::istringstream in(file);
  std::string out, l;
  for (int i = 0; i <= line; ++i) {
    std::getline(in, l);
    out += (i == line ? replacement : l) + "\n";
  }
  // Skips line + 1 newlines in the original, the same lines that were just rewritten, and appends
  // the rest byte for byte, including the binary payload.
  std::size_t consumed = 0;
  for (int i = 0, seen = 0; seen <= line; ++i) {
    consumed = file.find('\n', consumed) + 1;
    ++seen;
  }
  return out + file.substr(consumed);
}

TEST(Age, RefusesWhatIsNotExactlyRight) {
  std::string plain = pattern(2 * 65536 + 100);
  std::string good = encrypt(plain, "KEY");
  std::size_t nl = good.find('\n', good.find("-> scrypt"));
  std::string stanza = good.substr(good.find("-> scrypt"), nl - good.find("-> scrypt"));
  // "-> scrypt " has 10 characters, and the salt runs from there to the last space, before the
  // work factor.
  std::string salt = stanza.substr(10, stanza.rfind(' ') - 10);

  auto wrong = decrypt(good, "OTHER");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(kWrongKeyKind));

  std::string flipped_last = good;
  // Lands in the 16-byte authentication tag that ends the last chunk.
  flipped_last[flipped_last.size() - 5] ^= 1;
  // The last chunk is 100 bytes of text and a 16-byte tag. Without it two intact chunks remain,
  // but neither is marked as the last.
  std::string cut_at_chunk = good.substr(0, good.size() - (100 + 16));  // the last chunk gone
  std::string extra = good + "x";
  std::istringstream lines(good);
  std::string body_line;
  // The three reads skip the version line and the stanza and leave the stanza's body in body_line.
  std::getline(lines, body_line);
  std::getline(lines, body_line);
  std::getline(lines, body_line);
  std::string second_stanza = withHeader(good, 2, body_line + "\n-> X25519 abc\nAAAA");
  std::string big_factor = withHeader(good, 1, "-> scrypt " + salt + " 23");
  std::string leading_zero = withHeader(good, 1, "-> scrypt " + salt + " 010");
  std::string padded_salt = withHeader(good, 1, "-> scrypt " + salt + "== 10");
  // A salt whose last character carries bits beyond the 16 bytes: not canonical.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string loose = salt;
  // 16 bytes are 128 bits, and 22 base64 characters hold 132, so the low four bits of the last
  // character must be zero. Setting one, as in A to B, leaves the decoded bytes the same but the
  // spelling wrong.
  loose.back() = kAlphabet[kAlphabet.find(loose.back()) | 1];
  std::string noncanonical = withHeader(good, 1, "-> scrypt " + loose + " 10");
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"flipped byte in the last chunk", flipped_last},
      {"truncated at a chunk boundary", cut_at_chunk},
      {"truncated inside a chunk", good.substr(0, good.size() - 7)},
      {"data after the last chunk", extra},
      {"a second stanza", second_stanza},
      {"work factor above 22", big_factor},
      {"work factor with a leading zero", leading_zero},
      {"padded base64", padded_salt},
      {"non-canonical base64", noncanonical},
      {"wrong version line", "age-encryption.org/v2" + good.substr(good.find('\n'))},
  };
  for (const auto& c : cases) {
    auto r = decrypt(c.file, "KEY");
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().Is(kDamagedKind)) << c.what << ": " << r.error().message;
  }
}

TEST(Age, StrictBase64) {
  EXPECT_EQ(*B64DecodeStrict(B64Encode("hello!")), "hello!");
  EXPECT_FALSE(B64DecodeStrict("aGk="));  // padding
  // Two bytes fill 16 of the 18 bits in three characters. k is 36 with its two spare bits clear; l
  // is 37 and sets one.
  EXPECT_FALSE(B64DecodeStrict("aGl"));   // trailing bits set
  EXPECT_FALSE(B64DecodeStrict("a-Gk"));  // other alphabet
  EXPECT_TRUE(B64DecodeStrict("aGk"));
}

}  // namespace
}  // namespace dorvex::localbackup
