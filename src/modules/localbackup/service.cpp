/*
 * Makes encrypted backups of a database and an uploads folder, prunes old ones, and restores one.
 * Backup and Start both claim running_ and go through runTaken, which writes the archive, records
 * the outcome in status.json, prunes and then releases the flag. A new archive grows under a .part
 * name, is unpacked and verified, and gets its final name last, so a listed backup has passed its
 * own check. Run polls Due, which compares the newest scheduled backup with the slot from
 * LastSlot. RestoreBackup stages and checks everything in a work folder before it touches live
 * data.
 */
#include "modules/localbackup/service.hpp"

#include <date/date.h>
#include <date/iso_week.h>
#include <date/tz.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/log/logger.hpp"
#include "modules/localbackup/age.hpp"
#include "modules/localbackup/format.hpp"

namespace dorvex::localbackup {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// locate_zone throws for a name it doesn't know, so an unknown zone falls back to UTC instead of
// failing the schedule or the pruning that asked for it.
const date::time_zone* zoneOf(std::string_view name) {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

date::local_seconds localOf(Instant t, const date::time_zone* z) {
  return z->to_local(std::chrono::floor<std::chrono::seconds>(t));
}

std::string errnoText() { return std::strerror(errno); }

// Removes a file or a folder with its contents; errors are ignored.
void removeAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Opening read-only is enough for fsync and also works on a folder, where the flush makes a
// renamed entry survive a power loss. backup uses it that way after its rename.
Status fsyncPath(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrorKind::kInternal, p.string() + ": " + errnoText());
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return Fail(ErrorKind::kInternal, p.string() + ": " + errnoText());
  return Ok();
}

// Writes `text` to `path` through path + ".tmp" and a rename, mode 0600.
Status writeAtomically(const fs::path& path, std::string_view text) {
  fs::path tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(ErrorKind::kInternal, "write " + tmp.string() + ": " + errnoText());
  // A short write counts as a failure. The fsync comes before the rename, because otherwise a
  // crash could leave the final name pointing at incomplete content.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return Fail(ErrorKind::kInternal, "write " + path.string() + ": " + errnoText());
  }
  return Ok();
}

