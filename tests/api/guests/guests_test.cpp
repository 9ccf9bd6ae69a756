/*
 * Runs the guest API and the public identity-photo upload links against a live HTTP server with a
 * real database and a temporary uploads folder. One server, one direct database connection and one
 * folder are shared by the whole suite, while an admin session is opened anew for each test. Tests
 * create guests and links through the admin API, upload over a plain client as multipart forms,
 * then check the answers against database rows and the files on disk. Rows made by one test are
 * not removed by the fixture and a phone number can belong to one guest only, so each test uses
 * phone numbers of its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/http/middleware.hpp"
#include "core/values/crypto.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/stand_in_reservations.hpp"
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

// Well formed, so it passes the uuid check and reaches the lookup, which answers 404. A malformed
// id such as "not-a-uuid" is turned away earlier with 400.
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";
// Only the leading signature bytes are real; the rest is filler that no image decoder would
// accept. Uploads of these succeed, so the tests depend on the server looking at the signature and
// not decoding the picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-tiny-png-body";
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "JFIF-tiny-jpeg-body";

// One section of a multipart body. The type is sent only when a filename is set, so a text field
// leaves both empty.
struct Part {
  std::string name;
  std::string value;
  std::string filename;  // empty: a text field
  std::string type;
};

// Builds the multipart body by hand so that a test can send a wrong type, leave out a field or
// mismatch bytes and type. Names and values are written unescaped, so they must hold no quotes,
// and no value may contain the boundary. A transport failure is recorded as a test failure and
// gives a default response, which lets callers read the status without checking for an error
// first.
HttpResponse postForm(HttpClient& client, const std::string& path, const std::vector<Part>& parts) {
  const std::string boundary = "dorvexTestBoundary7MA4YWxk";
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) {
      body += "; filename=\"" + p.filename + "\"\r\nContent-Type: " + p.type;
    }
    body += "\r\n\r\n" + p.value + "\r\n";
  }
  // The closing delimiter carries two extra dashes; without them the form has no end and a parser
  // may reject it.
  body += "--" + boundary + "--\r\n";
  auto r = client.Request("POST", path, body,
                          {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : HttpResponse{};
}

// The filename is card.jpg even when PNG bytes are sent, so a stored name ending in .png cannot
// have come from the filename.
std::vector<Part> photoForm(const std::string& side, const std::string& bytes,
                            const std::string& type = "image/jpeg") {
  return {{"side", side, "", ""}, {"photo", bytes, "card.jpg", type}};
}

// The shared objects are static pointers because gtest builds a new fixture object for each test,
// while these must outlive all of them and be torn down in a chosen order.
class Guests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folders.
    // The path must be set before the server starts, because the configure callback reads it
    // through the static pointer.
    uploads_ = new fs::path(fs::temp_directory_path() /
                            ("dorvex-guests-uploads-" + std::to_string(::getpid())));
    testing::UseBootstrapAdmin();
    TestServer::Config config;
    config.configure = [](app::Options& o) { o.UploadsDir = uploads_->string(); };
    // Ownership passes from the smart pointer to the raw static, so TearDownTestSuite has to
    // delete it.
    server_ = TestServer::Start(config).release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    // The server goes first so that nothing can still write into the folder while it is being
    // removed.
    delete server_;
    delete db_;
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // teardown.
    fs::remove_all(*uploads_, ec);
    delete uploads_;
  }

  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }

  // Creates a guest through the API and returns the "data" object of the answer. Keys in extra are
  // merged last, so they add to the body and would replace name or phone if given there.
  json NewGuest(const std::string& name, const std::string& phone, json extra = json::object()) {
    json body = {{"name", name}, {"phone", phone}};
    body.update(extra);
    auto r = Admin().Post("/api/v1/guests", body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"];
  }
  // Returns the plain token, which can only be taken from this answer: the table keeps its hash,
  // so it cannot be read back later.
  std::string NewToken(const std::string& guest) {
    auto r = Admin().Post("/api/v1/guests/" + guest + "/nic-upload-token", json::object());
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["token"];
  }
  // Collects the file names in the photo folder that start with the guest's id. Ids have a fixed
  // length, so one can't be a prefix of another and pick up a different guest's files.
  std::set<std::string> StoredPhotos(const std::string& guest) {
    std::set<std::string> out;
    std::error_code ec;
    // If the folder does not exist yet, the error_code overload yields an empty range instead of
    // throwing, so "nothing stored" comes out as an empty set.
    for (const auto& e : fs::directory_iterator(*uploads_ / "nic-photos", ec)) {
      std::string name = e.path().filename().string();
      if (name.starts_with(guest)) out.insert(name);
    }
    return out;
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  static inline fs::path* uploads_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

TEST_F(Guests, CreateFindUpdateAndDeleteFollowTheRulesAndTexts) {
  // Each padded value must come back trimmed. The email is also lower-cased, while the nic keeps
  // its capital V.
  auto g = NewGuest("  Kamal Silva ", " 0771112223 ",
                    {{"email", " Kamal@Example.COM "}, {"nic", " 901234567V "},
                     {"nationality", "Sri Lankan"}});
  std::string id = g["id"];
  EXPECT_EQ(g["name"], "Kamal Silva");
  EXPECT_EQ(g["phone"], "0771112223");
  EXPECT_EQ(g["email"], "kamal@example.com");
  EXPECT_EQ(g["nic"], "901234567V");
  EXPECT_EQ(g["nic_photo_url"], "");

  // The padded phone was stored trimmed, so the bare number collides with it.
  ExpectError(Admin().Post("/api/v1/guests", {{"name", "Other"}, {"phone", "0771112223"}}), 409,
              "guest with given phone already exists");
  struct Case {
    json body;
    std::string text;
  };
  // A blank name is present and passes the 'required' tag, then fails after trimming with the
  // plain text; a missing key fails the tag itself. The lengths 151 and 121 each sit one above the
  // limit. The phones are unused elsewhere, so none of these can turn into a 409.
  const std::vector<Case> refused = {
      {{{"name", "  "}, {"phone", "0770000001"}}, "invalid input: name and phone are required"},
      {{{"name", "N"}, {"phone", " \t"}}, "invalid input: name and phone are required"},
      {{{"phone", "0770000002"}},
       "Key: 'CreateGuestRequest.Name' Error:Field validation for 'Name' failed on the "
       "'required' tag"},
      {{{"name", std::string(151, 'n')}, {"phone", "0770000003"}},
       "Key: 'CreateGuestRequest.Name' Error:Field validation for 'Name' failed on the 'max' "
       "tag"},
      {{{"name", "N"}, {"phone", "0770000004"}, {"email", std::string(121, 'e')}},
       "invalid input: email must be at most 120 characters"},
  };
  for (const auto& c : refused) ExpectError(Admin().Post("/api/v1/guests", c.body), 400, c.text);

  EXPECT_EQ(Admin().Get("/api/v1/guests/by-phone?phone=%200771112223%20").Json()["data"]["id"], id);
  ExpectError(Admin().Get("/api/v1/guests/by-phone"), 400, "phone query param is required");
  ExpectError(Admin().Get("/api/v1/guests/by-phone?phone=0709999999"), 404, "guest not found");
  ExpectError(Admin().Get("/api/v1/guests/not-a-uuid"), 400, "invalid input: invalid uuid");
  ExpectError(Admin().Get(std::string("/api/v1/guests/") + kMissing), 404, "guest not found");

  // Empty members are left alone, so nothing can be cleared and an all-empty PATCH is refused.
  ExpectError(Admin().Patch("/api/v1/guests/" + id, {{"name", ""}, {"notes", "  "}}), 400,
              "invalid input: no fields to update");
  // An empty nationality next to real changes is skipped, not stored, so the old value must
  // survive this PATCH.
  auto patched = Admin().Patch("/api/v1/guests/" + id, {{"notes", " late arrival "},
                                                       {"email", "K@EXAMPLE.com"},
                                                       {"nationality", ""}});
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.Json()["data"]["notes"], "late arrival");
  EXPECT_EQ(patched.Json()["data"]["email"], "k@example.com");
  EXPECT_EQ(patched.Json()["data"]["nationality"], "Sri Lankan");
  NewGuest("Taken Phone", "0771112299");
  ExpectError(Admin().Patch("/api/v1/guests/" + id, {{"phone", "0771112299"}}), 409,
              "guest with given phone already exists");
  ExpectError(Admin().Patch(std::string("/api/v1/guests/") + kMissing, {{"notes", "x"}}), 404,
              "guest not found");

  // A guest with a reservation stays; one without goes for good, its links with it.
  ASSERT_TRUE(testing::CreateStandInReservationTables(DB()));
  auto booked = NewGuest("Booked Guest", "0771112224");
  // The reservation is written straight to the table, and created_by borrows the lowest user id so
  // that the row points to an existing user.
  ASSERT_TRUE(DB().Exec(
      "INSERT INTO reservations (guest_id, booking_type, check_in, check_out, created_by) "
      "VALUES ($1, 'RO', NOW(), NOW() + INTERVAL '1 day', (SELECT MIN(id) FROM users))",
      {booked["id"].get<std::string>()}));
  ExpectError(Admin().Delete("/api/v1/guests/" + booked["id"].get<std::string>()), 409,
              "cannot delete a guest with existing reservations");
  // Gives the guest a link before the delete; without one, the zero count of tokens at the end
  // would prove nothing.
  NewToken(id);
  auto deleted = Admin().Delete("/api/v1/guests/" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.Json()["data"], json({{"deleted", true}}));
  ExpectError(Admin().Delete("/api/v1/guests/" + id), 404, "guest not found");
  EXPECT_EQ(DB().QueryRow("SELECT COUNT(*) FROM nic_upload_tokens WHERE guest_id = $1", {id})
                ->Int64(0),
            0);
}

TEST_F(Guests, ReadersMayLookButOnlyManagersWrite) {
  // This permission is enough to read a guest but neither to create one nor to issue an upload
  // link.
  auto viewer = Admin().NewStaff("guest.viewer@example.com", {"pos:orders:manage"});
  auto g = NewGuest("Visible Guest", "0772223334");
  EXPECT_EQ(viewer.Get("/api/v1/guests/" + g["id"].get<std::string>()).status, 200);
  EXPECT_EQ(viewer.Post("/api/v1/guests", {{"name", "X"}, {"phone", "0772223335"}}).status, 403);
  EXPECT_EQ(viewer.Post("/api/v1/guests/" + g["id"].get<std::string>() + "/nic-upload-token",
                        json::object())
                .status,
            403);
}

TEST_F(Guests, SearchMatchesItsTextLiterallyAndPagesByName) {
  // The names come in near pairs, so a search that treats % or _ as a wildcard would return too
  // much. The first element spells out std::pair because the type can't be deduced from the bare
  // braces that follow.
  for (auto [name, phone] : {std::pair{"Lit 100% Pure", "0773000001"}, {"Lit 1000 Pure", "0773000002"},
                             {"Lit a_b", "0773000003"}, {"Lit axb", "0773000004"},
                             {"Lit O'Brien", "0773000005"}, {"Lit Back\\slash", "0773000006"}}) {
    NewGuest(name, phone);
  }
  // Returns the names in the order the server sent them, so the same helper checks both matching
  // and paging.
  auto names = [&](const std::string& query) {
    auto r = Admin().Get("/api/v1/guests?" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    json body = r.Json();
    std::vector<std::string> out;
    for (const auto& g : body["data"]["guests"]) out.push_back(g["name"]);
    return out;
  };
  using V = std::vector<std::string>;
  // %25 decodes to a single percent sign. As a wildcard it would match every guest; taken
  // literally it finds the one name containing it.
  EXPECT_EQ(names("search=%25"), V{"Lit 100% Pure"});
  // As a wildcard the underscore would also match "Lit axb".
  EXPECT_EQ(names("search=Lit%20a_"), V{"Lit a_b"});
  // The lower-case query finds "O'Brien", so matching ignores case, and the quote must not break
  // the query.
  EXPECT_EQ(names("search=o%27brien"), V{"Lit O'Brien"});
  EXPECT_EQ(names("search=k%5Cs"), V{"Lit Back\\slash"});
  // The nine digits are the shared start of all six phones, so a partial phone matches too.
  EXPECT_EQ(names("search=%20077300000%20").size(), 6u);  // phone, trimmed

  // Pages are consecutive slices of the whole list by name; a limit below 1 means 50.
  auto all = Admin().Get("/api/v1/guests?search=Lit&limit=0&offset=-3").Json()["data"];
  // count is the size of the returned page and total the number of matches. They agree here
  // because a negative offset starts at the first row and all six fit within the limit.
  EXPECT_EQ(all["count"], 6);
  EXPECT_EQ(all["total"], 6);
  V everyone = names("search=Lit");
  // Must stop the test on failure, since the code below indexes element 4 and builds iterators up
  // to 4.
  ASSERT_EQ(everyone.size(), 6u);
  EXPECT_TRUE(std::is_sorted(everyone.begin(), everyone.begin() + 2));
  // Six matches less an offset of 4 leave two rows, fewer than the limit of 4, while total stays
  // 6.
  auto page = Admin().Get("/api/v1/guests?search=Lit&limit=4&offset=4").Json()["data"];
  EXPECT_EQ(page["count"], 2);
  EXPECT_EQ(page["total"], 6);
  EXPECT_EQ(page["guests"][0]["name"], everyone[4]);
  EXPECT_EQ(names("search=Lit&limit=2&offset=2"), V(everyone.begin() + 2, everyone.begin() + 4));
}

TEST_F(Guests, UploadLinkTakesFrontThenBackAndIsThenSpent) {
  auto g = NewGuest("Photo Guest", "0774000001");
  std::string id = g["id"];
  auto issued = Admin().Post("/api/v1/guests/" + id + "/nic-upload-token", json::object());
  ASSERT_EQ(issued.status, 201) << issued.body;
  auto t = issued.Json()["data"];
  std::string token = t["token"];
  EXPECT_EQ(token.size(), 64u);
  // The host in this URL is not used for the requests below; they send the path to the test
  // server's own address.
  EXPECT_EQ(t["upload_url"], "http://localhost:8080/public/upload/" + token);
  // Only the token's hash is kept.
  auto stored = DB().QueryRow("SELECT token FROM nic_upload_tokens WHERE guest_id = $1", {id});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Text(0), Sha256Hex(token));

  // A plain client without a login: the token in the path is all that the upload needs.
  HttpClient phone(Url());
  std::string link = "/public/upload/" + token;
  auto page = phone.Get(link);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("Upload NIC Photos"), std::string::npos);

  // The guest has no front photo yet, so the back is refused and must leave no file behind.
  ExpectError(postForm(phone, link, photoForm("back", kJpeg)), 400,
              "please upload the front photo first");
  EXPECT_TRUE(StoredPhotos(id).empty());

  // The front photo does not spend the link; the answer names the back as the next step.
  auto front = postForm(phone, link, photoForm("front", kPng, "image/png"));
  ASSERT_EQ(front.status, 200) << front.body;
  EXPECT_EQ(front.Json()["data"],
            json({{"step", "back"}, {"message", "Front photo saved. Now upload the back of the NIC."}}));
  // The declared type carries a parameter, which must not stop it from counting as JPEG.
  auto back = postForm(phone, link, photoForm("back", kJpeg, "image/jpeg; charset=binary"));
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.Json()["data"],
            json({{"step", "done"}, {"message", "Both NIC photos uploaded successfully!"}}));

  // The back photo spent the link, so both the page and a further upload now answer 410.
  auto expired = phone.Get(link);
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 410);
  EXPECT_NE(expired->body.find("Link expired or already used"), std::string::npos);
  ExpectError(postForm(phone, link, photoForm("front", kPng, "image/png")), 410,
              "link expired or already used");

  auto guest = Admin().Get("/api/v1/guests/" + id).Json()["data"];
  std::string front_url = guest["nic_photo_url"];
  std::string back_url = guest["nic_photo_back_url"];
  EXPECT_TRUE(front_url.starts_with("/uploads/nic-photos/" + id + "_front_")) << front_url;
  // The ending follows the kind of image: PNG bytes sent as card.jpg are stored as .png.
  EXPECT_TRUE(front_url.ends_with(".png")) << front_url;
  EXPECT_TRUE(back_url.starts_with("/uploads/nic-photos/" + id + "_back_")) << back_url;
  EXPECT_TRUE(back_url.ends_with(".jpg")) << back_url;
  auto urls = Admin().Get("/api/v1/guests/" + id + "/nic-photo-urls").Json()["data"];
  EXPECT_EQ(urls, json({{"back_url", back_url}, {"front_url", front_url}}));
  // The stored keys stay keys; only answers resolve them.
  EXPECT_EQ(DB().QueryRow("SELECT nic_photo_url FROM guests WHERE id = $1", {id})->Text(0),
            front_url.substr(std::string("/uploads/").size()));

  // The photo is fetched without a login and must match the uploaded bytes exactly.
  auto served = phone.Get(front_url);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, kPng);
  EXPECT_EQ(served->Header("X-Content-Type-Options"), "nosniff");

  // A second link for a guest who has a front photo may send the back directly.
  std::string again = "/public/upload/" + NewToken(id);
  EXPECT_EQ(postForm(phone, again, photoForm("back", kJpeg)).status, 200);
}

TEST_F(Guests, RefusedUploadsStoreNothingAndKeepTheLink) {
  auto g = NewGuest("Refused Guest", "0774000002");
  std::string id = g["id"];
  // All the refusals below share this one link, so the accepted upload after them shows that none
  // of them spent it.
  std::string link = "/public/upload/" + NewToken(id);
  HttpClient phone(Url());
  struct Case {
    std::string what;
    std::vector<Part> form;
    long status;
    std::string text;
  };
  // Declared type and content must both be allowed and must agree: text declared as PNG and PNG
  // bytes declared as JPEG are each refused. The 6 MB case has a valid JPEG start, so only its
  // size can be the reason.
  const std::vector<Case> cases = {
      {"upper-case side", photoForm("FRONT", kJpeg), 400, "side must be 'front' or 'back'"},
      {"no side", {{"photo", kJpeg, "a.jpg", "image/jpeg"}}, 400,
       "side must be 'front' or 'back'"},
      {"gif", photoForm("front", "GIF89a....", "image/gif"), 400,
       "only JPEG and PNG files are allowed"},
      {"png declared, text inside", photoForm("front", "<script>alert(1)</script>", "image/png"),
       400, "only JPEG and PNG files are allowed"},
      {"jpeg declared, png inside", photoForm("front", kPng, "image/jpeg"), 400,
       "only JPEG and PNG files are allowed"},
      {"6 MB", photoForm("front", kJpeg + std::string(6 * 1024 * 1024, 'x')), 400,
       "photo file is required (max 5 MB)"},
      {"no file", {{"side", "front", "", ""}}, 400, "photo file is required (max 5 MB)"},
  };
  for (const auto& c : cases) {
    // Adds the case name to failure messages, since several cases expect the same text.
    SCOPED_TRACE(c.what);
    ExpectError(postForm(phone, link, c.form), c.status, c.text);
  }
  // A form that is not multipart can't carry a file, so it gets the missing-photo answer even
  // though its side is valid.
  auto plain = phone.Request("POST", link, "side=front",
                             {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_TRUE(plain);
  ExpectError(*plain, 400, "photo file is required (max 5 MB)");
  EXPECT_TRUE(StoredPhotos(id).empty());
  EXPECT_EQ(postForm(phone, link, photoForm("front", kJpeg)).status, 200);

  // Has the length of a real token but was never issued; the answer is the same as for a spent
  // link, not a 404.
  ExpectError(postForm(phone, "/public/upload/" + std::string(64, 'a'), photoForm("front", kJpeg)),
              410, "link expired or already used");
  // An expired link is dead on the page and on upload.
  std::string late = NewToken(id);
  // Moves the expiry into the past instead of waiting. The row has to be found by the hash, as the
  // plain token is not stored.
  ASSERT_TRUE(DB().Exec(
      "UPDATE nic_upload_tokens SET expires_at = NOW() - INTERVAL '1 second' WHERE token = $1",
      {Sha256Hex(late)}));
  auto page = phone.Get("/public/upload/" + late);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 410);
  // The guest already has a front photo from the accepted upload above, so a back photo would be
  // in order and only the expiry can refuse it.
  ExpectError(postForm(phone, "/public/upload/" + late, photoForm("back", kJpeg)), 410,
              "link expired or already used");
}

// Sends two back photos through one link at the same moment; exactly one may win. Whether the
// requests really overlap depends on timing, so the race is run three times, each with a new guest
// and link.
TEST_F(Guests, TwoBackPhotosAtOnceSpendTheLinkOnce) {
  for (int round = 0; round < 3; ++round) {
    auto g = NewGuest("Race Guest " + std::to_string(round), "077500000" + std::to_string(round));
    std::string id = g["id"];
    std::string link = "/public/upload/" + NewToken(id);
    HttpClient phone(Url());
    // The front must be in place first, or both back photos would be refused with 400 and there
    // would be no race.
    ASSERT_EQ(postForm(phone, link, photoForm("front", kJpeg)).status, 200);

    auto results = testing::ParallelRequests(
        2, [&](int, HttpClient& client) -> Result<HttpResponse> {
          return postForm(client, link, photoForm("back", kJpeg));
        },
        Url());
    std::multiset<long> statuses;
    for (const auto& r : results) {
      ASSERT_TRUE(r);
      statuses.insert(r->status);
    }
    // Either request may win, so the statuses are compared without regard to order.
    EXPECT_EQ(statuses, (std::multiset<long>{200, 410}));
    EXPECT_EQ(DB().QueryRow("SELECT COUNT(*) FROM nic_upload_tokens WHERE guest_id = $1 AND "
                            "used_at IS NOT NULL",
                            {id})
                  ->Int64(0),
              1);
    // The loser's object is gone: one front and one back remain, the ones the guest holds.
    auto held = DB().QueryRow(
        "SELECT nic_photo_url, nic_photo_back_url FROM guests WHERE id = $1", {id});
    ASSERT_TRUE(held);
    // Comparing whole sets catches both a leftover file from the losing request and a missing file
    // that the guest still points to.
    EXPECT_EQ(StoredPhotos(id),
              (std::set<std::string>{fs::path(held->Text(0)).filename().string(),
                                     fs::path(held->Text(1)).filename().string()}));
  }
}

// A guest's phone on the hotel network is no paired device: the link alone opens the upload
// page, while everything else behind the device gate stays closed to it.
TEST_F(Guests, UploadLinkPassesTheDeviceGateAndNothingElseDoes) {
  // Demands a paired device for every request and admits none, so whatever still gets through must
  // bypass the gate.
  struct EveryoneGated final : http::DeviceGate {
    bool Required(const http::Request&) const override { return true; }
    bool Admit(const http::Request&, const std::string&) const override { return false; }
  };
  TestServer::Config config;
  config.configure = [](app::Options& o) {
    o.UploadsDir = uploads_->string();
    o.DeviceGate = std::make_shared<EveryoneGated>();
  };
  // A second server with the gate on, stopped when the test ends. The admin calls below still go
  // to the ungated suite server; the guest and link they create work here because both servers use
  // the same database.
  auto lan = TestServer::Start(config);
  auto g = NewGuest("Gated Guest", "0776000001");
  std::string id = g["id"];
  std::string link = "/public/upload/" + NewToken(id);

  HttpClient phone(lan->BaseUrl());
  auto page = phone.Get(link);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(postForm(phone, link, photoForm("front", kJpeg)).status, 200);

  // The column holds the storage key without the /uploads/ prefix, which is added below to form
  // the path.
  std::string front = DB().QueryRow("SELECT nic_photo_url FROM guests WHERE id = $1", {id})->Text(0);
  // A valid admin token goes along, so the 403 comes from the device gate and not from a missing
  // login.
  const testing::HttpHeaders bearer = {{"Authorization", "Bearer " + Admin().token()}};
  for (const std::string& path : {std::string("/api/v1/guests"), "/uploads/" + front}) {
    auto r = phone.Get(path, bearer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
  }
}

}  // namespace
}  // namespace dorvex
