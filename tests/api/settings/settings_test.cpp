/*
 * Runs the settings routes of a live server over HTTP and checks the JSON answers against what
 * ends up in the database and in the uploads directory. The server, a database handle and a
 * temporary uploads directory are created once for the suite, while each test signs in its own
 * administrator session. The fixture does not reset tables or files between tests, so rows and
 * uploads carry over: tests put back or delete what later ones would trip over, and some expect
 * values that an earlier test left alone. Requests go through the API, and direct SQL serves to
 * prepare or count rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ApiSession;
using testing::ExpectError;
using testing::HttpClient;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

// A well-formed id that belongs to no charge. It passes the id check and reaches the lookup, so
// the answer is 404, where a malformed id such as "nope" gets 400.
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";
// Only the leading signature is real and the rest is plain text. The uploads that expect 200 for
// this data therefore rely on the server not decoding the whole image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";
const std::string kGif = "GIF89a gif body";

// Static members live as long as the suite and are raw pointers, so that TearDownTestSuite decides
// when and in which order they are destroyed. Only admin_ is renewed for each test.
class Settings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    // mkdtemp replaces the X's inside the buffer it is given, which is why the template is a
    // mutable string, and it returns a pointer into that same buffer. The path copies the text
    // before dir goes out of scope.
    std::string dir = (fs::temp_directory_path() / "dorvex-settings-XXXXXX").string();
    uploads_ = new fs::path(mkdtemp(dir.data()));
    // uploads_ must be set before this call because the configure callback dereferences it. The
    // callback needs no capture since uploads_ is static.
    server_ = TestServer::Start({.configure = [](app::Options& o) {
                                   o.UploadsDir = uploads_->string();
                                 }})
                  .release();
    // A handle of the tests' own on the shared test database, so rows can be prepared and counted
    // without passing through the API.
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  // The server is destroyed before the directory it was given is removed, and uploads_ is freed
  // last because remove_all still reads it.
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
    fs::remove_all(*uploads_);
    delete uploads_;
  }

  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }
  // Returns the first column of the first row. A failed query marks the test as failed and yields
  // -1, which no COUNT(*) can equal, so the caller's comparison fails as well.
  int64_t Count(const std::string& sql) {
    auto row = DB().QueryRow(sql);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row ? row->Int64(0) : -1;
  }
  HttpResponse Put(const std::string& path, const json& body) {
    return Admin().Call("PUT", path, body);
  }

  // A multipart upload with one file part `field`.
  HttpResponse Upload(const std::string& field, const std::string& type, const std::string& data,
                      const std::string& filename = "logo.png") {
    // The boundary must not occur inside the data, or the part would end early.
    const std::string b = "dorvexboundary7f3a";
    // The line break before the closing boundary belongs to the delimiter and not to the file. The
    // stored file is thus exactly data, which the logo test relies on when it compares the served
    // body with kPng.
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"" + field +
                       "\"; filename=\"" + filename + "\"\r\nContent-Type: " + type + "\r\n\r\n" +
                       data + "\r\n--" + b + "--\r\n";
    HttpClient client(Url());
    auto r = client.Post("/api/v1/settings/logo", std::string_view(body),
                         {{"Authorization", "Bearer " + Admin().token()},
                          {"Content-Type", "multipart/form-data; boundary=" + b}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    // After a transport error the test has already failed; the default response lets the caller's
    // own status check run without reading a missing result.
    return r ? *r : HttpResponse{};
  }
  // Maps a public URL to its file: "/uploads/branding/logo_1.png" loses its first 9 characters and
  // becomes branding/logo_1.png under uploads_. The rest must be relative, as joining an absolute
  // path would discard uploads_. A URL shorter than the prefix, such as the empty logo_url, makes
  // substr throw.
  static fs::path FileOf(const std::string& url) {
    return *uploads_ / fs::path(url.substr(std::string("/uploads/").size()));
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline fs::path* uploads_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

TEST_F(Settings, FirstReadsCreateOneDefaultRow) {
  // With the row gone, the ten parallel reads compete to create it. Each must answer 200 with the
  // same id, and the count at the end shows that the race left a single row.
  ASSERT_TRUE(DB().Exec("DELETE FROM business_settings"));
  const std::string token = Admin().token();
  auto answers = testing::ParallelRequests(
      10,
      [&](int, HttpClient& c) {
        return c.Get("/api/v1/settings", {{"Authorization", "Bearer " + token}});
      },
      Url());
  for (const auto& r : answers) {
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto s = r->Json()["data"];
    EXPECT_EQ(s["id"], 1);
    EXPECT_EQ(s["business_name"], "Dorvex Hotel");
    // The dumped text is compared because json treats 12 and 12.0 as equal. This way the number
    // must also be written without a trailing ".0".
    EXPECT_EQ(s["tax_rate"].dump(), "12");
    EXPECT_EQ(s["tax_enabled"], true);
    EXPECT_EQ(s["discount_enabled"], true);
    EXPECT_EQ(s["discount_rate"].dump(), "10");
    EXPECT_EQ(s["discount_min_amount"].dump(), "1000");
    EXPECT_EQ(s["logo_url"], "");
    EXPECT_EQ(s["receipt_header_mode"], "BOTH");
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM business_settings"), 1);
}

TEST_F(Settings, UpdateWritesOnlyTheMembersSent) {
  auto r = Put("/api/v1/settings", {{"business_name", "  Lagoon Inn  "},
                                    {"tax_rate", 8.5},
                                    {"receipt_header_mode", "NAME_ONLY"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Sends a single member; the name, rate and header mode from the first request must still be
  // there afterwards.
  r = Put("/api/v1/settings", {{"tax_enabled", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto s = Admin().Get("/api/v1/settings").Json()["data"];
  EXPECT_EQ(s["business_name"], "Lagoon Inn");
  EXPECT_EQ(s["tax_rate"].dump(), "8.5");
  EXPECT_EQ(s["tax_enabled"], false);
  EXPECT_EQ(s["receipt_header_mode"], "NAME_ONLY");
  // No request has sent this member so far, so the default of 10 has to be in place. A test that
  // changes it earlier in the run would break this line.
  EXPECT_EQ(s["discount_rate"].dump(), "10");

  // Edits of different members made at the same moment both survive.
  const std::string token = Admin().token();
  auto answers = testing::ParallelRequests(
      12,
      [&](int i, HttpClient& c) {
        // Odd requests change one member and even requests the other. If an update read the row
        // and wrote all columns back, a late writer could restore the old value of the member it
        // was not sent.
        json body = i % 2 ? json{{"discount_rate", 15}} : json{{"receipt_header_mode", "LOGO_ONLY"}};
        return c.Put("/api/v1/settings", body, {{"Authorization", "Bearer " + token}});
      },
      Url());
  for (const auto& a : answers) ASSERT_TRUE(a && a->status == 200);
  s = Admin().Get("/api/v1/settings").Json()["data"];
  EXPECT_EQ(s["discount_rate"].dump(), "15");
  EXPECT_EQ(s["receipt_header_mode"], "LOGO_ONLY");

  auto bad = Put("/api/v1/settings", json::parse(R"({"tax_rate": "x"})"));
  EXPECT_EQ(bad.status, 400) << bad.body;
}

// Values are stored unchecked, but what a column cannot hold is refused as input (400) instead
// of failing at the database (500), and nothing of the request is stored.
TEST_F(Settings, ValuesTheirColumnsCannotHoldAreRefused) {
  // Serves twice: as proof that refused requests stored nothing, and as the source of the values
  // put back later.
  auto before = Admin().Get("/api/v1/settings").Json()["data"];
  struct Case {
    json body;
    const char* tag;
  };
  // The values sit just outside the accepted range: 1000 is refused while 999.99 is stored further
  // down, and -999.995 would round to -1000 at two decimals. The tag is a fragment of the error
  // text and shows which member and which rule answered.
  const Case cases[] = {
      {{{"tax_rate", 1000}}, "TaxRate' failed on the 'lt'"},
      {{{"discount_rate", -999.995}}, "DiscountRate' failed on the 'gt'"},
      {{{"discount_min_amount", 1e10}}, "DiscountMinAmount' failed on the 'lt'"},
      {{{"business_name", std::string(151, 'b')}}, "BusinessName' failed on the 'max'"},
      {{{"receipt_header_mode", std::string(21, 'M')}, {"tax_rate", 5}},
       "ReceiptHeaderMode' failed on the 'max'"},
  };
  for (const auto& c : cases) {
    auto r = Put("/api/v1/settings", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_NE(r.body.find(c.tag), std::string::npos) << r.body;
  }
  // The last case also carried a tax_rate of 5, which is valid by itself. Equality with the
  // snapshot shows that it was not stored either.
  EXPECT_EQ(Admin().Get("/api/v1/settings").Json()["data"], before);
  // The widest values that fit are stored.
  auto ok = Put("/api/v1/settings", {{"tax_rate", 999.99}, {"discount_min_amount", 9999999999.99}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.Json()["data"]["tax_rate"].dump(), "999.99");
  // Puts both members back so that later tests do not meet the extreme values.
  ASSERT_EQ(Put("/api/v1/settings", {{"tax_rate", before["tax_rate"]},
                                     {"discount_min_amount", before["discount_min_amount"]}})
                .status,
            200);

  // The amount is left out here and set before each request, so the refused and the accepted
  // charge differ in nothing else: 100000000 is too wide, 99999999.99 fits.
  json charge = {{"name", "Wide"}, {"charge_type", "SERVICE_CHARGE"}, {"amount_type", "FIXED"}};
  charge["amount"] = 100000000;
  auto refused = Admin().Post("/api/v1/settings/charges", charge);
  EXPECT_EQ(refused.status, 400) << refused.body;
  charge["amount"] = 99999999.99;
  auto created = Admin().Post("/api/v1/settings/charges", charge);
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.Json()["data"]["id"];
  EXPECT_EQ(Put("/api/v1/settings/charges/" + id, {{"amount", 1e12}}).status, 400);
  // The charge must go, because ChargeConfigurations expects its own charge to be the oldest in
  // the list.
  ASSERT_EQ(Admin().Delete("/api/v1/settings/charges/" + id).status, 200);
}

TEST_F(Settings, ReadsAreOpenToStaffAndChangesNeedSettingsManage) {
  auto clerk = Admin().NewStaff("clerk@settings.test", {"page:pos"});
  EXPECT_EQ(clerk.Get("/api/v1/settings").status, 200);
  EXPECT_EQ(clerk.Get("/api/v1/settings/charges").status, 200);
  EXPECT_EQ(clerk.Call("PUT", "/api/v1/settings", {{"tax_rate", 1}}).status, 403);
  // The body has neither charge_type nor amount_type, yet 403 is expected: the missing permission
  // outranks the content of the request.
  EXPECT_EQ(clerk.Post("/api/v1/settings/charges", {{"name", "x"}}).status, 403);
  EXPECT_EQ(clerk.Delete("/api/v1/settings/logo").status, 403);
}

TEST_F(Settings, ChargeConfigurations) {
  // Creation trims the name and both types and upper-cases the types, so " fixed " is stored as
  // FIXED.
  auto made = Admin().Post("/api/v1/settings/charges", {{"name", "  Loyalty  "},
                                                        {"charge_type", "discount"},
                                                        {"amount_type", " fixed "},
                                                        {"amount", 250.5}});
  ASSERT_EQ(made.status, 201) << made.body;
  auto c = made.Json()["data"];
  EXPECT_EQ(c["name"], "Loyalty");
  EXPECT_EQ(c["charge_type"], "DISCOUNT");
  EXPECT_EQ(c["amount_type"], "FIXED");
  EXPECT_EQ(c["amount"].dump(), "250.5");
  EXPECT_EQ(c["is_active"], true);
  const std::string id = c["id"];
  auto second = Admin().Post("/api/v1/settings/charges", {{"name", "Service"},
                                                          {"charge_type", "SERVICE_CHARGE"},
                                                          {"amount_type", "PERCENTAGE"},
                                                          {"amount", 10}});
  ASSERT_EQ(second.status, 201) << second.body;

  struct Case {
    const char* what;
    json body;
    const char* text;
  };
  // Apart from the member under test each body is valid, so just one rule can be the reason for
  // the refusal.
  const Case refused[] = {
      {"blank name", {{"name", "   "}, {"charge_type", "DISCOUNT"}, {"amount_type", "FIXED"}},
       "invalid input: name is required"},
      {"charge type", {{"name", "x"}, {"charge_type", "TIP"}, {"amount_type", "FIXED"}},
       "invalid input: charge_type must be DISCOUNT or SERVICE_CHARGE"},
      {"amount type", {{"name", "x"}, {"charge_type", "DISCOUNT"}, {"amount_type", "RATIO"}},
       "invalid input: amount_type must be PERCENTAGE or FIXED"},
      {"negative",
       {{"name", "x"}, {"charge_type", "DISCOUNT"}, {"amount_type", "FIXED"}, {"amount", -1}},
       "invalid input: amount cannot be negative"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.what);
    ExpectError(Admin().Post("/api/v1/settings/charges", k.body), 400, k.text);
  }
  // Here the name is absent rather than blank, and the status alone is checked.
  EXPECT_EQ(Admin().Post("/api/v1/settings/charges", {{"charge_type", "DISCOUNT"}}).status, 400);

  const std::string path = "/api/v1/settings/charges/" + id;
  // Update upper-cases the types but does not trim them.
  ExpectError(Put(path, {{"amount_type", " fixed "}}), 400, "invalid input: invalid amount_type");
  ExpectError(Put(path, {{"charge_type", "tip"}}), 400, "invalid input: invalid charge_type");
  ExpectError(Put(path, {{"name", "  "}}), 400, "invalid input: name cannot be empty");
  ExpectError(Put(path, {{"amount", -0.01}}), 400, "invalid input: amount cannot be negative");
  ExpectError(Put("/api/v1/settings/charges/nope", {{"name", "x"}}), 400,
              "invalid input: invalid id");
  ExpectError(Put(std::string("/api/v1/settings/charges/") + kMissing, {{"name", "x"}}), 404,
              "charge config not found");

  // A partial update again: the name is not sent and must stay "Loyalty", while the lower-case
  // type is raised to PERCENTAGE.
  auto edited = Put(path, {{"amount_type", "percentage"}, {"is_active", false}});
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(edited.Json()["data"]["amount_type"], "PERCENTAGE");
  EXPECT_EQ(edited.Json()["data"]["is_active"], false);
  EXPECT_EQ(edited.Json()["data"]["name"], "Loyalty");

  auto list = Admin().Get("/api/v1/settings/charges").Json()["data"];
  // At least two, since the table is shared with other tests and may hold more charges than the
  // two made here.
  ASSERT_GE(list["count"].get<int>(), 2);
  EXPECT_EQ(list["charges"][0]["id"], id);  // oldest first, inactive ones included
  EXPECT_EQ(list["charges"].size(), list["count"].get<size_t>());

  auto gone = Admin().Delete(path);
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(gone.Json()["data"]["status"], "deleted");
  // The first delete removed the row, so repeating it finds nothing. Deleting the logo differs:
  // there a repeat still answers 200.
  ExpectError(Admin().Delete(path), 404, "charge config not found");
  ExpectError(Admin().Delete("/api/v1/settings/charges/1"), 400, "invalid input: invalid id");
}

TEST_F(Settings, LogoIsReplacedAndRemovedOnDisk) {
  auto first = Upload("logo", "image/png", kPng);
  ASSERT_EQ(first.status, 200) << first.body;
  std::string url1 = first.Json()["data"]["logo_url"];
  EXPECT_TRUE(url1.starts_with("/uploads/branding/logo_")) << url1;
  EXPECT_TRUE(url1.ends_with(".png")) << url1;
  ASSERT_TRUE(fs::exists(FileOf(url1)));
  // This client sends no token, so the logo has to be served to callers who are not signed in.
  HttpClient client(Url());
  auto served = client.Get(url1);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, kPng);

  auto second = Upload("logo", "image/jpeg", kJpeg, "photo.jpeg");
  ASSERT_EQ(second.status, 200) << second.body;
  std::string url2 = second.Json()["data"]["logo_url"];
  // Each upload gets a URL of its own. The file name sent does not decide the ending: "photo.jpeg"
  // is stored as .jpg.
  EXPECT_NE(url2, url1);
  EXPECT_TRUE(url2.ends_with(".jpg")) << url2;
  EXPECT_TRUE(fs::exists(FileOf(url2)));
  EXPECT_FALSE(fs::exists(FileOf(url1)));
  EXPECT_EQ(Admin().Get("/api/v1/settings").Json()["data"]["logo_url"], url2);

  auto removed = Admin().Delete("/api/v1/settings/logo");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.Json()["data"]["message"], "logo deleted");
  EXPECT_FALSE(fs::exists(FileOf(url2)));
  EXPECT_EQ(Admin().Get("/api/v1/settings").Json()["data"]["logo_url"], "");
  auto again = Admin().Delete("/api/v1/settings/logo");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.Json()["data"]["message"], "logo deleted");
}

TEST_F(Settings, LogoUploadsThatAreRefused) {
  const std::string kType = "only JPEG and PNG files are allowed";
  // The same text answers a wrong field name and a file over the limit, so both cases below expect
  // it.
  const std::string kRequired = "logo file is required (max 2 MB)";
  // A GIF renamed and declared as PNG, a GIF declared as such, a PNG declared as JPEG.
  ExpectError(Upload("logo", "image/png", kGif, "logo.png"), 400, kType);
  ExpectError(Upload("logo", "image/gif", kGif, "logo.gif"), 400, kType);
  ExpectError(Upload("logo", "image/jpeg", kPng, "logo.jpg"), 400, kType);
  ExpectError(Upload("picture", "image/png", kPng), 400, kRequired);
  // Three million filler bytes exceed 2 MB whether a megabyte is counted as 1,000,000 or 1,048,576
  // bytes. The valid signature in front rules out a refusal for the type.
  ExpectError(Upload("logo", "image/png", kPng + std::string(3'000'000, 'x')), 400, kRequired);
  // This and the file count below also need earlier tests to have removed their logos from the row
  // and from disk.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM business_settings WHERE logo_url <> ''"), 0);
  // The error code keeps a missing branding directory from throwing: the iterator then equals the
  // end, the loop does not run and the count stays 0.
  std::error_code ec;
  size_t files = 0;
  for (auto it = fs::directory_iterator(*uploads_ / "branding", ec);
       !ec && it != fs::directory_iterator(); ++it) {
    ++files;
  }
  EXPECT_EQ(files, 0u);
}

TEST_F(Settings, OnlyLogoFilesTheServerWroteAreDeleted) {
  // Stored URLs that name something else than a logo under branding/ leave the file alone.
  fs::create_directories(*uploads_ / "guests");
  // The first victim is named like a logo but lies in another directory; the second can be reached
  // from branding/ through "..".
  const fs::path victims[] = {*uploads_ / "guests" / "logo_1.png", *uploads_ / "keep.png"};
  for (const auto& v : victims) std::ofstream(v) << "keep";
  for (const char* stored : {"/uploads/guests/logo_1.png", "/uploads/branding/../keep.png",
                             "/uploads/branding/../guests/logo_1.png"}) {
    SCOPED_TRACE(stored);
    // Makes the stored URL point at a victim, so that the upload, which removes the logo it
    // replaces, is tempted to delete it.
    ASSERT_TRUE(DB().Exec("UPDATE business_settings SET logo_url = $1", {stored}));
    auto r = Upload("logo", "image/png", kPng);
    ASSERT_EQ(r.status, 200) << r.body;
    // The upload has stored its own URL, so the victim's must be written again before the delete
    // route is tried.
    ASSERT_TRUE(DB().Exec("UPDATE business_settings SET logo_url = $1", {stored}));
    EXPECT_EQ(Admin().Delete("/api/v1/settings/logo").status, 200);
    for (const auto& v : victims) EXPECT_TRUE(fs::exists(v)) << v;
    // The row no longer names the uploaded file, so the test removes it itself. Otherwise it would
    // stay in branding/ and upset the file count of the test above.
    fs::remove(FileOf(r.Json()["data"]["logo_url"]));
  }
}

}  // namespace
}  // namespace dorvex