// Owns a temporary folder and deletes it with its contents when it goes out of scope, so every
// early return of a caller cleans up. An empty path_ means there is nothing to delete.
class WorkDir {
 public:
  static Result<WorkDir> Make(const fs::path& parent, std::string_view prefix) {
    std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so tmpl holds the real folder name
    // afterwards. The folder is created with mode 0700.
    if (!::mkdtemp(tmpl.data())) {
      return Fail(ErrorKind::kInternal, "create work folder: " + errnoText());
    }
    WorkDir w;
    w.path_ = tmpl;
    return w;
  }
  WorkDir() = default;
  // The source path is cleared explicitly because a moved-from path has no guaranteed value.
  // Without that, the source's destructor could delete the folder the new owner still uses.
  WorkDir(WorkDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ~WorkDir() {
    if (!path_.empty()) removeAll(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

// With hour 3, a local time of 02:00 on the 10th gives 03:00 on the 9th, and 03:00:00.4 on the
// 10th gives 03:00 on the 10th. The previous day is found on the local calendar, so a day of 23 or
// 25 hours still gives the configured hour.
Instant LastSlot(Instant now, int hour, std::string_view zone) {
  const auto* z = zoneOf(zone);
  auto local = localOf(now, z);
  auto day = date::floor<date::days>(local);
  auto slot = [&](date::local_days d) {
    // The choice matters on clock changes: a local time that occurs twice gives its first
    // occurrence, and one that is skipped gives the moment of the change. Without it, to_sys
    // throws in both cases.
    return z->to_sys(date::local_seconds(d) + std::chrono::hours(hour), date::choose::earliest);
  };
  auto today = slot(day);
  if (std::chrono::floor<std::chrono::seconds>(now) < today) return slot(day - date::days(1));
  return today;
}

std::vector<std::string> SelectPrune(const std::vector<Info>& list, std::string_view zone) {
  const auto* z = zoneOf(zone);
  // The groups point into `list`, which must stay unchanged during the call. These addresses also
  // serve as the identity of a backup in `keep`, so two entries with equal fields stay distinct.
  std::map<std::string, std::vector<const Info*>> groups;
  for (const auto& i : list) {
    // List leaves the kind empty when it can't use a file's manifest, so such a file enters no
    // group and can't be chosen for deletion.
    if (!i.kind.empty()) groups[i.kind].push_back(&i);
  }
  std::vector<std::string> out;
  for (auto& [kind, group] : groups) {
    std::stable_sort(group.begin(), group.end(),
                     [](const Info* a, const Info* b) { return a->created_at > b->created_at; });
    if (kind == kKindManual) continue;
    if (kind != kKindScheduled) {
      // The group is sorted newest first, so indexes 0 to 2 stay. With five backups, those at
      // indexes 3 and 4 are deleted.
      for (std::size_t i = 3; i < group.size(); ++i) out.push_back(group[i]->name);
      continue;
    }
    std::set<const Info*> keep;
    // Each rule walks newest to oldest and keeps the first backup of each new period until it
    // has seen `limit` periods.
    auto rule = [&](int limit, auto period) {
      std::set<int64_t> seen;
      for (const Info* i : group) {
        int64_t p = period(date::floor<date::days>(localOf(i->created_at, z)));
        // This test comes before the limit test so that further backups of a period already seen
        // are passed over without ending the walk. The walk ends at the first backup of a period
        // beyond the limit.
        if (seen.contains(p)) continue;
        if (static_cast<int>(seen.size()) == limit) break;
        seen.insert(p);
        keep.insert(i);
      }
    };
    rule(7, [](date::local_days d) { return int64_t{d.time_since_epoch().count()}; });
    rule(4, [](date::local_days d) {
      // The ISO week's own year is used, not the calendar year. Both 2026-12-31 and 2027-01-01
      // fall in week 53 of 2026 and share the key 202653, so they count as one week.
      iso_week::year_weeknum_weekday w{d};
      return int64_t{int(w.year())} * 100 + unsigned(w.weeknum());
    });
    // The year is part of the key, so March 2026 becomes 202603 and doesn't merge with March of
    // another year.
    rule(12, [](date::local_days d) {
      date::year_month_day ymd{d};
      return int64_t{int(ymd.year())} * 100 + unsigned(ymd.month());
    });
    // A backup stays if at least one rule kept it. With one backup a day from 1 to 10 June 2026,
    // the day rule keeps 4 to 10 June, the week rule keeps the 7th and the 10th, and the month
    // rule keeps the 10th, so 1 to 3 June are deleted.
    for (const Info* i : group) {
      if (!keep.contains(i)) out.push_back(i->name);
    }
  }
  return out;
}

// The result is copied out and stays in place, so Wait can be called again after a timeout or
// after the answer. The outer optional is empty on a timeout; the inner Result tells success from
// failure.
std::optional<Result<Info>> Pending::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return result_.has_value(); });
  return result_;
}

Service::Service(Config config) : config_(std::move(config)) {}

// The worker uses this object through a plain `this`, so it has to end before the members are
// destroyed. A backup in progress therefore delays destruction until it finishes.
Service::~Service() {
  std::lock_guard lock(workers_mu_);
  if (worker_.joinable()) worker_.join();
}

// Fills in a missing zone and clock, makes the folder private to its owner, and loads the last
// recorded outcome, so the pause after a failure also holds across a restart.
Result<std::shared_ptr<Service>> Service::New(Config config) {
  if (config.TimeZone.empty()) config.TimeZone = MachineTimeZone();
  if (!config.Clock) config.Clock = std::make_shared<SystemClock>();
  std::error_code ec;
  fs::create_directories(config.Folder, ec);
  if (ec) return Fail(ErrorKind::kInternal, "create backups folder: " + ec.message());
  if (::chmod(config.Folder.c_str(), 0700) != 0) {
    return Fail(ErrorKind::kInternal, "create backups folder: " + errnoText());
  }
  std::shared_ptr<Service> s(new Service(std::move(config)));
  {
    std::ifstream in(s->config_.Folder / "status.json");
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsing without exceptions turns a missing or malformed file into a value that isn't an
    // object, and the service then starts with no recorded attempt.
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (j.is_object()) {
      if (auto t = ParseRfc3339(j.value("last_attempt_at", "")); t) s->last_attempt_at_ = *t;
      s->last_error_ = j.value("last_error", "");
    }
  }
  // Leftovers of an interrupted run.
  for (const auto& e : fs::directory_iterator(s->config_.Folder, ec)) {
    std::string n = e.path().filename().string();
    // These are the names backup gives its unfinished archive and its work folder. They are
    // removed before the service is handed out, so no backup of this instance can be using them.
    if (n.ends_with(".part") || n.starts_with(".work-")) removeAll(e.path());
  }
  return s;
}

// An empty answer means the space is unknown; backup then goes ahead and Status reports 0 bytes
// free without the low-disk warning.
std::optional<uint64_t> Service::freeSpace() const {
  if (config_.FreeSpace) return config_.FreeSpace(config_.Folder);
  struct statvfs st {};
  if (::statvfs(config_.Folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1,000,000 blocks
  // of 4096 bytes give 4,096,000,000 bytes.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// The caller holds status_mu_. A failed write is logged and otherwise ignored, so the outcome of
// the backup itself doesn't change.
void Service::saveStatus() {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (last_attempt_at_) j["last_attempt_at"] = FormatRfc3339(*last_attempt_at_);
  if (!last_error_.empty()) j["last_error"] = last_error_;
  if (auto st = writeAtomically(config_.Folder / "status.json", j.dump(2)); !st) {
    log::Line("📦 " + st.error().message);
  }
}

// Stamps the end of an attempt, whether it worked or not. Success empties last_error_, which also
// lifts the one-hour pause in Due.
void Service::record(const std::optional<Error>& err) {
  std::lock_guard lock(status_mu_);
  last_attempt_at_ = std::chrono::floor<std::chrono::seconds>(now());
  last_error_ = err ? err->message : "";
  saveStatus();
}

Result<Info> Service::Backup(std::string_view kind) {
  bool expected = false;
  // The exchange tests and claims the flag in one step, so of two simultaneous callers one gets
  // the run and the other is told busy. runTaken gives the flag back.
  if (!running_.compare_exchange_strong(expected, true)) {
    return Fail(kBusyKind, std::string(kErrBusy));
  }
  return runTaken(kind);
}

// The flag is released last, so the outcome is recorded, old files are pruned and the phase is
// cleared before another backup can begin. Pruning follows a success only, so a failing backup
// doesn't cost an older one.
Result<Info> Service::runTaken(std::string_view kind) {
  auto r = backup(kind);
  record(r ? std::nullopt : std::optional<Error>(r.error()));
  if (r) {
    log::Line("📦 Backup made: " + r->name + " (" + std::string(kind) + ", " +
              std::to_string(r->size / 1024) + " KB)");
    prune();
  }
  {
    std::lock_guard lock(phase_mu_);
    phase_.clear();
  }
  running_ = false;
  return r;
}

Result<std::shared_ptr<Pending>> Service::Start(std::string_view kind) {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) {
    return Fail(kBusyKind, std::string(kErrBusy));
  }
  auto pending = std::make_shared<Pending>();
  std::lock_guard lock(workers_mu_);
  // The previous worker released the run flag, so it has finished or is about to.
  if (worker_.joinable()) worker_.join();
  // The kind is copied because the caller's string_view may be gone before the thread reads it.
  // The shared pointer keeps `pending` alive even if the caller drops its own.
  worker_ = std::jthread([this, pending, k = std::string(kind)] {
    Result<Info> r = runTaken(k);
    std::lock_guard l(pending->mu_);
    pending->result_ = std::move(r);
    pending->cv_.notify_all();
  });
  return pending;
}

// Does the work of one backup and leaves the flag, the recorded status and pruning to runTaken.
// Each failure returns early, and the destructors of the work folder and of PartGuard remove what
// was written so far.
Result<Info> Service::backup(std::string_view kind) {
  auto phase = [&](std::string p) {
    std::lock_guard lock(phase_mu_);
    phase_ = std::move(p);
  };
  if (config_.PGToolsError) return Fail(*config_.PGToolsError);
  // Unknown free space doesn't block the backup. The message shows whole units of 1048576 bytes,
  // so 104,857,600 bytes reads as 100 MB.
  if (auto free = freeSpace(); free && *free < kMinFreeBytes) {
    return Fail(kNoSpaceKind, std::string(kErrNoSpace) + " (" +
                                  std::to_string(*free / 1048576) + " MB left)");
  }
  auto work = WorkDir::Make(config_.Folder, ".work-");
  if (!work) return Fail(work.error());
  PGTools tools(config_.PGTools);
  const fs::path dump = work->path() / "db.dump";
  phase("dump");
  if (auto st = tools.Dump(config_.Conn, dump, work->path()); !st) return Fail(st.error());

  Manifest m;
  m.app_version = config_.AppVersion;
  m.install_id = config_.InstallID;
  m.hotel_name = config_.HotelName ? config_.HotelName() : "";
  m.kind = std::string(kind);
  // Cut to whole seconds once, so the file name, the manifest and the returned Info all rest on
  // the same instant.
  m.created_at = std::chrono::floor<std::chrono::seconds>(now());
  std::string base = FileName(m.hotel_name, m.created_at, kind, config_.TimeZone);
  std::string name = base;
  const std::string stem = base.substr(0, base.size() - kExtension.size());
  // A taken name gets a number before its extension, from -2 up to -99. If the base name and all
  // of those exist, the backup fails.
  for (int i = 2; fs::exists(config_.Folder / name); ++i) {
    if (i > 99) return Fail(ErrorKind::kInternal, "too many backups named " + base);
    name = stem + "-" + std::to_string(i) + std::string(kExtension);
  }
  const fs::path final_path = config_.Folder / name;
  const fs::path part = final_path.string() + ".part";

  phase("write");
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(ErrorKind::kInternal, "create " + part.string() + ": " + errnoText());
  // From here on each return removes the .part file, until the rename succeeds and sets `keep`.
  struct PartGuard {
    fs::path p;
    bool keep = false;
    ~PartGuard() {
      if (!keep) ::unlink(p.c_str());
    }
  } guard{part};
  ArchiveInput in{m, dump, config_.Uploads, config_.Key, config_.WorkFactor};
  dorvex::Status written = WriteArchive(fd, std::move(in));
  // The data is flushed before the rename, so the final name can't appear on disk ahead of the
  // content. This step and the close below report their own error only if nothing failed earlier,
  // which keeps the first cause.
  if (written && ::fsync(fd) != 0) {
    written = Fail(ErrorKind::kInternal, "flush " + part.string() + ": " + errnoText());
  }
  if (::close(fd) != 0 && written) {
    written = Fail(ErrorKind::kInternal, "close " + part.string() + ": " + errnoText());
  }
  if (!written) return Fail(written.error());
  // This spares the costly check when the name is already taken. It doesn't replace the no-replace
  // rename below, since a file can still appear in between.
  if (fs::exists(final_path)) return Fail(ErrorKind::kInternal, "backup " + name + " already exists");

  phase("check");
  {
    const fs::path check = work->path() / "check.dump";
    int cfd = -1;
    Consumer c;
    // The whole archive is read back, but only the database dump is written out. For other entries
    // cfd stays -1, and the data callback drops their bytes.
    c.begin = [&](const std::string& n, int64_t, int64_t) -> dorvex::Status {
      if (n != "db.dump") return Ok();
      cfd = ::open(check.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (cfd < 0) return Fail(ErrorKind::kInternal, "create check.dump: " + errnoText());
      return Ok();
    };
    c.data = [&](std::string_view d) -> dorvex::Status {
      if (cfd < 0) return Ok();
      if (::write(cfd, d.data(), d.size()) != static_cast<ssize_t>(d.size())) {
        return Fail(ErrorKind::kInternal, "write check.dump: " + errnoText());
      }
      return Ok();
    };
    c.end = [&]() -> dorvex::Status {
      if (cfd >= 0) ::close(cfd);
      cfd = -1;
      return Ok();
    };
    auto read = Unpack(part, config_.Key, c);
    // If unpacking stops inside the dump, the end callback may not have run and the descriptor is
    // still open. After a normal end it is -1, so it isn't closed twice.
    if (cfd >= 0) ::close(cfd);
    if (!read) return Fail(read.error().Wrap("check of the new backup failed"));
    if (auto n = tools.Verify(check); !n) {
      return Fail(n.error().Wrap("check of the new backup failed"));
    }
  }
  // Never replaces a file: a name taken in the meantime fails this backup instead.
  if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return Fail(ErrorKind::kInternal, "backup " + name + " already exists");
    return Fail(ErrorKind::kInternal, "rename " + part.string() + ": " + errnoText());
  }
  guard.keep = true;
  (void)fsyncPath(config_.Folder);
  struct stat st {};
  ::stat(final_path.c_str(), &st);
  return Info{name, std::string(kind), m.created_at, m.hotel_name, static_cast<int64_t>(st.st_size)};
}

// Answers the archives newest first, an order on which Status relies to find the latest success.
// Files that are still being written are left out, as their names end in .part.
Result<std::vector<Info>> Service::List() const {
  std::vector<Info> out;
  std::error_code ec;
  fs::directory_iterator it(config_.Folder, ec);
  if (ec) return Fail(ErrorKind::kInternal, "read backups folder: " + ec.message());
  for (const auto& e : it) {
    std::string n = e.path().filename().string();
    if (!n.ends_with(kExtension)) continue;
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link is skipped just like a folder, whatever it
    // points to.
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Info i;
    i.name = n;
    i.size = st.st_size;
    // The modification time stands in until a usable manifest replaces it. A file whose manifest
    // can't be read, or is marked newer, is still listed, with an empty kind that keeps it out of
    // pruning.
    i.created_at = std::chrono::system_clock::from_time_t(st.st_mtime);
    if (auto m = ReadManifest(e.path()); m && !m->newer) {
      i.kind = m->manifest.kind;
      i.created_at = m->manifest.created_at;
      i.hotel_name = m->manifest.hotel_name;
    }
    out.push_back(std::move(i));
  }
  std::stable_sort(out.begin(), out.end(), [](const Info& a, const Info& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.name > b.name;
  });
  return out;
}

Status Service::Delete(std::string_view name) {
  // Separators are refused so that the name stays a single entry directly inside the backups
  // folder. Hidden names and a bare extension are refused as well.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name == kExtension ||
      !name.ends_with(kExtension) || name.starts_with(".")) {
    return Fail(ErrorKind::kInvalidInput, "invalid backup name");
  }
  fs::path p = config_.Folder / std::string(name);
  if (::unlink(p.c_str()) != 0) return Fail(ErrorKind::kInvalidInput, "remove " + p.string() + ": " + errnoText());
  return Ok();
}

// A file that can't be removed is passed over without a message. It is considered again after the
// next successful backup, because the list is read afresh each time.
void Service::prune() {
  auto list = List();
  if (!list) return;
  for (const auto& n : SelectPrune(*list, config_.TimeZone)) {
    if (::unlink((config_.Folder / n).c_str()) == 0) log::Line("📦 Removed old backup " + n);
  }
}

// A slot missed while the program was off is caught up, because only the newest slot counts:
// started at noon with no scheduled backup since 03:00, the answer is true.
bool Service::Due(Instant t) const {
  if (config_.PGToolsError) return false;
  {
    std::lock_guard lock(status_mu_);
    // A failed attempt of whatever kind holds the schedule back for an hour. If it ended at 03:05,
    // the answer stays false until 04:05.
    if (!last_error_.empty() && last_attempt_at_ && t - *last_attempt_at_ < 1h) return false;
  }
  Instant slot = LastSlot(t, config_.Hour, config_.TimeZone);
  auto list = List();
  if (!list) return true;
  for (const auto& i : *list) {
    // Only scheduled backups satisfy the slot, so a manual one made after 03:00 doesn't replace
    // that day's run.
    if (i.kind == kKindScheduled && i.created_at >= slot) return false;
  }
  return true;
}

// The two mutexes are taken one after the other and not held together, and neither is held while
// the folder is read. The fields can therefore come from slightly different moments.
BackupStatus Service::Status() const {
  BackupStatus s;
  const Instant t = now();
  {
    std::lock_guard lock(status_mu_);
    s.last_attempt_at = last_attempt_at_;
    s.last_error = last_error_;
  }
  s.available = !config_.PGToolsError.has_value();
  if (!s.available && s.last_error.empty()) s.last_error = config_.PGToolsError->message;
  s.running = running_.load();
  {
    std::lock_guard lock(phase_mu_);
    s.phase = s.running ? phase_ : "";
  }
  if (auto list = List(); list) {
    // The list is newest first, so the first entry with a kind is the latest backup with a usable
    // manifest, manual ones included.
    for (const auto& i : *list) {
      if (!i.kind.empty()) {
        s.last_success_at = i.created_at;
        break;
      }
    }
  }
  s.next_scheduled = Due(t) ? std::chrono::floor<std::chrono::seconds>(t) + 60s
                            : LastSlot(t, config_.Hour, config_.TimeZone) + 24h;
  auto free = freeSpace();
  s.disk_free_bytes = free ? static_cast<int64_t>(*free) : 0;
  s.disk_low = free && *free < kLowFreeBytes;
  // Without a successful backup there is no time to compare, so this stays false, for example on a
  // new installation.
  s.overdue = s.last_success_at && t - *s.last_success_at > 48h;
  s.folder = config_.Folder.string();
  return s;
}

void Service::Run(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing notifies cv and the predicate stays false, so the wait ends by timeout or by the stop
  // request, which wakes it early. That lets shutdown interrupt a ten-minute pause.
  if (cv.wait_for(lock, stop, 60s, [] { return false; }) || stop.stop_requested()) return;
  while (!stop.stop_requested()) {
    if (Due(now())) {
      lock.unlock();
      auto r = Backup(kKindScheduled);
      // Busy means another backup holds the flag, which isn't a failure worth logging. The next
      // round asks Due again.
      if (!r && !r.error().Is(kBusyKind)) {
        log::Line("📦 Scheduled backup failed: " + r.error().message);
      }
      lock.lock();
    }
    cv.wait_for(lock, stop, 10min, [] { return false; });
  }
}

namespace {

// Creates the folders above the last slash of `rel`: "a/b/c.txt" creates a and a/b, and a name
// without a slash creates nothing.
Status makeParents(const fs::path& root, std::string_view rel) {
  fs::path cur = root;
  std::size_t a = 0;
  for (;;) {
    std::size_t b = rel.find('/', a);
    if (b == std::string_view::npos) return Ok();
    cur /= std::string(rel.substr(a, b - a));
    // A folder that exists is fine, since entries share parents. The lstat below then makes sure
    // it is a real folder: an earlier file entry "a" followed by "a/b" is reported as damage, and
    // a link isn't followed.
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(ErrorKind::kInternal, "mkdir " + cur.string() + ": " + errnoText());
    }
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Fail(Error(kDamagedKind, std::string(kErrDamaged) + ": bad entry path"));
    }
    a = b + 1;
  }
}

}  // namespace

