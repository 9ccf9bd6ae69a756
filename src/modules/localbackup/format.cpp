/*
 * Packs a database dump and a folder of uploads into one backup file and reads it back. The
 * outside is an uncompressed zip with a manifest readable without the key and an encrypted tar
 * holding the manifest again, the dump and the uploads. On writing, tar output passes through
 * tarWrite into AgeWriter, whose sink adds it to the zip, so the layers must be closed from the
 * inside out. Unpack pulls the same chain the other way through tarRead and AgeReader, checks the
 * dump's hash and compares both manifests.
 */
#include "modules/localbackup/format.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/values/crypto.hpp"
#include "modules/localbackup/age.hpp"

namespace dorvex::localbackup {

namespace fs = std::filesystem;

namespace {

// Bounds what readSmall holds in memory to about 1 MiB, whatever the entry unpacks to.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr std::size_t kBlock = 64 * 1024;

// Adds the common prefix. Details that come from the age layer lack it, so Unpack passes those
// through here once.
Error damaged(const std::string& detail) {
  return Error(kDamagedKind, std::string(kErrDamaged) + ": " + detail);
}

// libarchive converts names through the thread's locale; UTF-8 keeps non-ASCII names intact.
class Utf8Locale {
 public:
  Utf8Locale() {
    // If the locale can't be created, the thread keeps the one it has. uselocale changes only the
    // calling thread, so the object must be destroyed on the thread that made it.
    loc_ = ::newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
    if (loc_) old_ = ::uselocale(loc_);
  }
  // The old locale goes back first, because a locale must not be freed while a thread still uses
  // it.
  ~Utf8Locale() {
    if (loc_) {
      ::uselocale(old_);
      ::freelocale(loc_);
    }
  }

 private:
  locale_t loc_ = nullptr;
  locale_t old_ = nullptr;
};

struct ArchivePtr {
  archive* a;
  // Must match how the archive was made, as it picks the function that frees it. Copying this
  // struct would free the archive twice.
  bool write;
  ~ArchivePtr() {
    if (a) write ? archive_write_free(a) : archive_read_free(a);
  }
};

std::string archErr(archive* a) {
  // libarchive answers null when it has recorded no message.
  const char* s = archive_error_string(a);
  return s ? s : "archive error";
}

struct Sha256Stream {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256Stream() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256Stream() { EVP_MD_CTX_free(ctx); }
  void Add(std::string_view d) { EVP_DigestUpdate(ctx, d.data(), d.size()); }
  // Finishes the digest, so call it once, after the last Add.
  std::string Hex() {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    return HexEncode(std::string_view(reinterpret_cast<char*>(md), n));
  }
};

// Collects regular files depth first, with names relative to the root and joined by '/'. The
// prefix is empty only at the root, which is how a missing root (no uploads, not an error) is told
// from a subfolder that vanished.
Status walk(const fs::path& dir, const std::string& prefix, std::vector<UploadFile>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT && prefix.empty()) return Ok();
    return Fail(ErrorKind::kInternal, "read " + dir.string() + ": " + std::strerror(errno));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  // readdir promises no order; sorting makes the order in the tar repeatable. The folder is
  // already closed here, so recursion doesn't hold one descriptor per level.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    fs::path p = dir / n;
    struct stat st {};
    // lstat: a symbolic link is neither followed nor copied, so nothing outside the folder
    // can be brought into a backup.
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string rel = prefix.empty() ? n : prefix + "/" + n;
    // Links, sockets and devices match neither branch and are left out, as are files whose name
    // starts with ".upload-".
    if (S_ISDIR(st.st_mode)) {
      if (auto s = walk(p, rel, out); !s) return s;
    } else if (S_ISREG(st.st_mode) && !n.starts_with(".upload-")) {
      // The size noted here is what the tar header will later promise for this file.
      out.push_back({rel, p, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    }
  }
  return Ok();
}

// Counts and hashes in one pass, so the size and checksum in the manifest describe the same bytes.
Result<std::string> hashFile(const fs::path& p, int64_t& bytes) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrorKind::kInternal, "open dump: " + std::string(std::strerror(errno)));
  Sha256Stream h;
  std::string buf(kBlock, '\0');
  bytes = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal may interrupt the read before any data arrived; that is not a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return Fail(ErrorKind::kInternal, "read dump: " + std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    h.Add(std::string_view(buf.data(), n));
    bytes += n;
  }
  ::close(fd);
  return h.Hex();
}

