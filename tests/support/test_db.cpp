#include "support/test_db.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/db/document_number.hpp"

namespace dorvex::testing {

namespace fs = std::filesystem;

namespace {

// First key of the two-key advisory lock serialising template builds across test binaries.
constexpr std::int32_t kTemplateLockSpace = 0x54504c54;  // "TPLT"

}  // namespace

TestDatabase& TestDatabase::Shared() {
  static TestDatabase* instance = [] {
    auto* t = new TestDatabase();
    if (auto st = t->init(); !st) {
      delete t;  // stops a private cluster and removes its folder
      std::cerr << "test database: " << st.error().message << std::endl;
      std::exit(1);
    }
    return t;
  }();
  // Destroyed at exit so its databases are dropped and a private cluster is stopped.
  static std::unique_ptr<TestDatabase> owner(instance);
  return *instance;
}

Status TestDatabase::init() {
  const char* shared = std::getenv("DORVEX_TEST_PG_DIR");
  if (shared != nullptr && *shared != '\0') {
    auto info = ReadClusterInfo(shared);
    if (!info) {
      return Fail(info.error().Wrap("DORVEX_TEST_PG_DIR=" + std::string(shared) +
                                    " (was `dorvex-test-pg start` run?)"));
    }
    info_ = *info;
  } else {
    std::string tmpl = (fs::temp_directory_path() / "dorvex-test-pg-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      return Fail(ErrorKind::kInternal, std::string("mkdtemp: ") + std::strerror(errno));
    }
    own_dir_ = tmpl;
    // The kernel stops the server when the thread that started it ends; only the main thread
    // lives as long as the process.
    const bool main_thread = gettid() == getpid();
    auto cluster = TestCluster::Start(own_dir_, main_thread);
    if (!cluster) return Fail(cluster.error());
    own_cluster_ = std::move(*cluster);
    info_ = own_cluster_->info();
  }
  db::PoolOptions admin_opts;
  admin_opts.max_open = 1;
  admin_opts.max_idle = 1;
  auto admin = db::Connect(info_.Url("postgres"), admin_opts);
  if (!admin) return Fail(admin.error());
  admin_ = *admin;
  auto url = create("");
  if (!url) return Fail(url.error());
  url_ = *url;
  name_ = created_.back();
  return Ok();
}

TestDatabase::~TestDatabase() {
  if (admin_) {
    for (const auto& n : created_) {
      (void)admin_->Exec("DROP DATABASE IF EXISTS " + n + " WITH (FORCE)");
    }
    admin_.reset();
  }
  if (own_cluster_) {
    (void)own_cluster_->Stop();
    own_cluster_.reset();
  }
  if (!own_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(own_dir_, ec);
  }
}

std::string TestDatabase::uniqueName() {
  std::string prog = program_invocation_short_name;
  std::string clean;
  for (char c : prog) {
    clean += std::isalnum(static_cast<unsigned char>(c))
                 ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                 : '_';
  }
  if (clean.size() > 30) clean.resize(30);
  return "t_" + clean + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
}

Result<std::string> TestDatabase::create(std::string_view template_name) {
  std::string name = uniqueName();
  // Names are built here from the program name and numbers, and checked, before they go into
  // the statement text (CREATE DATABASE takes no parameters).
  if (!db::IsPlainIdentifier(name) ||
      (!template_name.empty() && !db::IsPlainIdentifier(template_name))) {
    return Fail(ErrorKind::kInternal, "bad database name " + name);
  }
  std::string sql = "CREATE DATABASE " + name;
  if (!template_name.empty()) sql += " TEMPLATE " + std::string(template_name);
  // Copying a template fails while another session is connected to it (55006); such sessions
  // are short, so wait a little.
  for (int attempt = 0;; ++attempt) {
    auto r = admin_->Exec(sql);
    if (r) break;
    if (r.error().sqlstate != "55006" || attempt >= 50) {
      return Fail(r.error().Wrap("create test database " + name));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  created_.push_back(name);
  return info_.Url(name);
}

Result<std::string> TestDatabase::CreateEmpty() {
  std::lock_guard lock(mu_);
  return create("");
}

Result<std::string> TestDatabase::CreateFromTemplate(std::string_view template_name) {
  std::lock_guard lock(mu_);
  return create(template_name);
}

Status TestDatabase::EnsureTemplate(std::string_view template_name,
                                    const std::function<Status(const std::string& url)>& build) {
  if (!db::IsPlainIdentifier(template_name)) {
    return Fail(ErrorKind::kInternal, "bad template name " + std::string(template_name));
  }
  const std::string name(template_name);
  std::lock_guard lock(mu_);
  // Session-level lock on the admin connection (the pool holds exactly one), so it spans the
  // CREATE DATABASE statements, which cannot run inside a transaction.
  if (auto r = admin_->Exec("SELECT pg_advisory_lock($1::int4, hashtext($2))",
                            {kTemplateLockSpace, name});
      !r) {
    return Fail(r.error().Wrap("lock template " + name));
  }
  auto unlock = [&] {
    (void)admin_->Exec("SELECT pg_advisory_unlock($1::int4, hashtext($2))",
                       {kTemplateLockSpace, name});
  };
  auto row =
      admin_->QueryOptional("SELECT datistemplate FROM pg_database WHERE datname = $1", {name});
  if (!row) {
    unlock();
    return Fail(row.error());
  }
  if (*row && (*row)->Bool(0)) {
    unlock();
    return Ok();
  }
  Status st = Ok();
  if (*row) {
    if (auto r = admin_->Exec("DROP DATABASE " + name + " WITH (FORCE)"); !r) st = Fail(r.error());
  }
  if (st) {
    if (auto r = admin_->Exec("CREATE DATABASE " + name); !r) st = Fail(r.error());
  }
  if (st) st = build(info_.Url(name));
  if (st) {
    // No connections allowed any more: nothing can hold it open and block the copies.
    if (auto r = admin_->Exec("ALTER DATABASE " + name +
                              " WITH IS_TEMPLATE true ALLOW_CONNECTIONS false");
        !r) {
      st = Fail(r.error());
    }
  }
  if (!st) (void)admin_->Exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  unlock();
  if (!st) return Fail(st.error().Wrap("build template " + name));
  return Ok();
}

}  // namespace dorvex::testing