Result<Manifest> RestoreBackup(const Config& config, const fs::path& file, std::string_view key) {
  if (config.PGToolsError) return Fail(*config.PGToolsError);
  fs::path uploads = fs::absolute(config.Uploads).lexically_normal();
  fs::path parent = uploads.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  // The work folder sits beside the uploads folder because rename can't move a folder to another
  // file system, and both swaps below depend on rename.
  auto work = WorkDir::Make(parent, ".restore-");
  if (!work) return Fail(work.error());
  const fs::path staged_uploads = work->path() / "uploads";
  // Created even if the archive holds no uploads; restoring such an archive leaves an empty
  // uploads folder.
  if (::mkdir(staged_uploads.c_str(), 0700) != 0) {
    return Fail(ErrorKind::kInternal, "mkdir: " + errnoText());
  }
  const fs::path dump = work->path() / "db.dump";
  int fd = -1;
  Consumer c;
  c.begin = [&](const std::string& name, int64_t, int64_t mtime) -> Status {
    fs::path target;
    if (name == "db.dump") {
      target = dump;
    } else {
      // Cuts the 8 characters of the prefix, so "uploads/a/b.png" becomes "a/b.png". The rest is
      // checked before any folder is created from it.
      std::string rel = name.substr(std::string_view("uploads/").size());
      if (!CleanEntryName(rel)) {
        return Fail(Error(kDamagedKind, std::string(kErrDamaged) + ": bad entry \"" + name + "\""));
      }
      if (auto st = makeParents(staged_uploads, rel); !st) return st;
      target = staged_uploads / rel;
    }
    (void)mtime;
    // Regular files only, never through a link, never over an entry seen before.
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) {
        return Fail(Error(kDamagedKind, std::string(kErrDamaged) + ": entry \"" + name +
                                            "\" appears twice"));
      }
      return Fail(ErrorKind::kInternal, "create " + target.string() + ": " + errnoText());
    }
    return Ok();
  };
  c.data = [&](std::string_view d) -> Status {
    if (::write(fd, d.data(), d.size()) != static_cast<ssize_t>(d.size())) {
      return Fail(ErrorKind::kInternal, "write: " + errnoText());
    }
    return Ok();
  };
  c.end = [&]() -> Status {
    int rc = ::close(fd);
    // Reset even when close fails, so the cleanup after Unpack doesn't close the same number
    // again.
    fd = -1;
    if (rc != 0) return Fail(ErrorKind::kInternal, "close: " + errnoText());
    return Ok();
  };
  auto m = Unpack(file, key, c);
  if (fd >= 0) ::close(fd);
  if (!m) return Fail(m.error());
  PGTools tools(config.PGTools);
  // Must come before the restore, as this is the last check that can reject the file while the
  // database and uploads are still untouched.
  if (auto n = tools.Verify(dump); !n) {
    return Fail(Error(kDamagedKind, std::string(kErrDamaged) + ": " + n.error().message));
  }
  // Everything checked: now the database (one transaction), then the uploads folder.
  if (auto st = tools.Restore(config.Conn, dump, work->path()); !st) {
    return Fail(st.error().Wrap("restore database"));
  }
  const fs::path old = work->path() / "uploads.old";
  bool had = fs::exists(uploads, ec);
  // The old folder moves into the work folder, so it can be put back if the second rename fails
  // and is deleted together with the work folder otherwise.
  if (had && ::rename(uploads.c_str(), old.c_str()) != 0) {
    return Fail(ErrorKind::kInternal, "restore uploads: " + errnoText());
  }
  if (::rename(staged_uploads.c_str(), uploads.c_str()) != 0) {
    // The text is taken before the rename back, which could overwrite errno.
    std::string why = errnoText();
    if (had) ::rename(old.c_str(), uploads.c_str());
    return Fail(ErrorKind::kInternal, "restore uploads: " + why);
  }
  return *m;
}

}  // namespace dorvex::localbackup