// Adds one regular file of exactly `size` bytes to the tar; a file that changed size while it
// was read fails the backup rather than giving a tar that lies about it.
Status tarFile(archive* tar, const std::string& name, int64_t size, int64_t mtime,
               const fs::path* path, std::string_view bytes) {
  // A null path means the content is in `bytes`, whose length must then equal `size`; otherwise
  // the content is read from the file.
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname_utf8(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0600);
  archive_entry_set_size(e, size);
  archive_entry_set_mtime(e, mtime, 0);
  int rc = archive_write_header(tar, e);
  archive_entry_free(e);
  if (rc != ARCHIVE_OK) return Fail(ErrorKind::kInternal, "tar: " + archErr(tar));
  if (!path) {
    if (archive_write_data(tar, bytes.data(), bytes.size()) < 0) {
      return Fail(ErrorKind::kInternal, "tar: " + archErr(tar));
    }
    return Ok();
  }
  // O_NOFOLLOW makes the open fail if the file was replaced by a symbolic link after walk looked
  // at it.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return Fail(ErrorKind::kInternal, "open " + name + ": " + std::strerror(errno));
  }
  std::string buf(kBlock, '\0');
  int64_t left = size;
  while (left > 0) {
    // Never asks for more than the header promised, so bytes appended in the meantime stay out of
    // the entry.
    ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<int64_t>(left, kBlock)));
    if (n < 0 && errno == EINTR) continue;
    // Zero here means the file ended while bytes were still owed to the tar.
    if (n <= 0) {
      ::close(fd);
      return Fail(ErrorKind::kInternal, name + " changed while it was backed up");
    }
    if (archive_write_data(tar, buf.data(), static_cast<std::size_t>(n)) < 0) {
      ::close(fd);
      return Fail(ErrorKind::kInternal, "tar: " + archErr(tar));
    }
    left -= n;
  }
  ::close(fd);
  return Ok();
}

struct TarSink {
  AgeWriter* age;
  // The callback can only answer -1 to libarchive, so the real error waits here for WriteArchive.
  std::optional<Error> err;
};

la_ssize_t tarWrite(archive*, void* ctx, const void* buf, size_t n) {
  auto* s = static_cast<TarSink*>(ctx);
  if (auto st = s->age->Write(std::string_view(static_cast<const char*>(buf), n)); !st) {
    s->err = st.error();
    return -1;
  }
  // Write takes all bytes or fails, so the full count is reported and libarchive has nothing to
  // send again.
  return static_cast<la_ssize_t>(n);
}

// The caller owns the entry and frees it. Without a size, the entry is written as one of unknown
// length.
archive_entry* zipEntry(const char* name, int64_t mtime, std::optional<int64_t> size) {
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name);
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0600);
  archive_entry_set_mtime(e, mtime, 0);
  if (size) archive_entry_set_size(e, *size);
  return e;
}

int64_t seconds(Instant t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The holder takes ownership before anything can fail, so the archive is freed on each path; the
// returned pointer is borrowed and must not outlive it. The holder must be a reading one.
Result<archive*> openZip(const fs::path& path, ArchivePtr& holder) {
  archive* a = archive_read_new();
  holder.a = a;
  archive_read_support_format_zip_seekable(a);
  if (archive_read_open_filename(a, path.c_str(), kBlock) != ARCHIVE_OK) {
    return Fail(damaged(archErr(a)));
  }
  return a;
}

}  // namespace

// Compares whole path parts: "uploads/a.jpg" and "..a" pass, while "/a", "a//b", "a/" and
// "uploads/../a" are refused.
bool CleanEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t a = 0;
  for (;;) {
    std::size_t b = name.find('/', a);
    std::string_view part = name.substr(a, b == std::string_view::npos ? name.npos : b - a);
    if (part.empty() || part == "." || part == "..") return false;
    if (b == std::string_view::npos) return true;
    a = b + 1;
  }
}

Result<std::vector<UploadFile>> ListUploads(const fs::path& root) {
  std::vector<UploadFile> out;
  if (auto st = walk(root, "", out); !st) return Fail(st.error());
  return out;
}

