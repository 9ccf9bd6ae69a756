#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "modules/storage/backup.hpp"
#include "modules/storage/s3.hpp"
#include "modules/storage/storage.hpp"

namespace dorvex::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dorvex-store-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FolderStore, KeysThatLeaveTheRootAreRefused) {
  const fs::path root = "/srv/uploads";
  for (const char* key : {"", ".", "..", "../x.jpg", "nic-photos/../../etc/passwd", "/etc/passwd",
                          "a/../..", "./../x"}) {
    auto p = LocalPath(root, key);
    ASSERT_FALSE(p) << key << " -> " << p->string();
    EXPECT_EQ(p.error().message, "invalid object key \"" + std::string(key) + "\"");
  }
  EXPECT_FALSE(LocalPath(root, std::string("a\0b", 3)));
  // Keys that stay inside once cleaned are fine.
  EXPECT_EQ(*LocalPath(root, "nic-photos/sub/a.jpg"), root / "nic-photos/sub/a.jpg");
  EXPECT_EQ(*LocalPath(root, "nic-photos/x/../a.jpg"), root / "nic-photos/a.jpg");
  EXPECT_EQ(*LocalPath(root, "..hidden"), root / "..hidden");
}

TEST(FolderStore, UploadReplacesWholeObjectsAndDeleteForgetsThem) {
  TempDir dir;
  auto store = NewLocal(dir.path() / "uploads");
  ASSERT_TRUE(store) << store.error().message;
  Client& s = **store;
  EXPECT_TRUE(s.IsLocal());
  EXPECT_EQ(fs::status(dir.path() / "uploads").permissions() & fs::perms::all, fs::perms::owner_all);

  ASSERT_TRUE(s.Upload("nic-photos/sub/a.jpg", "image/jpeg", "first"));
  ASSERT_TRUE(s.Upload("nic-photos/sub/a.jpg", "image/jpeg", "second, longer"));
  EXPECT_EQ(readFile(dir.path() / "uploads/nic-photos/sub/a.jpg"), "second, longer");
  // No temporary file is left beside the object.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / "uploads/nic-photos/sub")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".upload-"));
    ++files;
  }
  EXPECT_EQ(files, 1);

  auto refused = s.Upload("../outside.jpg", "image/jpeg", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "local upload ../outside.jpg: invalid object key \"../outside.jpg\"");
  EXPECT_FALSE(fs::exists(dir.path() / "outside.jpg"));

  EXPECT_TRUE(s.Delete("nic-photos/sub/a.jpg"));
  EXPECT_FALSE(fs::exists(dir.path() / "uploads/nic-photos/sub/a.jpg"));
  EXPECT_TRUE(s.Delete("nic-photos/never-stored.jpg"));
  EXPECT_FALSE(s.Delete("/etc/hostname"));
  EXPECT_EQ(s.ObjectURL("nic-photos/a.jpg"), "/uploads/nic-photos/a.jpg");
}

