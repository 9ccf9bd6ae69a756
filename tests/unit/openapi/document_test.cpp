/*
 * Checks that the OpenAPI document is derived from the router's own route table. The fixture
 * registers a few routes with different guards, builds the document once per test, and the tests
 * read paths, security, statuses and envelopes out of the resulting JSON. No request is ever
 * dispatched, so handlers are empty and the token verifier only has to exist. A last test builds
 * its own router to see how two schemas with the same name are kept apart.
 */
#include "core/openapi/document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/http/auth.hpp"
#include "core/http/router.hpp"

namespace dorvex::openapi {
namespace {

// Refuses every token; the guards need a verifier to be constructed, but these tests never call
// it.
struct NoTokens : http::TokenVerifier {
  Result<http::AuthUser> VerifyAccessToken(std::string_view) const override {
    return Fail(ErrorKind::kUnauthorized, "no");
  }
};

// Collects the status codes as a set, so that comparisons show an extra code as well as a missing
// one, whatever their order in the document.
std::set<std::string> statuses(const Json& op) {
  std::set<std::string> out;
  for (auto it = op["responses"].begin(); it != op["responses"].end(); ++it) out.insert(it.key());
  return out;
}

// The verifier is declared before the router because members are destroyed in reverse order: it
// outlives the routes whose guards were built from it.
class Document : public ::testing::Test {
 protected:
  void SetUp() override {
    auto noop = [](http::Context&) {};
    auto api = router_.Group("/api/v1");
    // Registered on the outer group, ahead of the authenticated one, so it carries no guard.
    api.POST("/auth/login", noop, Doc("Sign in").Returns(200));
    auto authed = api.Group("", {http::AuthRequired(tokens_)});
    // Nested groups add up: this route has both the sign-in guard of its parent and the permission
    // guard given here.
    authed.Group("", {http::PermissionRequired("rooms:manage")})
        .DELETE("/rooms/:id", noop, Doc("Delete").Path("id", UuidText()).Empty().Errors({404}));
    authed.Group("", {http::PermissionRequiredAny({"billing:view", "billing:manage"})})
        .GET("/billing/bills", noop, Doc("List").Returns(200, ListAnswer("bills", Any())));
    authed.GET("/settings", noop);  // registered without documentation
    // Registered at the root, outside /api/v1, to show that such a route is left out.
    router_.Root().GET("/uploads/*filepath", noop);
    doc_ = BuildDocument(router_.Routes());
  }
  NoTokens tokens_;
  http::Router router_;
  Json doc_;
};

TEST_F(Document, PathsAreTheRouteTableInOpenApiForm) {
  EXPECT_EQ(PathOf("/api/v1/users/:id/roles/:roleId"), "/api/v1/users/{id}/roles/{roleId}");
  EXPECT_EQ(doc_["openapi"], "3.1.0");
  std::set<std::string> paths;
  for (auto it = doc_["paths"].begin(); it != doc_["paths"].end(); ++it) paths.insert(it.key());
  // Files under /uploads are not part of the API.
  EXPECT_EQ(paths, (std::set<std::string>{"/api/v1/auth/login", "/api/v1/rooms/{id}",
                                          "/api/v1/billing/bills", "/api/v1/settings"}));
  // A route without documentation is still listed, but flagged, so that it cannot go unnoticed.
  EXPECT_TRUE(doc_["paths"]["/api/v1/settings"]["get"]["x-undocumented"].get<bool>());
  EXPECT_FALSE(doc_["paths"]["/api/v1/auth/login"]["post"].contains("x-undocumented"));
}

TEST_F(Document, GuardsBecomeSecurityAndTheirStatuses) {
  const Json& open = doc_["paths"]["/api/v1/auth/login"]["post"];
  // The empty list is written out: in OpenAPI it says that the operation needs no credentials.
  EXPECT_EQ(open["security"], Json::array());
  // Only 200 was declared; 429, 500 and 503 are added by the builder.
  EXPECT_EQ(statuses(open), (std::set<std::string>{"200", "429", "500", "503"}));

  const Json& del = doc_["paths"]["/api/v1/rooms/{id}"]["delete"];
  EXPECT_EQ(del["security"], Json::parse(R"([{"bearerAuth":["rooms:manage"]}])"));
  // A single required permission appears under allOf, a choice between several under anyOf.
  EXPECT_EQ(del["x-permissions"]["allOf"], Json({"rooms:manage"}));
  // 400 for an id that does not parse, 401/403 from the guards, 404 from the handler.
  EXPECT_EQ(statuses(del),
            (std::set<std::string>{"204", "400", "401", "403", "404", "429", "500", "503"}));
  // An answer declared with Empty() is a 204, which must not describe a body.
  EXPECT_FALSE(del["responses"]["204"].contains("content"));
  EXPECT_EQ(del["parameters"][0]["schema"]["format"], "uuid");

  // Any of several codes: one alternative per code.
  const Json& list = doc_["paths"]["/api/v1/billing/bills"]["get"];
  EXPECT_EQ(list["security"],
            Json::parse(R"([{"bearerAuth":["billing:view"]},{"bearerAuth":["billing:manage"]}])"));
  EXPECT_EQ(list["x-permissions"]["anyOf"], Json({"billing:view", "billing:manage"}));

  const Json& bare = doc_["paths"]["/api/v1/settings"]["get"];
  // Signed in but with no particular permission: the scheme is named with an empty list of codes.
  EXPECT_EQ(bare["security"], Json::parse(R"([{"bearerAuth":[]}])"));
  // There is a 401 from the sign-in guard but no 403, as no permission guard can refuse here.
  EXPECT_EQ(statuses(bare), (std::set<std::string>{"200", "401", "429", "500", "503"}));
}

TEST_F(Document, AnswersAreEnveloped) {
  const Json& ok = doc_["paths"]["/api/v1/billing/bills"]["get"]["responses"]["200"]["content"]
                       ["application/json"]["schema"];
  EXPECT_EQ(ok["properties"]["success"], Json({{"const", true}}));
  // The list helper puts a count beside the named list and makes both required.
  EXPECT_EQ(ok["properties"]["data"]["required"], Json({"bills", "count"}));
  const Json& err = doc_["paths"]["/api/v1/billing/bills"]["get"]["responses"]["403"];
  // Errors refer to one shared envelope instead of repeating it in each operation.
  EXPECT_EQ(err["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/ErrorEnvelope");
  EXPECT_EQ(doc_["components"]["schemas"]["ErrorEnvelope"]["properties"]["success"],
            Json({{"const", false}}));
}

// Two areas may name different records alike; both stay, each route pointing at its own.
TEST(DocumentComponents, SameNameDifferentSchemaIsKeptApart) {
  http::Router r;
  auto noop = [](http::Context&) {};
  auto api = r.Group("/api/v1");
  // The first schema registered keeps the plain name. The later one differs, so it is prefixed
  // with the area from its path: inventory gives InventoryCreateCategoryRequest.
  api.POST("/cashbook/categories", noop,
           Doc("a").BodySchema(Ref("CreateCategoryRequest", Object({{"code", String()}}))));
  api.POST("/inventory/categories", noop,
           Doc("b").BodySchema(Ref("CreateCategoryRequest", Object({{"sort", Integer()}}))));
  Json doc = BuildDocument(r.Routes());
  auto ref = [&](const char* path) {
    return doc["paths"][path]["post"]["requestBody"]["content"]["application/json"]["schema"]
              ["$ref"]
                  .get<std::string>();
  };
  EXPECT_EQ(ref("/api/v1/cashbook/categories"), "#/components/schemas/CreateCategoryRequest");
  EXPECT_EQ(ref("/api/v1/inventory/categories"),
            "#/components/schemas/InventoryCreateCategoryRequest");
  // Following the renamed component checks that it holds its own field, not that of the first
  // schema.
  EXPECT_TRUE(doc["components"]["schemas"]["InventoryCreateCategoryRequest"]["properties"].contains(
      "sort"));
}

}  // namespace
}  // namespace dorvex::openapi