// The descriptor remains the caller's to close. After a failure it may already hold part of an
// archive, so the result counts only on success.
Status WriteArchive(int fd, ArchiveInput in) {
  Utf8Locale utf8;
  Manifest& m = in.manifest;
  // Size, checksum and upload count must be filled in before the manifest is encoded, since it is
  // the first entry in both the zip and the tar.
  auto sum = hashFile(in.dump, m.db_bytes);
  if (!sum) return Fail(sum.error());
  m.db_sha256 = *sum;
  auto uploads = ListUploads(in.uploads);
  if (!uploads) return Fail(uploads.error());
  m.uploads = static_cast<int64_t>(uploads->size());
  const std::string manifest = EncodeManifest(m);
  const std::string key = NormaliseKey(in.key);
  // Tested before the first byte is written to the descriptor.
  if (key.empty()) return Fail(ErrorKind::kInvalidInput, "passphrase can't be empty");
  struct stat dump_st {};
  if (::stat(in.dump.c_str(), &dump_st) != 0) {
    return Fail(ErrorKind::kInternal, "stat dump: " + std::string(std::strerror(errno)));
  }

  ArchivePtr zip{archive_write_new(), true};
  archive_write_set_format_zip(zip.a);
  // Encrypted bytes don't compress, so they are stored as they are.
  archive_write_set_options(zip.a, "zip:compression=store");
  // Zero turns off output blocking, so no block padding is added.
  archive_write_set_bytes_per_block(zip.a, 0);
  if (archive_write_open_fd(zip.a, fd) != ARCHIVE_OK) {
    return Fail(ErrorKind::kInternal, "zip: " + archErr(zip.a));
  }
  {
    archive_entry* e = zipEntry("manifest.json", std::time(nullptr),
                                static_cast<int64_t>(manifest.size()));
    int rc = archive_write_header(zip.a, e);
    archive_entry_free(e);
    if (rc != ARCHIVE_OK ||
        archive_write_data(zip.a, manifest.data(), manifest.size()) < 0) {
      return Fail(ErrorKind::kInternal, "zip: " + archErr(zip.a));
    }
  }
  {
    // The encrypted size is not known before the end, so the entry's sizes follow its data.
    archive_entry* e = zipEntry("data.age", seconds(m.created_at), std::nullopt);
    int rc = archive_write_header(zip.a, e);
    archive_entry_free(e);
    if (rc != ARCHIVE_OK) return Fail(ErrorKind::kInternal, "zip: " + archErr(zip.a));
  }
  // Start sends the age header at once, so the data.age entry has to be open already. From here on
  // everything written to the zip lands in that entry.
  auto age = AgeWriter::Start(key, in.work_factor, [&](std::string_view d) -> Status {
    if (archive_write_data(zip.a, d.data(), d.size()) < 0) {
      return Fail(ErrorKind::kInternal, "zip: " + archErr(zip.a));
    }
    return Ok();
  });
  if (!age) return Fail(age.error());

  TarSink sink{age->get(), std::nullopt};
  // Declared after the sink, the age writer and the zip so that it is destroyed first: freeing an
  // unfinished tar also closes it, which may call tarWrite once more.
  ArchivePtr tar{archive_write_new(), true};
  // Writes plain tar headers where they suffice and adds pax records only for what does not fit,
  // such as long names.
  archive_write_set_format_pax_restricted(tar.a);
  if (archive_write_open2(tar.a, &sink, nullptr, tarWrite, nullptr, nullptr) != ARCHIVE_OK) {
    return Fail(ErrorKind::kInternal, "tar: " + archErr(tar.a));
  }
  // Prefers the error kept by tarWrite, which names the cause in the age or zip layer, over
  // libarchive's report of a failed write.
  auto failed = [&](Status st) -> Status {
    if (sink.err) return Fail(*sink.err);
    return st;
  };
  // Goes first because Unpack refuses a dump that arrives before its checksum is known.
  if (auto st = tarFile(tar.a, "manifest.json", static_cast<int64_t>(manifest.size()),
                        seconds(m.created_at), nullptr, manifest);
      !st) {
    return failed(st);
  }
  // The dump is read a second time here, with the size counted during hashing; if it became
  // shorter since, tarFile fails.
  if (auto st = tarFile(tar.a, "db.dump", m.db_bytes, dump_st.st_mtime, &in.dump, {}); !st) {
    return failed(st);
  }
  for (const auto& f : *uploads) {
    if (auto st = tarFile(tar.a, "uploads/" + f.rel, f.size, f.mtime, &f.path, {}); !st) {
      return failed(st);
    }
  }
  // Closing sends the tar's end marker through tarWrite, so the age writer must still be open.
  if (archive_write_close(tar.a) != ARCHIVE_OK) {
    return failed(Fail(ErrorKind::kInternal, "tar: " + archErr(tar.a)));
  }
  // Seals the last chunk into the zip entry, which must therefore still be open.
  if (auto st = (*age)->Close(); !st) return st;
  // Writes the entry's sizes and the zip's central directory, without which the file is not a
  // complete zip.
  if (archive_write_close(zip.a) != ARCHIVE_OK) {
    return Fail(ErrorKind::kInternal, "zip: " + archErr(zip.a));
  }
  return Ok();
}

