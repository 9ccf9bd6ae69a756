/*
 * Runs the PostgreSQL client tools as child processes to dump, inspect and restore a database, and
 * searches for a folder where they work. Dump and Restore follow the same path: write a temporary
 * password file, build the environment and arguments, start the tool and turn a bad exit into an
 * error with the tool's own words. The password file is tied to a local object, so it lasts
 * through the run and goes away on every return.
 */
#include "modules/localbackup/pgtools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"

namespace dorvex::localbackup {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char is needed because isspace is undefined for negative values, which
// bytes above 127 can be.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t a = 0;
  while (a < s.size() && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  return s.substr(a);
}

// This is the whole environment of a tool, before any password file is added. LC_ALL=C keeps its
// messages untranslated.
std::vector<std::string> baseEnv() { return {"PATH=/usr/bin:/bin", "LC_ALL=C"}; }

// A password file for one run of a tool, in a folder only this user can enter.
class PassFile {
 public:
  // An empty password gives an object without a file, and AddTo then adds nothing. `dir` must
  // exist and be writable.
  static Result<PassFile> Make(const fs::path& dir, const std::string& password) {
    PassFile f;
    if (password.empty()) return f;
    std::string tmpl = (dir / ".pgpass-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
      return Fail(ErrorKind::kInternal, "password file: " + std::string(std::strerror(errno)));
    }
    ::fchmod(fd, 0600);
    // The four wildcards stand for host, port, database and user, so the line matches whatever
    // connection the tool makes.
    std::string line = "*:*:*:*:";
    for (char c : password) {
      // Colon and backslash have a meaning in this format: the password a:b\c is written as
      // a\:b\\c.
      if (c == ':' || c == '\\') line += '\\';
      line += c;
    }
    line += "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    // Set before the result of the write is looked at, so the destructor removes a half-written
    // file too.
    f.path_ = tmpl;
    if (!ok) return Fail(ErrorKind::kInternal, "password file: write failed");
    return f;
  }
  PassFile() = default;
  // The source is cleared explicitly, since a moved-from string may keep its text and its
  // destructor would then delete the file still in use.
  PassFile(PassFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ~PassFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void AddTo(std::vector<std::string>& env) const {
    if (!path_.empty()) env.push_back("PGPASSFILE=" + path_);
  }

 private:
  std::string path_;
};

// Takes the first text that isn't blank: stderr, then stdout, then the exit code, where a negative
// one is reported as a signal.
std::string failure(std::string_view tool, const platform::SpawnResult& r) {
  std::string why = trim(r.err);
  if (why.empty()) why = trim(r.out);
  if (why.empty()) {
    why = r.exit_code < 0 ? "signal" : "exit status " + std::to_string(r.exit_code);
  }
  return std::string(tool) + ": " + why;
}

// --no-password makes a tool fail at once where it would otherwise wait for a prompt nobody can
// answer.
std::vector<std::string> connArgs(const Conn& c) {
  return {"--no-password", "--host=" + c.host, "--port=" + std::to_string(c.port),
          "--username=" + c.user, "--dbname=" + c.database};
}

}  // namespace

fs::path PGTools::Tool(std::string_view name) const { return folder_ / "bin" / name; }

// Running the tools finds faults that a look at the file can't, such as a missing shared library.
Status PGTools::Check() const {
  for (std::string_view t : {"pg_dump", "pg_restore"}) {
    auto r = platform::Spawn({Tool(t).string(), "--version"}, baseEnv());
    if (!r) return Fail(r.error().Wrap(t));
    if (r->exit_code != 0) {
      return Fail(ErrorKind::kInternal, std::string(t) + ": exit status " +
                                            std::to_string(r->exit_code) + ": " +
                                            trim(r->out + r->err));
    }
  }
  return Ok();
}

// The dump appears under `target` only after the tool has succeeded and the data is flushed. Each
// failure after the start of pg_dump removes the .part file.
Status PGTools::Dump(const Conn& conn, const fs::path& target, const fs::path& scratch) const {
  const fs::path part = target.string() + ".part";
  // Must stay in scope until Spawn returns, because the tool reads the file when it connects.
  auto pass = PassFile::Make(scratch, conn.password);
  if (!pass) return Fail(pass.error());
  auto env = baseEnv();
  pass->AddTo(env);
  std::vector<std::string> args = {Tool("pg_dump").string()};
  for (auto& a : connArgs(conn)) args.push_back(a);
  for (const char* a : {"--format=custom", "--no-owner", "--no-privileges"}) args.push_back(a);
  args.push_back("--file=" + part.string());
  auto r = platform::Spawn(args, env);
  auto cleanup = [&] { ::unlink(part.c_str()); };
  if (!r) {
    cleanup();
    return Fail(r.error().Wrap("pg_dump"));
  }
  if (r->exit_code != 0) {
    cleanup();
    return Fail(ErrorKind::kInternal, failure("pg_dump", *r));
  }
  // pg_dump has closed its own descriptor, so the file is opened again to flush it. This comes
  // before the rename, so that a crash can't leave the final name on unwritten data.
  int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    // Copied first, because close and unlink may overwrite errno.
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    cleanup();
    return Fail(ErrorKind::kInternal, "pg_dump: flush: " + why);
  }
  ::close(fd);
  if (::rename(part.c_str(), target.c_str()) != 0) {
    std::string why = std::strerror(errno);
    cleanup();
    return Fail(ErrorKind::kInternal, "pg_dump: rename: " + why);
  }
  return Ok();
}