namespace dorvex::localbackup {

// Runs an ordinary Service on a temporary folder, on the calling thread. `tmp` is declared before
// the service and so is destroyed after it, and the bytes are read into memory before the folder
// disappears.
Result<std::string> EncryptedDump(const std::string& database_url, const std::string& key) {
  if (NormaliseKey(key).empty()) return Fail(ErrorKind::kInvalidInput, "passphrase can't be empty");
  auto conn = ConnFromUrl(database_url);
  if (!conn) return Fail(conn.error());
  std::error_code ec;
  auto tmp = WorkDir::Make(fs::temp_directory_path(ec), "dorvex-cloud-backup-");
  if (!tmp) return Fail(tmp.error());
  Config c;
  c.Folder = tmp->path() / "backups";
  c.Uploads = tmp->path() / "no-uploads";
  auto tools = FindPGTools({});
  if (!tools) return Fail(tools.error());
  c.PGTools = *tools;
  c.Conn = *conn;
  c.Key = key;
  c.TimeZone = "UTC";
  auto svc = Service::New(std::move(c));
  if (!svc) return Fail(svc.error());
  auto made = (*svc)->Backup("cloud");
  if (!made) return Fail(made.error());
  std::ifstream in((*svc)->config().Folder / made->name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) return Fail(ErrorKind::kInternal, "read the new backup");
  return ss.str();
}

}  // namespace dorvex::localbackup