TEST(FolderStore, PurgeRemovesPhotosOlderThanNinetyDaysOnly) {
  TempDir dir;
  auto store = NewLocal(dir.path());
  ASSERT_TRUE(store);
  Client& s = **store;
  EXPECT_EQ(*s.PurgeLocal("nic-photos", kNICPhotoMaxAge), 0);  // no folder yet
  auto age = [&](const std::string& key, int days) {
    ASSERT_TRUE(s.Upload(key, "image/jpeg", "x"));
    fs::last_write_time(dir.path() / key,
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
  };
  age("nic-photos/kept_89.jpg", 89);
  age("nic-photos/gone_91.jpg", 91);
  age("nic-photos/deeper/gone_120.png", 120);
  age("logo/old_400.png", 400);  // other areas are not photos
  EXPECT_EQ(*s.PurgeLocal("nic-photos", kNICPhotoMaxAge), 2);
  EXPECT_TRUE(fs::exists(dir.path() / "nic-photos/kept_89.jpg"));
  EXPECT_FALSE(fs::exists(dir.path() / "nic-photos/gone_91.jpg"));
  EXPECT_FALSE(fs::exists(dir.path() / "nic-photos/deeper/gone_120.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "nic-photos/deeper"));
  EXPECT_TRUE(fs::exists(dir.path() / "logo/old_400.png"));
  EXPECT_FALSE(s.PurgeLocal("../", kNICPhotoMaxAge));
}

TEST(ObjectStore, PublicAddressesAndSettings) {
  ObjectStoreSettings s;
  s.account_id = "acc";
  s.bucket = "photos";
  s.public_url = "https://cdn.example.com/";
  EXPECT_EQ((*NewClient(s))->ObjectURL("nic-photos/a.jpg"), "https://cdn.example.com/nic-photos/a.jpg");
  s.public_url.clear();
  EXPECT_EQ((*NewClient(s))->ObjectURL("nic-photos/a.jpg"), "");
  EXPECT_FALSE((*NewClient(s))->IsLocal());
  EXPECT_EQ(*(*NewClient(s))->PurgeLocal("nic-photos", kNICPhotoMaxAge), 0);

  EXPECT_EQ(ObjectAddress("http://h:9000", "b", "nic-photos/a b+c.jpg"),
            "http://h:9000/b/nic-photos/a%20b%2Bc.jpg");
  EXPECT_EQ(LifecycleXml("r", "nic-photos/", 90).find("<Days>90</Days>") != std::string::npos, true);

  auto env = [](std::map<std::string, std::string> values) {
    return [values](const char* name) {
      auto it = values.find(name);
      return it == values.end() ? std::string() : it->second;
    };
  };
  EXPECT_FALSE(ObjectStoreConfigured(env({})));
  auto missing = ObjectStoreSettingsFrom(env({{"R2_ACCOUNT_ID", "a"}, {"R2_BUCKET", "b"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing R2_ACCESS_KEY_ID");
  // An own endpoint (a hotel's MinIO) needs no account id.
  auto own = ObjectStoreSettingsFrom(env({{"R2_ENDPOINT", "http://127.0.0.1:9000"},
                                          {"R2_ACCESS_KEY_ID", "k"},
                                          {"R2_SECRET_ACCESS_KEY", "s"},
                                          {"R2_BUCKET", "b"}}));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->endpoint, "http://127.0.0.1:9000");

  // The dump never goes into the photo bucket.
  EXPECT_FALSE(BackupSettingsFrom(env({{"R2_BUCKET", "b"}})).refused.empty());
  EXPECT_FALSE(
      BackupSettingsFrom(env({{"R2_BUCKET", "b"}, {"R2_BACKUP_BUCKET", "b"}})).refused.empty());
  // Nor in the clear: without a key nothing is uploaded.
  EXPECT_NE(BackupSettingsFrom(env({{"R2_BUCKET", "b"}, {"R2_BACKUP_BUCKET", "private"}}))
                .refused.find("BACKUP_KEY"),
            std::string::npos);
  auto backup = BackupSettingsFrom(env({{"R2_BUCKET", "b"},
                                        {"R2_BACKUP_BUCKET", "private"},
                                        {"R2_PUBLIC_URL", "https://x"},
                                        {"BACKUP_KEY", "ABCDE-FGHJK"}}));
  EXPECT_TRUE(backup.refused.empty());
  EXPECT_EQ(backup.key, "ABCDE-FGHJK");
  EXPECT_EQ(backup.store.bucket, "private");
  EXPECT_EQ(backup.store.public_url, "");
}

// Accepts one connection on loopback and answers the request head it received.
std::future<std::string> captureOneRequest(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 1);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return std::async(std::launch::async, [fd] {
    int c = ::accept(fd, nullptr, nullptr);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(c, answer, sizeof answer - 1, 0);
    ::close(c);
    ::close(fd);
    return head;
  });
}

// The published example of a signed S3 GET (AWS Signature Version 4, header-based, with the
// payload hash header): our request path must produce exactly its Authorization header.
TEST(ObjectStore, RequestSigningMatchesThePublishedSigV4Example) {
  uint16_t port = 0;
  auto captured = captureOneRequest(port);
  SignedRequest req;
  req.method = "GET";
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/test.txt";
  req.region = "us-east-1";
  req.access_key_id = "AKIAIOSFODNN7EXAMPLE";
  req.secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  req.headers = {"Host: examplebucket.s3.amazonaws.com", "Range: bytes=0-9",
                 "x-amz-content-sha256: "
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                 "x-amz-date: 20130524T000000Z"};
  auto r = SendSigned(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  std::string head = captured.get();
  EXPECT_NE(head.find("Authorization: AWS4-HMAC-SHA256 "
                      "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                      "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
                      "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"),
            std::string::npos)
      << head;
}

TEST(CloudBackup, GzipIsReadableByZlib) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "INSERT INTO guests VALUES (" + std::to_string(i) + ");\n";
  auto packed = Gzip(text);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), text.size() / 4);
  EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(text.size() + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(packed->data());
  z.avail_in = static_cast<uInt>(packed->size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_EQ(out, text);
}

TEST(CloudBackup, MissingPgDumpIsReported) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* tools = std::getenv("DORVEX_PGTOOLS");
  std::string saved_tools = tools ? tools : "";
  setenv("PATH", "/nonexistent", 1);
  unsetenv("DORVEX_PGTOOLS");
  auto dump = DumpDatabase("postgres://u:secret@127.0.0.1:1/db", 5s);
  setenv("PATH", path.c_str(), 1);
  if (tools) setenv("DORVEX_PGTOOLS", saved_tools.c_str(), 1);
  ASSERT_FALSE(dump);
  EXPECT_TRUE(dump.error().message.starts_with(
      "pg_dump not found in PATH — install postgresql-client: "))
      << dump.error().message;
}

}  // namespace
}  // namespace dorvex::storage