namespace {

Result<std::string> readSmall(archive* a, const char* what) {
  std::string out;
  char buf[8192];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return Fail(damaged(std::string(what) + ": " + archErr(a)));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Counts the bytes actually unpacked, not the size the entry states, and overshoots the limit
    // by one 8 KiB buffer at most.
    if (out.size() > kManifestLimit) return Fail(damaged(std::string(what) + ": too large"));
  }
  return out;
}

}  // namespace

// Needs no key and takes the first entry named manifest.json. A newer format is not a failure
// here: the manifest comes back with `newer` set, and Unpack turns that into a refusal.
Result<ManifestRead> ReadManifest(const fs::path& path) {
  Utf8Locale utf8;
  ArchivePtr holder{nullptr, false};
  auto zip = openZip(path, holder);
  if (!zip) return Fail(zip.error());
  archive_entry* e = nullptr;
  for (;;) {
    int rc = archive_read_next_header(*zip, &e);
    if (rc == ARCHIVE_EOF) return Fail(damaged("no manifest"));
    if (rc != ARCHIVE_OK) return Fail(damaged(archErr(*zip)));
    // The name can be null, which a string_view must not be built from.
    if (std::string_view(archive_entry_pathname(e) ? archive_entry_pathname(e) : "") ==
        "manifest.json") {
      break;
    }
  }
  auto text = readSmall(*zip, "manifest");
  if (!text) return Fail(text.error());
  auto m = DecodeManifest(*text);
  if (!m) return Fail(damaged("manifest: " + m.error().message));
  ManifestRead out{*m, std::nullopt};
  if (m->format >= 2) out.newer = Error(kNewerKind, std::string(kErrNewer));
  return out;
}

namespace {

// Pulls plaintext from the age reader for libarchive's tar reader.
struct TarSource {
  AgeReader* age;
  // libarchive goes on reading from this buffer after the callback returns, so it lives here and
  // not on the callback's stack.
  std::string buf = std::string(kBlock, '\0');
  std::optional<Error> err;
};

la_ssize_t tarRead(archive*, void* ctx, const void** out) {
  auto* s = static_cast<TarSource*>(ctx);
  auto n = s->age->Read(s->buf.data(), s->buf.size());
  if (!n) {
    s->err = n.error();
    return -1;
  }
  *out = s->buf.data();
  // Zero from Read means the final chunk has been checked, and libarchive takes zero as the end of
  // its input too.
  return static_cast<la_ssize_t>(*n);
}

}  // namespace

