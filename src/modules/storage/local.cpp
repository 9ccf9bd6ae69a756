/*
 * Stores objects as files below one root folder. Each key that becomes a path goes through
 * LocalPath, which refuses keys whose text leads out of the root; Upload and Create then share
 * upload, which writes a temporary file and puts it in place. NewLocal makes the root and hands
 * out the client. The client keeps no state but the root path, so the files themselves are the
 * only record of what exists.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "modules/storage/storage.hpp"

namespace dorvex::storage {

namespace fs = std::filesystem;

namespace {

// `err` is passed in rather than read here, because a caller may have to save errno before a close
// or unlink changes it.
Error ioError(std::string_view what, int err) {
  return Error(ErrorKind::kInternal, std::string(what) + ": " + std::strerror(err));
}

// Go-style %q of a key for messages.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      // Byte 10 becomes \x0a: 10 >> 4 is 0, and 10 & 15 is 10, the digit a.
      out += "\\x";
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

// Creates `dir` and its missing parents with mode 0700.
Status makeDirs(const fs::path& dir) {
  fs::path at;
  // For "/srv/up" this tries "/", "/srv" and "/srv/up". EEXIST also comes back for a plain file,
  // which is why the end result is checked with stat.
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return Fail(ioError("mkdir " + at.string(), errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(ioError("stat " + dir.string(), errno));
  if (!S_ISDIR(st.st_mode)) return Fail(ErrorKind::kInternal, "mkdir " + dir.string() + ": not a directory");
  return Ok();
}

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ioError("write", errno));
    }
    // write may take fewer bytes than offered: of 10 bytes with 6 taken, the last 4 go round
    // again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

class LocalClient final : public Client {
 public:
  explicit LocalClient(fs::path root) : root_(std::move(root)) {}

  Status Upload(std::string_view key, std::string_view, std::string_view data) override {
    auto st = upload(key, data, /*replace=*/true);
    if (!st) return Fail(st.error().Wrap("local upload " + std::string(key)));
    return Ok();
  }

  Status Create(std::string_view key, std::string_view, std::string_view data) override {
    auto st = upload(key, data, /*replace=*/false);
    if (!st) return Fail(st.error().Wrap("local upload " + std::string(key)));
    return Ok();
  }

  Status Delete(std::string_view key) override {
    auto path = LocalPath(root_, key);
    if (!path) return Fail(path.error());
    // A file already gone counts as deleted, so a Delete can be repeated.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
      return Fail(ioError("remove " + path->string(), errno));
    }
    return Ok();
  }

  bool IsLocal() const override { return true; }

  std::string ObjectURL(std::string_view key) const override {
    return "/uploads/" + std::string(key);
  }

  Result<int64_t> PurgeLocal(std::string_view prefix, std::chrono::seconds max_age) override {
    // LocalPath refuses an empty prefix, so a purge cannot be aimed at the whole root.
    auto dir = LocalPath(root_, prefix);
    if (!dir) return Fail(dir.error());
    // With a max_age of 3600 s at 12:00 the cutoff is 11:00; a file from 10:59 goes, one from
    // exactly 11:00 stays.
    auto cutoff = fs::file_time_type::clock::now() - max_age;
    int64_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(*dir, ec), end;
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return int64_t{0};
      return Fail(ErrorKind::kInternal, "walk " + dir->string() + ": " + ec.message());
    }
    // A failed check on one file leaves ec set and moves on; increment resets it, so after the
    // loop ec speaks only of the walk itself.
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // Links and folders stay; only regular files age out.
      auto status = it->symlink_status(ec);
      if (ec || !fs::is_regular_file(status)) continue;
      auto modified = it->last_write_time(ec);
      if (ec || modified >= cutoff) continue;
      if (fs::remove(it->path(), ec) && !ec) ++removed;
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Fail(ErrorKind::kInternal, "walk " + dir->string() + ": " + ec.message());
    }
    return removed;
  }

  Status SetupNICLifecycle() override { return Ok(); }

 private:
  // Written to a temporary file in the target folder, flushed, then renamed over the target:
  // a reader sees the old object or the whole new one, never a part. Without `replace` the file
  // is linked to the target instead, which fails when the target exists, so an object already
  // there is never touched.
  Status upload(std::string_view key, std::string_view data, bool replace) {
    auto path = LocalPath(root_, key);
    if (!path) return Fail(path.error());
    fs::path dir = path->parent_path();
    if (auto st = makeDirs(dir); !st) return st;
    // rename and link work only within one file system, so the temporary file lies beside its
    // target. mkstemp creates it with mode 0600, which the stored object keeps.
    std::string tmpl = (dir / ".upload-XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return Fail(ioError("create temporary file", errno));
    auto discard = [&](Error e) {
      ::unlink(tmpl.c_str());
      return Fail(std::move(e));
    };
    if (auto st = writeAll(fd, data); !st) {
      ::close(fd);
      return discard(st.error());
    }
    // Flushed before it gets its final name; otherwise a power cut could leave that name on
    // incomplete data.
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return discard(ioError("sync", err));
    }
    if (::close(fd) != 0) return discard(ioError("close", errno));
    if (replace) {
      if (::rename(tmpl.c_str(), path->c_str()) != 0) return discard(ioError("rename", errno));
    } else {
      // link tests and creates in one step, so of two Creates for one new key one succeeds and the
      // other gets kConflict.
      if (::link(tmpl.c_str(), path->c_str()) != 0) {
        int err = errno;
        if (err == EEXIST) return discard(Error(ErrorKind::kConflict, std::string(kObjectExists)));
        return discard(ioError("link", err));
      }
      ::unlink(tmpl.c_str());
    }
    // The rename itself survives a power cut only once the folder is flushed too.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return Ok();
  }

  fs::path root_;
};

}  // namespace

Result<fs::path> LocalPath(const fs::path& root, std::string_view key) {
  auto refuse = [&] {
    return Fail(ErrorKind::kInvalidInput, "invalid object key " + quoted(key));
  };
  // System calls stop at a NUL, so such a key would reach a different file than the one it spells.
  if (key.empty() || key.find('\0') != std::string_view::npos) return refuse();
  fs::path p(key);  // "/" is this system's separator already
  // Joining an absolute path to root would drop root altogether.
  if (p.is_absolute()) return refuse();
  // "a/../b" becomes "b" and passes; "a/../../b" becomes "../b" and is refused. Only the text is
  // examined, so the file need not exist.
  fs::path clean = p.lexically_normal();
  std::string text = clean.generic_string();
  if (text.empty() || text == "." || text == ".." || text.starts_with("../") ||
      text.starts_with("/")) {
    return refuse();
  }
  return root / clean;
}

Result<std::shared_ptr<Client>> NewLocal(const fs::path& root) {
  if (auto st = makeDirs(root); !st) return Fail(st.error().Wrap("create uploads dir"));
  return std::shared_ptr<Client>(std::make_shared<LocalClient>(root));
}

}  // namespace dorvex::storage
