/*
 * Exercises backup and restore end to end: backups are requested through the admin HTTP routes or
 * straight from the Service, and restores go through RestoreBackup. The results are taken apart
 * with unzip, age and tar, so a backup must stay readable without this program, and the machine
 * needs those commands plus the PostgreSQL client tools. The LocalBackups fixture starts one
 * server, service, key and backup folder for the whole suite, so a test there can meet files that
 * an earlier one made. The Restore tests each build a config on an empty database, since a restore
 * replaces the data. Refusals are judged by comparing snapshots of rows and files taken before and
 * after the attempt.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/db/database.hpp"
#include "core/values/crypto.hpp"
#include "modules/localbackup/format.hpp"
#include "modules/localbackup/handler.hpp"
#include "modules/localbackup/pgtools.hpp"
#include "modules/localbackup/service.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using localbackup::Config;
using localbackup::Service;
using nlohmann::json;
using testing::ApiSession;
using testing::ExpectError;
using testing::HttpClient;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

// The spaces, ampersand and brackets matter: the file name test expects them to shrink to single
// hyphens, giving "sunset-lagoon-spa-galle", while the reported hotel_name keeps the text exactly.
constexpr const char* kHotel = "Sunset Lagoon & Spa (Galle)";

// mkdtemp overwrites the XXXXXX inside t with a unique ending and creates the folder, so t must be
// a writable string and is turned into a path before it goes out of scope. The caller removes the
// folder.
fs::path tempDir(const char* what) {
  std::string t = (fs::temp_directory_path() / (std::string("dorvex-") + what + "-XXXXXX")).string();
  return ::mkdtemp(t.data());
}

// Binary mode keeps the bytes exact, which the hash and size checks depend on. A file that can't
// be opened reads as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete when the function returns.
  std::ofstream(p, std::ios::binary) << data;
}

// Output and status of a shell command (arguments are fixed test paths).
std::pair<int, std::string> sh(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  // pclose gives a wait status, not an exit code; a command ended by a signal comes back as -1.
  int st = ::pclose(f);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// age reads a passphrase only from a terminal: run it on a pseudo-terminal and answer.
int ageOnTerminal(const std::vector<std::string>& argv, const std::string& pass) {
  // forkpty gives the child a new session whose controlling terminal is the pseudo-terminal, and
  // the parent talks to it through master. The result is the exit code, 127 if the program could
  // not be started, or -1 if a signal ended it.
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execvp(a[0], a.data());
    _exit(127);
  }
  std::string seen;
  std::size_t answered = 0;
  char buf[512];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 60 seconds apply to each wait, not to the whole run. On a timeout the loop ends and
    // closing master hangs up the terminal, which normally ends the child, so that waitpid can
    // return.
    if (::poll(&p, 1, 60000) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    // This is the normal way out: once the child has closed its terminal, Linux reports an error
    // on the master side rather than a clean end of file.
    if (n <= 0) break;
    seen.append(buf, n);
    // Every prompt ("Enter passphrase", "Confirm passphrase") is answered once.
    std::size_t prompts = 0;
    // The whole output is searched again after each read, because a prompt can arrive split over
    // two reads. With "Enter passphrase" seen, prompts is 1 and one answer is sent; when "Confirm
    // passphrase" follows, prompts is 2, answered is 1, and just one more goes out.
    for (auto at = seen.find("passphrase"); at != std::string::npos;
         at = seen.find("passphrase", at + 1)) {
      ++prompts;
    }
    for (; answered < prompts; ++answered) {
      // A carriage return is what the Enter key sends on a terminal.
      std::string line = pass + "\r";
      (void)!::write(master, line.data(), line.size());
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The entries of a ZIP, in order.
std::vector<std::pair<std::string, std::string>> unzipAll(const fs::path& p) {
  // A vector of pairs rather than a map, so that the order of entries and any duplicate names stay
  // visible to the caller.
  std::vector<std::pair<std::string, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  EXPECT_EQ(archive_read_open_filename(a, p.c_str(), 65536), ARCHIVE_OK);
  archive_entry* e;
  // Any result but ARCHIVE_OK stops the loop, so an archive that breaks off yields the entries
  // read until then. The entry belongs to the reader and must not be freed here.
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data;
    char buf[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, n);
    out.emplace_back(archive_entry_pathname(e), data);
  }
  archive_read_free(a);
  return out;
}

// A ZIP of stored entries, as the backup writes them.
void zipAll(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=store");
  // ASSERT_EQ only returns from this function, which must therefore stay void; the calling test
  // carries on with the failure recorded.
  ASSERT_EQ(archive_write_open_filename(a, p.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0600);
    // The size has to be set before the header is written, since libarchive uses it to bound the
    // data accepted for the entry.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

Config baseConfig(const fs::path& root, const std::string& url) {
  Config c;
  c.Folder = root / "backups";
  c.Uploads = root / "uploads";
  auto tools = localbackup::FindPGTools({});
  // An EXPECT, because ASSERT macros can't be used in a function that returns a value. If the
  // tools aren't found, the test is marked failed and PGTools stays at its default.
  EXPECT_TRUE(tools) << (tools ? "" : tools.error().message);
  if (tools) c.PGTools = *tools;
  c.Conn = *localbackup::ConnFromUrl(url);
  // Each call makes a new key, so a test must take the key from the Config it got back; a second
  // call would not open the first one's backups.
  c.Key = localbackup::GenerateKey();
  c.InstallID = "5b0c4f8e-1111-4222-8333-444455556666";
  c.HotelName = [] { return std::string(kHotel); };
  c.TimeZone = "UTC";
  return c;
}

// Names of unfinished work directly inside the folder; subfolders are not searched. The folder
// must exist, or the iterator throws.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (n.ends_with(".part") || n.starts_with(".work-")) out.push_back(n);
  }
  return out;
}

// Free space in bytes as reported to the service, 10 GiB by default. It is atomic because a test
// changes it while server threads may read it through the FreeSpace hook.
std::atomic<uint64_t> g_free{uint64_t{10} << 30};

// The shared objects are static raw pointers, so their lifetime is set by the suite's set-up and
// tear-down and not by static destruction. Only the admin session is made anew for each test.
class LocalBackups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    root_ = new fs::path(tempDir("localbackup"));
    fs::path up = *root_ / "uploads";
    // The length is given by hand: 3 marker bytes and 10 characters of text make 13, and the 14th
    // is the literal's closing zero byte. The photo thus holds bytes that text handling would
    // spoil.
    writeFile(up / "nic-photos" / "front.jpg", std::string("\xFF\xD8\xFF photo one", 14));
    writeFile(up / "logo.png", "png bytes");
    // This file and the two links below must stay out of the backup, which leaves front.jpg and
    // logo.png as the two uploads the manifest counts.
    writeFile(up / "nic-photos" / ".upload-AbC123", "half written");
    fs::create_symlink("/etc/hostname", up / "planted-link");
    fs::create_directory_symlink("/etc", up / "planted-dir");
    Config c = baseConfig(*root_, TestDatabase::Shared().url());
    c.FreeSpace = [](const fs::path&) { return std::optional<uint64_t>(g_free.load()); };
    key_ = new std::string(c.Key);
    service_ = new std::shared_ptr<Service>(*Service::New(c));
    server_ = TestServer::Start({.configure = [](app::Options& o) {
                                   auto h = std::make_shared<localbackup::Handler>(
                                       *service_, [](const http::Request& r) {
                                         // Stands in for the check of where a request comes from:
                                         // everything counts as local unless it carries this
                                         // header, so a test can play a distant client from the
                                         // same machine.
                                         return !r.headers.Has("X-Test-From-Lan");
                                       });
                                   // The callback holds the handler by shared_ptr, which keeps it
                                   // alive for as long as the options or the server keep the
                                   // callback.
                                   o.AdminRoutes = [h](const http::RouteGroup& g) {
                                     h->RegisterRoutes(g);
                                   };
                                 }})
                  .release();
  }
  static void TearDownTestSuite() {
    // The server goes first, as its handler still uses the service, and the folder is removed only
    // after both pointers are released.
    delete server_;
    delete service_;
    fs::remove_all(*root_);
    delete root_;
    delete key_;
  }
  void SetUp() override {
    admin_ = std::make_unique<ApiSession>(ApiSession::Admin(server_->BaseUrl()));
    // Undoes what the short disk test sets, so that the tests can run in any order.
    g_free = uint64_t{10} << 30;
  }
  const ApiSession& Admin() { return *admin_; }
  static fs::path Folder() { return *root_ / "backups"; }

  static fs::path* root_;
  static std::string* key_;
  static std::shared_ptr<Service>* service_;
  static TestServer* server_;
  std::unique_ptr<ApiSession> admin_;
};
fs::path* LocalBackups::root_ = nullptr;
std::string* LocalBackups::key_ = nullptr;
std::shared_ptr<Service>* LocalBackups::service_ = nullptr;
TestServer* LocalBackups::server_ = nullptr;

// A failed query gives -1, which no real count can be. The name is quoted because PostgreSQL would
// otherwise fold it to lower case.
int64_t countRows(db::Database& d, const std::string& table) {
  auto row = d.QueryRow("SELECT count(*) FROM \"" + table + "\"");
  return row ? row->Int64(0) : -1;
}

// Sorted by name so that the lists of two databases can be compared directly. A failed query gives
// an empty list, which is why the caller first demands more than ten tables.
std::vector<std::string> publicTables(db::Database& d) {
  std::vector<std::string> out;
  auto rows = d.Query(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' AND "
      "table_type = 'BASE TABLE' ORDER BY 1");
  if (rows) {
    for (const auto& r : *rows) out.push_back(*r.OptText(0));
  }
  return out;
}

TEST_F(LocalBackups, ManualBackupOpensWithOutsideTools) {
  auto r = Admin().Post("/api/v1/backups", json::object());
  ASSERT_EQ(r.status, 201) << r.body;
  json info = r.Json()["data"];
  std::string name = info["name"];
  EXPECT_TRUE(name.starts_with("dorvex-backup-sunset-lagoon-spa-galle-")) << name;
  EXPECT_TRUE(name.ends_with("-manual.dorvexbak")) << name;
  EXPECT_EQ(info["kind"], "manual");
  EXPECT_EQ(info["hotel_name"], kHotel);
  fs::path file = Folder() / name;
  // The backup may be read and written by its owner alone (0600), and the folder opened by its
  // owner alone (0700).
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(Folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(leftovers(Folder()).empty());

  // unzip sees exactly two stored entries, in order.
  auto [rc, listing] = sh("unzip -v '" + file.string() + "'");
  ASSERT_EQ(rc, 0) << listing;
  EXPECT_NE(listing.find("Stored"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Defl"), std::string::npos) << listing;
  EXPECT_LT(listing.find("manifest.json"), listing.find("data.age"));
  EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;

  // age opens data.age with the key as a person would type it after normalising.
  fs::path out = tempDir("oracle");
  ASSERT_EQ(sh("cd '" + out.string() + "' && unzip -q '" + file.string() + "'").first, 0);
  ASSERT_EQ(ageOnTerminal({"age", "-d", "-o", (out / "data.tar").string(),
                           (out / "data.age").string()},
                          localbackup::NormaliseKey(*key_)),
            0);
  fs::create_directory(out / "x");
  ASSERT_EQ(sh("tar -xf '" + (out / "data.tar").string() + "' -C '" + (out / "x").string() + "'").first, 0);
  json manifest = json::parse(readFile(out / "manifest.json"));
  // The outer manifest is readable without the key, so the encrypted tar carries the same bytes
  // again. That inner copy is what a restore can hold the outer label against.
  EXPECT_EQ(readFile(out / "x" / "manifest.json"), readFile(out / "manifest.json"));
  std::string dump = readFile(out / "x" / "db.dump");
  EXPECT_EQ(Sha256Hex(dump), manifest["db_sha256"]);
  EXPECT_EQ(static_cast<int64_t>(dump.size()), manifest["db_bytes"]);
  EXPECT_EQ(manifest["uploads"], 2);
  EXPECT_EQ(manifest["format"], 1);
  // Pins the PostgreSQL major version; moving the test setup to another release means changing
  // this number too.
  EXPECT_EQ(manifest["pg_major"], 17);
  EXPECT_EQ(readFile(out / "x" / "uploads" / "nic-photos" / "front.jpg"),
            readFile(*root_ / "uploads" / "nic-photos" / "front.jpg"));
  EXPECT_EQ(readFile(out / "x" / "uploads" / "logo.png"), "png bytes");
  // Neither the planted links nor a write in progress went in.
  EXPECT_FALSE(fs::exists(out / "x" / "uploads" / "planted-link"));
  EXPECT_FALSE(fs::exists(out / "x" / "uploads" / "planted-dir"));
  EXPECT_FALSE(fs::exists(out / "x" / "uploads" / "nic-photos" / ".upload-AbC123"));
  // The key is nowhere in the file.
  EXPECT_EQ(readFile(file).find(localbackup::NormaliseKey(*key_)), std::string::npos);

  // pg_restore into a fresh database gives the same rows, table by table.
  auto fresh_url = TestDatabase::Shared().CreateEmpty();
  ASSERT_TRUE(fresh_url);
  localbackup::PGTools tools((*service_)->config().PGTools);
  auto fresh_conn = *localbackup::ConnFromUrl(*fresh_url);
  ASSERT_TRUE(tools.Restore(fresh_conn, out / "x" / "db.dump", out));
  auto src = *db::Connect(TestDatabase::Shared().url());
  auto dst = *db::Connect(*fresh_url);
  auto tables = publicTables(*src);
  ASSERT_GT(tables.size(), 10u);
  EXPECT_EQ(publicTables(*dst), tables);
  for (const auto& t : tables) EXPECT_EQ(countRows(*dst, t), countRows(*src, t)) << t;
  fs::remove_all(out);

  // Listed, newest first, with its kind.
  auto list = Admin().Get("/api/v1/backups");
  ASSERT_EQ(list.status, 200);
  json data = list.Json()["data"];
  ASSERT_GE(data["backups"].size(), 1u);
  // The shared folder may already hold backups from other tests, hence "at least one" above; the
  // one just made must still come first.
  EXPECT_EQ(data["backups"][0]["name"], name);
  EXPECT_EQ(data["status"]["last_error"], "");
  EXPECT_EQ(data["status"]["available"], true);
  EXPECT_EQ(data["status"]["running"], false);
  EXPECT_FALSE(data["status"]["last_success_at"].is_null());
}

TEST_F(LocalBackups, TwoAtOnceOneWins) {
  // Sized before the threads start, so each writes its own element without a lock, and nothing is
  // read until both are joined. Sorting then makes it irrelevant which request won.
  std::vector<long> codes(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      codes[i] = Admin().Post("/api/v1/backups", json::object()).status;
    });
  }
  for (auto& t : threads) t.join();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<long>{201, 409}));
}

TEST_F(LocalBackups, ShortDiskIsRefusedAndRecorded) {
  // 100 * 1048576 is 104857600 bytes, shown as "100 MB": the message counts a megabyte as 1048576
  // bytes.
  g_free = uint64_t{100} * 1048576;
  auto r = Admin().Post("/api/v1/backups", json::object());
  ExpectError(r, 507, "not enough free disk space for a backup (100 MB left)");
  auto st = Admin().Get("/api/v1/backups/status").Json()["data"];
  // The refusal must also be recorded, word for word as the caller saw it, so the status page can
  // explain it later.
  EXPECT_EQ(st["last_error"], "not enough free disk space for a backup (100 MB left)");
  EXPECT_EQ(st["disk_low"], true);
  EXPECT_TRUE(leftovers(Folder()).empty());
}

TEST_F(LocalBackups, DeleteTakesBareBackupNamesOnly) {
  // A folder part never reaches a file: the router does not match it, or the name is refused.
  for (const char* bad : {"..%2Fconfig.json", "..%2Fx.dorvexbak"}) {
    auto r = Admin().Delete(std::string("/api/v1/backups/") + bad);
    EXPECT_TRUE(r.status == 404 || r.status == 400) << bad << " " << r.status;
  }
  // In turn: the wrong ending, the right ending but not last, nothing before the ending, and only
  // a dot before it.
  for (const char* bad : {"status.json", "x.dorvexbak.txt", ".dorvexbak", "..dorvexbak"}) {
    ExpectError(Admin().Delete(std::string("/api/v1/backups/") + bad), 400, "invalid backup name");
  }
  // A name of this shape with no such file behind it also gives 400, not 404.
  EXPECT_EQ(Admin().Delete("/api/v1/backups/nothing-here.dorvexbak").status, 400);
  // A file put in the folder by hand is listed even though its manifest can't be read; its kind is
  // then empty, and it can still be deleted.
  writeFile(Folder() / "copied-in.dorvexbak", "not a zip");
  auto list = Admin().Get("/api/v1/backups").Json()["data"]["backups"];
  bool found = false;
  for (const auto& b : list) {
    if (b["name"] == "copied-in.dorvexbak") {
      found = true;
      EXPECT_EQ(b["kind"], "");
    }
  }
  EXPECT_TRUE(found);
  auto r = Admin().Delete("/api/v1/backups/copied-in.dorvexbak");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["data"]["deleted"], "copied-in.dorvexbak");
  EXPECT_FALSE(fs::exists(Folder() / "copied-in.dorvexbak"));
}

TEST_F(LocalBackups, KeyOnlyOnThisComputerAndNeverCached) {
  auto r = Admin().Get("/api/v1/backups/key");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Json()["data"]["backup_key"], *key_);
  EXPECT_EQ(r.Header("Cache-Control").value_or(""), "no-store");

  // The same admin token is sent as before, so the 403 can come only from the origin check and not
  // from missing rights.
  HttpClient lan(server_->BaseUrl());
  auto far = lan.Get("/api/v1/backups/key", {{"Authorization", "Bearer " + Admin().token()},
                                             {"X-Test-From-Lan", "1"}});
  ASSERT_TRUE(far);
  ExpectError(*far, 403, "the backup key is only shown on the main computer");
  EXPECT_EQ(far->body.find(*key_), std::string::npos);

  // The reverse case: the request counts as local, but the account has only rooms:view, which
  // opens neither the key nor the making of a backup.
  auto clerk = Admin().NewStaff("clerk-backups@example.com", {"rooms:view"});
  EXPECT_EQ(clerk.Get("/api/v1/backups/key").status, 403);
  EXPECT_EQ(clerk.Post("/api/v1/backups", json::object()).status, 403);
}

TEST_F(LocalBackups, FailingDumpIsA500WithNothingLeftBehind) {
  fs::path root = tempDir("localbackup-fail");
  Config c = baseConfig(root, TestDatabase::Shared().url());
  // The tools and the address stay valid and just the password is wrong, so the failure comes from
  // pg_dump itself. The test needs its own service and server because the shared ones must keep
  // working.
  c.Conn.password = "not-the-password";
  auto svc = *Service::New(c);
  auto server = TestServer::Start({.configure = [svc](app::Options& o) {
    auto h = std::make_shared<localbackup::Handler>(svc, nullptr);
    o.AdminRoutes = [h](const http::RouteGroup& g) { h->RegisterRoutes(g); };
  }});
  auto admin = ApiSession::Admin(server->BaseUrl());
  auto r = admin.Post("/api/v1/backups", json::object());
  EXPECT_EQ(r.status, 500) << r.body;
  std::string message = r.Json()["message"];
  EXPECT_TRUE(message.starts_with("pg_dump: ")) << message;
  // The text of pg_dump is passed on to the client, so it must not carry the password along.
  EXPECT_EQ(message.find("not-the-password"), std::string::npos);
  auto st = admin.Get("/api/v1/backups/status").Json()["data"];
  EXPECT_EQ(st["last_error"], message);
  EXPECT_FALSE(st["last_attempt_at"].is_null());
  EXPECT_TRUE(leftovers(root / "backups").empty());
  EXPECT_EQ(admin.Get("/api/v1/backups").Json()["data"]["backups"].size(), 0u);
  // A failed attempt holds the schedule back for an hour.
  EXPECT_FALSE(svc->Due(std::chrono::system_clock::now()));
  // The server is stopped before the folder its service works in is deleted.
  server.reset();
  fs::remove_all(root);
}

// ---- restore, on a database of its own ----

std::string snapshot(db::Database& d) {
  // Ordering by id makes the text the same for the same rows. json_agg over an empty table gives
  // NULL, which would turn the whole concatenation into NULL, so coalesce replaces it with an
  // empty string.
  auto row = d.QueryRow(
      "SELECT coalesce((SELECT json_agg(g ORDER BY id)::text FROM guests g), '') || '|' || "
      "coalesce((SELECT json_agg(n ORDER BY id)::text FROM notes n), '')");
  return row ? *row->OptText(0) : "error";
}

// Maps each relative path to its content, so one comparison finds added, missing and altered files
// alike. A missing root gives an empty map, and empty folders don't show.
std::map<std::string, std::string> files(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readFile(e.path());
  }
  return out;
}

// Takes a backup and a "before" snapshot, changes rows and files and takes an "after" snapshot.
// Each refused restore must leave "after" untouched, and the final good one must bring back
// "before".
TEST(Restore, RoundTripAndRefusalsThatChangeNothing) {
  auto url = TestDatabase::Shared().CreateEmpty();
  ASSERT_TRUE(url);
  auto d = *db::Connect(*url);
  for (const char* sql :
       {"CREATE TABLE guests (id serial PRIMARY KEY, name text NOT NULL)",
        "CREATE TABLE notes (id serial PRIMARY KEY, guest_id int REFERENCES guests(id), body text)",
        "INSERT INTO guests (name) VALUES ('Nimal'), ('Kumari'), ('සුනිල්')",
        "INSERT INTO notes (guest_id, body) VALUES (1, 'late check-out'), (3, 'sea view')"}) {
    ASSERT_TRUE(d->Exec(sql)) << sql;
  }
  fs::path root = tempDir("restore");
  writeFile(root / "uploads" / "nic-photos" / "1-front.jpg", "front one");
  writeFile(root / "uploads" / "logo.png", "logo");
  Config c = baseConfig(root, *url);
  auto svc = *Service::New(c);
  auto made = svc->Backup("manual");
  ASSERT_TRUE(made) << made.error().message;
  const fs::path file = root / "backups" / made->name;
  const std::string before = snapshot(*d);
  const auto before_files = files(root / "uploads");
  svc.reset();

  // Later work: rows and photos change.
  for (const char* sql : {"UPDATE guests SET name = 'changed' WHERE id = 1",
                          "DELETE FROM notes WHERE id = 2",
                          "INSERT INTO guests (name) VALUES ('new guest')"}) {
    ASSERT_TRUE(d->Exec(sql)) << sql;
  }
  // One file replaced, one added and one removed: a restore that merely copied files over would
  // leave 9-new.jpg behind.
  writeFile(root / "uploads" / "nic-photos" / "1-front.jpg", "replaced");
  writeFile(root / "uploads" / "nic-photos" / "9-new.jpg", "new photo");
  fs::remove(root / "uploads" / "logo.png");
  const std::string after = snapshot(*d);
  const auto after_files = files(root / "uploads");
  // Without a real difference between the two states, the checks below would prove nothing.
  ASSERT_NE(after, before);

  auto entries = unzipAll(file);
  ASSERT_EQ(entries.size(), 2u);
  std::string age = entries[1].second;
  auto variant = [&](const char* name, std::string manifest, std::string data) {
    fs::path p = root / name;
    zipAll(p, {{"manifest.json", manifest}, {"data.age", data}});
    return p;
  };
  std::string flipped = age;
  // Every age chunk ends in a 16-byte authentication tag, so the third byte from the end lies in
  // the last tag. Earlier data still decrypts, and the damage shows only at the end; the restore
  // must therefore read everything before it changes anything.
  flipped[flipped.size() - 3] ^= 0x20;
  json other = json::parse(entries[0].second);
  other["install_id"] = "00000000-0000-4000-8000-000000000000";
  json newer = json::parse(entries[0].second);
  // This label no longer matches the encrypted copy either, yet the expected message is about the
  // version, so the format has to be checked before the labels are compared.
  newer["format"] = 2;
  fs::path cut = root / "cut.dorvexbak";
  {
    // A ZIP keeps its directory of entries at the end, so the first half of the file has lost it.
    std::string whole = readFile(file);
    writeFile(cut, whole.substr(0, whole.size() / 2));
  }
  struct Case {
    const char* what;
    fs::path file;
    std::string key;
    std::string text;
  } cases[] = {
      {"wrong key", file, localbackup::GenerateKey(), "the backup key doesn't open this backup"},
      {"file cut in half", cut, c.Key, "the backup file is damaged or incomplete"},
      {"last chunk cut off",
       variant("short.dorvexbak", entries[0].second, age.substr(0, age.size() - 40)), c.Key,
       "the backup file is damaged or incomplete"},
      {"flipped byte in the last chunk", variant("flip.dorvexbak", entries[0].second, flipped),
       c.Key, "the backup file is damaged or incomplete"},
      {"label of another install", variant("label.dorvexbak", other.dump(2), age), c.Key,
       "the backup file is damaged or incomplete: label doesn't match contents"},
      {"newer format", variant("newer.dorvexbak", newer.dump(2), age), c.Key,
       "this backup was made by a newer version of Dorvex"},
  };
  for (const auto& k : cases) {
    auto r = localbackup::RestoreBackup(c, k.file, k.key);
    ASSERT_FALSE(r) << k.what;
    // Only the start is compared, as the message may go on with details of what was wrong.
    EXPECT_TRUE(r.error().message.starts_with(k.text)) << k.what << ": " << r.error().message;
    EXPECT_EQ(snapshot(*d), after) << k.what;
    EXPECT_EQ(files(root / "uploads"), after_files) << k.what;
  }
  for (const auto& e : fs::directory_iterator(root)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".restore-")) << e.path();
  }

  // The key typed in lower case with spaces opens it; everything is as it was.
  std::string typed = c.Key;
  // A key part such as "AB-CD" becomes "ab cd", so the restore has to normalise what was typed
  // before using it.
  for (auto& ch : typed) ch = ch == '-' ? ' ' : static_cast<char>(std::tolower(ch));
  auto restored = localbackup::RestoreBackup(c, file, typed);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->kind, "manual");
  EXPECT_EQ(snapshot(*d), before);
  EXPECT_EQ(files(root / "uploads"), before_files);
  fs::remove_all(root);
}

TEST(Restore, NeverWritesOutsideTheUploadsFolder) {
  // A backup whose tar names a path outside uploads/ or a link is refused before anything
  // changes: build one with the real writer, then swap the tar for a hostile one.
  fs::path root = tempDir("hostile");
  auto url = TestDatabase::Shared().CreateEmpty();
  ASSERT_TRUE(url);
  Config c = baseConfig(root, *url);
  auto svc = *Service::New(c);
  auto made = svc->Backup("manual");
  ASSERT_TRUE(made) << made.error().message;
  svc.reset();
  auto entries = unzipAll(root / "backups" / made->name);
  fs::path out = tempDir("hostile-x");
  writeFile(out / "data.age", entries[1].second);
  ASSERT_EQ(ageOnTerminal({"age", "-d", "-o", (out / "data.tar").string(),
                           (out / "data.age").string()},
                          localbackup::NormaliseKey(c.Key)),
            0);
  fs::create_directory(out / "x");
  ASSERT_EQ(sh("tar -xf '" + (out / "data.tar").string() + "' -C '" + (out / "x").string() + "'").first, 0);
  fs::create_directories(out / "x" / "uploads");
  writeFile(out / "x" / "evil.txt", "outside");
  // The transform stores evil.txt as uploads/../../evil.txt, and -P stops tar from stripping the
  // "..". The name begins with uploads/, so a check of the prefix alone would let it through.
  ASSERT_EQ(sh("cd '" + (out / "x").string() +
               "' && tar -P -cf ../evil.tar manifest.json db.dump --transform 's,^evil.txt,uploads/../../evil.txt,' evil.txt").first, 0);
  // Encrypting with the same key and keeping the original manifest means the file opens and its
  // label matches, which leaves the bad path as the reason for refusal.
  ASSERT_EQ(ageOnTerminal({"age", "-p", "-o", (out / "evil.age").string(),
                           (out / "evil.tar").string()},
                          localbackup::NormaliseKey(c.Key)),
            0);
  fs::path hostile = root / "hostile.dorvexbak";
  zipAll(hostile, {{"manifest.json", entries[0].second}, {"data.age", readFile(out / "evil.age")}});
  auto r = localbackup::RestoreBackup(c, hostile, c.Key);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("the backup file is damaged or incomplete: bad entry"))
      << r.error().message;
  // Two places are checked because the result depends on where the tar is unpacked: from a work
  // folder inside root the path leads to root/evil.txt, from root itself to the folder above.
  EXPECT_FALSE(fs::exists(root / "evil.txt"));
  EXPECT_FALSE(fs::exists(root.parent_path() / "evil.txt"));
  fs::remove_all(out);
  fs::remove_all(root);
}

}  // namespace
}  // namespace dorvex