// The consumer gets begin, data and end while the file is still being read, and later checks can
// still fail. Treat what it received as provisional until this returns a manifest.
Result<Manifest> Unpack(const fs::path& path, std::string_view key, const Consumer& consumer) {
  // Read first, so a newer format is refused before scrypt spends time on the key.
  auto outer = ReadManifest(path);
  if (!outer) return Fail(outer.error());
  if (outer->newer) return Fail(*outer->newer);

  Utf8Locale utf8;
  ArchivePtr holder{nullptr, false};
  auto zip = openZip(path, holder);
  if (!zip) return Fail(zip.error());
  archive_entry* e = nullptr;
  for (;;) {
    int rc = archive_read_next_header(*zip, &e);
    if (rc == ARCHIVE_EOF) return Fail(damaged("no data"));
    if (rc != ARCHIVE_OK) return Fail(damaged(archErr(*zip)));
    if (std::string_view(archive_entry_pathname(e) ? archive_entry_pathname(e) : "") ==
        "data.age") {
      break;
    }
  }
  archive* za = *zip;
  // Borrows the zip that the holder owns, so the holder must outlive the age reader. The error
  // carries no prefix because damaged adds it further up.
  Source source = [za](char* buf, std::size_t cap) -> Result<std::size_t> {
    la_ssize_t n = archive_read_data(za, buf, cap);
    if (n < 0) return Fail(Error(kDamagedKind, archErr(za)));
    return static_cast<std::size_t>(n);
  };
  // Must be the same normalisation as in WriteArchive, or one passphrase could derive two
  // different keys.
  const std::string pass = NormaliseKey(key);
  if (pass.empty()) return Fail(ErrorKind::kInvalidInput, "passphrase can't be empty");
  auto age = AgeReader::Open(pass, source);
  if (!age) {
    if (age.error().Is(kWrongKeyKind)) {
      return Fail(Error(kWrongKeyKind, std::string(kErrWrongKey)));
    }
    if (age.error().Is(kDamagedKind)) return Fail(damaged(age.error().message));
    return Fail(age.error());
  }

  TarSource ts{age->get()};
  ArchivePtr tar{archive_read_new(), false};
  archive_read_support_format_tar(tar.a);
  // If the age reader failed, its stored error is the cause and libarchive's text only a
  // consequence. Without one, the tar itself is malformed.
  auto tarFail = [&](const std::string& what) -> Error {
    if (ts.err) {
      if (ts.err->Is(kDamagedKind)) return damaged(ts.err->message);
      return *ts.err;
    }
    return damaged(what);
  };
  if (archive_read_open(tar.a, &ts, nullptr, tarRead, nullptr) != ARCHIVE_OK) {
    return Fail(tarFail(archErr(tar.a)));
  }
  std::optional<Manifest> inner;
  bool dump_seen = false;
  std::string buf(kBlock, '\0');
  for (;;) {
    int rc = archive_read_next_header(tar.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return Fail(tarFail(archErr(tar.a)));
    const char* raw = archive_entry_pathname_utf8(e);
    if (!raw) raw = archive_entry_pathname(e);
    std::string name = raw ? raw : "";
    // Checked before an entry is delivered or skipped, so the consumer never sees an absolute name
    // or one with "..".
    if (!CleanEntryName(name)) return Fail(damaged("bad entry \"" + name + "\""));
    // Folders and links below uploads/ are skipped, not delivered.
    const bool regular = archive_entry_filetype(e) == AE_IFREG;
    if (name == "manifest.json") {
      auto text = readSmall(tar.a, "inner manifest");
      if (!text) return Fail(tarFail(text.error().message));
      auto m = DecodeManifest(*text);
      if (!m) return Fail(damaged("inner manifest: " + m.error().message));
      inner = *m;
    } else if (name == "db.dump" || (name.starts_with("uploads/") && regular)) {
      const bool dump = name == "db.dump";
      // The inner manifest must come first, as its checksum is read below; a second dump is
      // refused as well.
      if (dump && (!inner || dump_seen)) return Fail(damaged("database checksum mismatch"));
      Sha256Stream h;
      if (consumer.begin) {
        if (auto st = consumer.begin(name, archive_entry_size(e), archive_entry_mtime(e)); !st) {
          return Fail(st.error());
        }
      }
      for (;;) {
        la_ssize_t n = archive_read_data(tar.a, buf.data(), buf.size());
        if (n < 0) return Fail(tarFail(archErr(tar.a)));
        if (n == 0) break;
        std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        // Only the dump has a checksum in the manifest; uploads rely on the tags of the encrypted
        // chunks.
        if (dump) h.Add(chunk);
        if (consumer.data) {
          if (auto st = consumer.data(chunk); !st) return Fail(st.error());
        }
      }
      if (consumer.end) {
        if (auto st = consumer.end(); !st) return Fail(st.error());
      }
      if (dump) {
        dump_seen = true;
        // Compared after the consumer's end call, so by then it has received the whole dump.
        if (h.Hex() != inner->db_sha256) return Fail(damaged("database checksum mismatch"));
      }
    }
    // Other entries are skipped (libarchive skips their data on the next header).
  }
  // Drain to the very end so a missing or altered last chunk is noticed.
  for (;;) {
    // The tar reader may stop at its end marker before AgeReader has opened the last chunk.
    auto n = (*age)->Read(buf.data(), buf.size());
    if (!n) return Fail(n.error().Is(kDamagedKind) ? damaged(n.error().message) : n.error());
    if (*n == 0) break;
  }
  if (!inner || !dump_seen) return Fail(damaged("incomplete"));
  const Manifest& o = outer->manifest;
  // The outer manifest is plain text that can be changed without the key; these fields tie it to
  // the encrypted copy.
  if (inner->install_id != o.install_id || inner->created_at != o.created_at ||
      inner->db_sha256 != o.db_sha256) {
    return Fail(damaged("label doesn't match contents"));
  }
  // The inner copy is returned because it came through the authenticated stream; fields not
  // compared above could differ in the outer one.
  return *inner;
}

}  // namespace dorvex::localbackup