// --list reads the dump's table of contents and needs no database connection, hence no password
// file.
Result<int> PGTools::Verify(const fs::path& dump) const {
  auto r = platform::Spawn({Tool("pg_restore").string(), "--list", dump.string()}, baseEnv());
  if (!r) return Fail(r.error().Wrap("pg_restore --list"));
  if (r->exit_code != 0) {
    return Fail(ErrorKind::kInternal, "pg_restore --list: exit status " +
                                          std::to_string(r->exit_code) + ": " + trim(r->err));
  }
  int count = 0;
  // The spaces and the word DATA keep plain " TABLE " entries, which only define a table, out of
  // the count. No match gives 0, which is not an error here.
  for (std::size_t at = r->out.find(" TABLE DATA "); at != std::string::npos;
       at = r->out.find(" TABLE DATA ", at + 1)) {
    ++count;
  }
  return count;
}

Status PGTools::Restore(const Conn& conn, const fs::path& dump, const fs::path& scratch) const {
  auto pass = PassFile::Make(scratch, conn.password);
  if (!pass) return Fail(pass.error());
  auto env = baseEnv();
  pass->AddTo(env);
  std::vector<std::string> args = {Tool("pg_restore").string()};
  for (auto& a : connArgs(conn)) args.push_back(a);
  // --clean drops the dump's objects before creating them again, and --if-exists keeps a drop from
  // failing when the object isn't there, which would otherwise end the run under --exit-on-error.
  for (const char* a : {"--clean", "--if-exists", "--no-owner", "--no-privileges",
                        "--single-transaction", "--exit-on-error"}) {
    args.push_back(a);
  }
  args.push_back(dump.string());
  auto r = platform::Spawn(args, env);
  if (!r) return Fail(r.error().Wrap("pg_restore"));
  if (r->exit_code != 0) return Fail(ErrorKind::kInternal, failure("pg_restore", *r));
  return Ok();
}

Result<fs::path> FindPGTools(const fs::path& exe_dir) {
  std::vector<fs::path> candidates;
  // An unset or empty variable is skipped. A set one is only tried first: if its tools don't work,
  // the search goes on.
  if (const char* v = std::getenv("DORVEX_PGTOOLS"); v && *v) candidates.emplace_back(v);
  // With an empty folder these paths would be relative and depend on the working directory.
  if (!exe_dir.empty()) {
    candidates.push_back(exe_dir / "pgtools");
    candidates.push_back(exe_dir / ".." / "Resources" / "pgtools");
  }
  // Newest first, since pg_dump refuses a server of a later major version than its own.
  for (const char* v : {"/usr/lib/postgresql/17", "/usr/lib/postgresql/16",
                        "/usr/lib/postgresql/15"}) {
    candidates.emplace_back(v);
  }
  std::string looked;
  for (const auto& c : candidates) {
    if (!looked.empty()) looked += " ";
    looked += c.string();
    // A cheap test that avoids starting processes for folders without both tools.
    if (::access((c / "bin" / "pg_dump").c_str(), X_OK) != 0 ||
        ::access((c / "bin" / "pg_restore").c_str(), X_OK) != 0) {
      continue;
    }
    // Tools that are present but don't run are passed over, and their error is dropped. The path
    // is tidied as text only: /app/bin/../Resources/pgtools becomes /app/Resources/pgtools.
    if (PGTools(c).Check()) return c.lexically_normal();
  }
  return Fail(ErrorKind::kUnavailable, "backup tools (pg_dump/pg_restore) not found (looked in [" +
                                           looked + "]; run scripts/fetch-pgtools.sh)");
}

}  // namespace dorvex::localbackup
