/*
 * Starts one server over seeded data, fetches its OpenAPI document once and compares the two from
 * both sides. The registered routes must match the documented operations, and real answers must
 * match the documented statuses and JSON schemas. Suite setup fills the shared server, route list,
 * served response and parsed document. The tests then turn the document into operations, build a
 * concrete URL for each, send it and pass the answer to a small recursive schema checker that
 * collects mismatches. The server is shared, so rows one test creates can be seen by later ones.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/seed.hpp"
#include "core/db/database.hpp"
#include "core/openapi/document.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

using nlohmann::json;
using testing::ApiSession;
using testing::HttpClient;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

// Where `v` breaks `schema`: types, required members, constants and enums, through $ref, anyOf,
// properties and items. Formats and bounds are left to the outside contract tests.
void conform(const json& v, const json& schema, const json& doc, const std::string& at,
             std::vector<std::string>& errors) {
  // A reference replaces the whole schema, so keywords written beside $ref are not read. The named
  // schema must exist, which the well-formedness test checks for the document's references.
  if (schema.contains("$ref")) {
    // The prefix is 21 characters long, so "#/components/schemas/Room" gives "Room".
    std::string name = schema["$ref"].get<std::string>().substr(21);  // "#/components/schemas/"
    return conform(v, doc["components"]["schemas"][name], doc, at, errors);
  }
  if (schema.contains("anyOf")) {
    // Each alternative collects into its own list, so the errors of a failed one are dropped as
    // soon as another matches. For a nullable object, null fails the object alternative and passes
    // the null one without leaving an error.
    for (const auto& alt : schema["anyOf"]) {
      std::vector<std::string> e;
      conform(v, alt, doc, at, e);
      if (e.empty()) return;
    }
    errors.push_back(at + ": matches no alternative: " + v.dump().substr(0, 80));
    return;
  }
  // A wrong constant or enum value does not stop the check, so one value can report several
  // mismatches.
  if (schema.contains("const") && v != schema["const"]) {
    errors.push_back(at + ": not " + schema["const"].dump());
  }
  if (schema.contains("enum") &&
      std::find(schema["enum"].begin(), schema["enum"].end(), v) == schema["enum"].end()) {
    errors.push_back(at + ": " + v.dump() + " not in " + schema["enum"].dump());
  }
  if (schema.contains("type")) {
    std::vector<std::string> types;
    // OpenAPI 3.1 lets type be one name or a list. Both become a list here, and ["string", "null"]
    // then accepts either kind.
    if (schema["type"].is_array()) {
      for (const auto& t : schema["type"]) types.push_back(t);
    } else {
      types.push_back(schema["type"]);
    }
    bool ok = false;
    // The test goes by how the JSON number was parsed: 5 satisfies both integer and number, while
    // 5.0 is a float and satisfies only number.
    for (const auto& t : types) {
      ok = ok || (t == "string" && v.is_string()) || (t == "boolean" && v.is_boolean()) ||
           (t == "integer" && (v.is_number_integer() || v.is_number_unsigned())) ||
           (t == "number" && v.is_number()) || (t == "array" && v.is_array()) ||
           (t == "object" && v.is_object()) || (t == "null" && v.is_null());
    }
    // Stopping here gives a value of the wrong type one error and no follow-ups about its members.
    if (!ok) {
      errors.push_back(at + ": " + v.dump().substr(0, 80) + " is not " + schema["type"].dump());
      return;
    }
  }
  if (v.is_object()) {
    for (const auto& r : schema.value("required", json::array())) {
      if (!v.contains(r.get<std::string>())) errors.push_back(at + ": missing " + r.dump());
    }
    // value() returns a temporary, so it is kept in a named object for both iterators to point
    // into. Only listed properties that are present get checked; an unlisted member is accepted,
    // and an absent one is an error only through required.
    const json props = schema.value("properties", json::object());
    for (auto it = props.begin(); it != props.end(); ++it) {
      if (v.contains(it.key())) conform(v[it.key()], it.value(), doc, at + "." + it.key(), errors);
    }
  }
  if (v.is_array() && schema.contains("items")) {
    for (size_t i = 0; i < v.size(); ++i) {
      // The location grows with the recursion, so a bad id in the first row of a list is reported
      // as something like body.data.items[0].id.
      conform(v[i], schema["items"], doc, at + "[" + std::to_string(i) + "]", errors);
    }
  }
}

// The set keeps one copy of each target however often it is used. A "$ref" key counts only when
// its value is a string, but the walk goes into the value either way.
void collectRefs(const json& j, std::set<std::string>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "$ref" && it->is_string()) out.insert(it->get<std::string>());
      collectRefs(*it, out);
    }
  } else if (j.is_array()) {
    for (const auto& e : j) collectRefs(e, out);
  }
}

class OpenApi : public ::testing::Test {
 protected:
  // The order matters: the database is seeded and the secret set before the server starts, and the
  // document is fetched last. A failed ASSERT leaves this function early, so the later pointers
  // stay null.
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    // Sample rooms, guests and stock, so lists have rows for their schemas to describe.
    auto db = db::Connect(TestDatabase::Shared().url());
    ASSERT_TRUE(db);
    ASSERT_TRUE(app::runSeed(**db));
    // The list must exist before the server starts, because the OnRoutes callback assigns through
    // this pointer. It takes a copy of the table.
    routes_ = new std::vector<http::RouteEntry>();
    // The assistant service's routes exist only with its secret.
    setenv("AI_SERVICE_SECRET", "openapi-test-secret", 1);
    TestServer::Config config;
    config.configure = [](app::Options& o) {
      // First-run setup and recovery exist only where requests can come from this computer.
      o.Local = [](const http::Request&) { return true; };
      o.OnRoutes = [](const std::vector<http::RouteEntry>& r) { *routes_ = r; };
    };
    server_ = TestServer::Start(config).release();
    // The variable belongs to the whole process, so it is removed once the server is up to keep it
    // from servers started later.
    unsetenv("AI_SERVICE_SECRET");
    HttpClient client(server_->BaseUrl());
    auto r = client.Get("/api/v1/openapi.json");
    ASSERT_TRUE(r);
    // The whole response is kept beside the parsed document because one test checks its status and
    // Content-Type.
    served_ = new HttpResponse(*r);
    doc_ = new json(json::parse(r->body));
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works when setup stopped halfway.
    delete server_;
    delete routes_;
    delete served_;
    delete doc_;
  }

  // The const reference matters: operator[] on a const json cannot insert a missing key, so no
  // test can alter the shared document. In return, a key must be present before it is read this
  // way.
  static const json& Doc() { return *doc_; }
  static std::string Url() { return server_->BaseUrl(); }

  // Every operation of the document: path, method, operation.
  struct Op {
    std::string path, method;
    json op;
  };
  static std::vector<Op> Ops() {
    std::vector<Op> out;
    for (auto p = Doc()["paths"].begin(); p != Doc()["paths"].end(); ++p) {
      // Each member of a path entry is taken as a method, so the document has to keep parameters
      // inside the operations and not beside them.
      for (auto m = p->begin(); m != p->end(); ++m) out.push_back({p.key(), m.key(), *m});
    }
    return out;
  }

  // The path with each parameter filled by a value of its type that names nothing stored, or
  // by the id a list answered for the path before it ("/rooms" for "/rooms/{id}") when known.
  static std::string Target(const Op& o, const std::map<std::string, std::string>& known = {}) {
    std::string path = o.path;
    for (const auto& p : o.op.value("parameters", json::array())) {
      if (p["in"] != "path") continue;
      std::string name = "{" + p["name"].get<std::string>() + "}";
      size_t at = path.find(name);
      // The key is the path up to the slash before the parameter. In "/api/v1/rooms/{id}" the
      // brace is at 14, so the first 13 characters, "/api/v1/rooms", are looked up. Earlier
      // parameters are already filled in by then, so a second one is looked up with the first
      // one's value in its prefix.
      if (auto k = known.find(path.substr(0, at == 0 ? 0 : at - 1)); k != known.end()) {
        path.replace(at, name.size(), k->second);
        continue;
      }
      const json& s = p["schema"];
      // The value is chosen by format and type alone. A schema that states neither gets the plain
      // word.
      std::string value = s.value("format", "") == "uuid" ? "00000000-0000-4000-8000-000000000000"
                          : s.value("type", "") == "integer" ? "999999"
                                                             : "no-such-thing";
      path.replace(at, name.size(), value);
    }
    return path;
  }

  // The document writes methods in lower case, while the route table and requests use upper case.
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  static std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // Checks an answer against the operation's documented statuses and, for JSON, its schema.
  static void ExpectDocumented(const Op& o, const HttpResponse& r, const std::string& who) {
    std::string where = who + " " + Upper(o.method) + " " + o.path;
    std::string status = std::to_string(r.status);
    // A failed ASSERT returns only from this helper, so the caller's loop goes on to the next
    // operation.
    ASSERT_TRUE(o.op["responses"].contains(status))
        << where << " answered undocumented " << status << ": " << r.body.substr(0, 200);
    const json& resp = o.op["responses"][status];
    // A response documented without content, as is usual for 204, must really have an empty body.
    if (!resp.contains("content")) {
      EXPECT_TRUE(r.body.empty()) << where;
      return;
    }
    if (!resp["content"].contains("application/json")) {
      // The whole header value is looked up as a media type key, so a parameter such as a charset
      // would have to be part of the documented key.
      EXPECT_TRUE(resp["content"].contains(r.Header("Content-Type").value_or("")))
          << where << " " << status << " answered " << r.Header("Content-Type").value_or("");
      return;
    }
    std::vector<std::string> errors;
    conform(r.Json(), resp["content"]["application/json"]["schema"], Doc(), "body", errors);
    // Mismatches are added as non-fatal failures, so one run shows all that were collected for
    // this answer.
    for (const auto& e : errors) ADD_FAILURE() << where << " " << status << ": " << e;
  }

  static TestServer* server_;
  static std::vector<http::RouteEntry>* routes_;
  static HttpResponse* served_;
  static json* doc_;
};

TestServer* OpenApi::server_ = nullptr;
std::vector<http::RouteEntry>* OpenApi::routes_ = nullptr;
HttpResponse* OpenApi::served_ = nullptr;
json* OpenApi::doc_ = nullptr;

TEST_F(OpenApi, ServedAsItIsAndWellFormed) {
  EXPECT_EQ(served_->status, 200);
  // A search is used instead of equality so that the header may carry more than the media type.
  EXPECT_NE(served_->Header("Content-Type").value_or("").find("openapi+json"), std::string::npos);
  EXPECT_EQ(Doc()["openapi"], "3.1.0");
  EXPECT_FALSE(Doc().contains("success")) << "the document must not be wrapped in the envelope";

  std::set<std::string> ids;
  for (const auto& o : Ops()) {
    // insert() reports false in its second member when the id is already in the set, which is how
    // a duplicate shows.
    EXPECT_TRUE(ids.insert(o.op["operationId"].get<std::string>()).second)
        << "duplicate operationId " << o.op["operationId"];
    EXPECT_TRUE(o.op.contains("security")) << o.path;
  }
  std::set<std::string> refs;
  collectRefs(Doc(), refs);
  for (const auto& ref : refs) {
    // This has to be an ASSERT, because substr(21) on the next line throws for a reference shorter
    // than the prefix.
    ASSERT_TRUE(ref.starts_with("#/components/schemas/")) << ref;
    EXPECT_TRUE(Doc()["components"]["schemas"].contains(ref.substr(21))) << "dangling " << ref;
  }
}

// The document and the route table list the same routes, each documented where it is
// registered and stating the guards it runs.
TEST_F(OpenApi, EveryRegisteredRouteIsDocumentedAndNothingElse) {
  std::set<std::pair<std::string, std::string>> registered, documented;
  // The pointers lead into *routes_, which must not change while this map is in use.
  std::map<std::pair<std::string, std::string>, const http::RouteEntry*> by_key;
  for (const auto& r : *routes_) {
    // Routes left out here are not expected in the document, and one that appeared there would
    // fail below as not being a route.
    if (!openapi::Documented(r.pattern)) continue;
    auto key = std::make_pair(openapi::PathOf(r.pattern), r.method);
    registered.insert(key);
    by_key[key] = &r;
    EXPECT_TRUE(r.doc.has_value()) << r.method << " " << r.pattern << " has no RouteDoc";
  }
  for (const auto& o : Ops()) documented.insert({o.path, Upper(o.method)});
  // The sets are compared in both directions, so a failure names the route and the side that lacks
  // it.
  for (const auto& k : registered) {
    EXPECT_TRUE(documented.contains(k))
        << "missing from the document: " << k.second << " " << k.first;
  }
  for (const auto& k : documented) {
    EXPECT_TRUE(registered.contains(k)) << "not a route: " << k.second << " " << k.first;
  }
  for (const auto& o : Ops()) {
    auto it = by_key.find({o.path, Upper(o.method)});
    // An operation without a route was already reported above and has no guards to compare.
    if (it == by_key.end()) continue;
    bool bearer = false;
    std::set<std::string> codes;
    // Codes from all the route's guards are merged. A guard with all_of {a} and any_of {b, c}
    // gives {a, b, c}, so this compares which codes are named, not how they combine.
    for (const auto& g : it->second->guards) {
      bearer = bearer || g.bearer;
      codes.insert(g.all_of.begin(), g.all_of.end());
      codes.insert(g.any_of.begin(), g.any_of.end());
    }
    std::set<std::string> stated;
    bool stated_bearer = false;
    // The entries of security are alternatives, so their scopes are merged in the same way before
    // the two sets are compared.
    for (const auto& alt : o.op["security"]) {
      if (!alt.contains("bearerAuth")) continue;
      stated_bearer = true;
      for (const auto& c : alt["bearerAuth"]) stated.insert(c);
    }
    EXPECT_EQ(stated_bearer, bearer) << o.path;
    EXPECT_EQ(stated, codes) << o.path;
    // A route that needs a token can answer 401, and one that needs permissions can also answer
    // 403, so both must be documented.
    if (bearer) EXPECT_TRUE(o.op["responses"].contains("401")) << o.path;
    if (!codes.empty()) EXPECT_TRUE(o.op["responses"].contains("403")) << o.path;
  }
  // The well-known public and guarded routes read as expected.
  const json& login = Doc()["paths"]["/api/v1/auth/login"]["post"];
  // In OpenAPI an empty security list means that the operation needs no credentials.
  EXPECT_EQ(login["security"], json::array());
  const json& rooms = Doc()["paths"]["/api/v1/rooms/{id}"]["delete"];
  EXPECT_EQ(rooms["x-permissions"]["allOf"], json({"rooms:manage"}));
}

// What a caller without a token gets is always a documented answer.
TEST_F(OpenApi, AnswersWithoutATokenAreDocumented) {
  HttpClient client(Url());
  for (const auto& o : Ops()) {
    // An empty JSON object is sent only where the operation documents a request body.
    std::string body = o.op.contains("requestBody") ? "{}" : "";
    auto r = client.Request(Upper(o.method), Target(o), body);
    ASSERT_TRUE(r) << o.path;
    ExpectDocumented(o, *r, "anonymous");
  }
}

// An administrator calling every route with an empty body, ids that name nothing and no query
// gets documented statuses, and JSON answers match their schemas. The sample data gives the
// lists rows to check.
TEST_F(OpenApi, AdministratorAnswersMatchTheDocument) {
  auto admin = ApiSession::Admin(Url());
  HttpClient client(Url());
  client.SetDefaultHeader("Authorization", "Bearer " + admin.token());
  for (const auto& o : Ops()) {
    std::string body = o.op.contains("requestBody") ? "{}" : "";
    auto r = client.Request(Upper(o.method), Target(o), body);
    ASSERT_TRUE(r) << o.path;
    // Any documented status passes, an error included, so this shows that the answer is described
    // and not that the operation succeeded.
    ExpectDocumented(o, *r, "admin");
  }
}

// Reads of stored rows (ids taken from the lists) answer what their schemas say.
TEST_F(OpenApi, ReadsOfStoredRowsMatchTheirSchemas) {
  auto admin = ApiSession::Admin(Url());
  HttpClient client(Url());
  client.SetDefaultHeader("Authorization", "Bearer " + admin.token());
  // A row of each kind the reads below describe.
  auto type =
      admin.Post("/api/v1/rooms/types", {{"name", "Doc"}, {"code", "DOC"}, {"base_rate", 1}});
  // Each creation is asserted, because a row that was not stored would only reduce what gets
  // checked further down.
  ASSERT_EQ(type.status, 201) << type.body;
  std::string type_id = type.Json()["data"]["id"];
  ASSERT_EQ(admin.Post("/api/v1/rooms", {{"room_number", "D1"}, {"room_type_id", type_id}}).status,
            201);
  ASSERT_EQ(admin.Post("/api/v1/guests", {{"name", "Doc Guest"}, {"phone", "0770000001"}}).status,
            201);
  ASSERT_EQ(admin.Post("/api/v1/billing/bills", {{"guest_name", "Doc Guest"}}).status, 201);
  ASSERT_EQ(admin
                .Post("/api/v1/inventory/locations",
                      {{"code", "DOC"}, {"name", "Doc store"}, {"type", "store"}})
                .status,
            201);
  std::map<std::string, std::string> known;
  for (const auto& o : Ops()) {
    // The first pass calls the reads without path parameters and remembers one id per path, in the
    // form Target() looks up.
    if (o.method != "get" || o.path.find('{') != std::string::npos) continue;
    auto r = client.Get(o.path);
    ASSERT_TRUE(r) << o.path;
    if (r->status != 200 || !r->Header("Content-Type").value_or("").starts_with("application/json"))
      continue;
    const json data = r->Json()["data"];
    if (!data.is_object()) continue;
    // Lists keep their rows under different member names, so any array in data whose first element
    // has an id will do. If several qualify, the last one in key order is kept.
    for (auto it = data.begin(); it != data.end(); ++it) {
      if (it->is_array() && !it->empty() && (*it)[0].is_object() && (*it)[0].contains("id")) {
        const json& id = (*it)[0]["id"];
        // A string id is taken as it is, because dump() would put quotes around it. A numeric 7
        // becomes "7".
        known[o.path] = id.is_string() ? id.get<std::string>() : id.dump();
      }
    }
  }
  int checked = 0;
  for (const auto& o : Ops()) {
    if (o.method != "get" || o.path.find('{') == std::string::npos) continue;
    std::string target = Target(o, known);
    // If the known ids change nothing, the target still holds only made-up values, which the
    // administrator test has already sent.
    if (target == Target(o)) continue;  // no stored row to name
    auto r = client.Get(target);
    ASSERT_TRUE(r) << target;
    ExpectDocumented(o, *r, "admin");
    checked += r->status == 200;
  }
  // Without this the test would pass with nothing checked if the lists stopped yielding ids or
  // none of the reads answered 200.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace dorvex
