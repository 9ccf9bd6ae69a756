#include "core/json/binding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvex::json {
namespace {

struct TopupRequest {
  std::int64_t amount = 0;
  std::optional<std::string> note;
};
const auto kTopup = Record<TopupRequest>("TopupRequest")
                        .Field("amount", "Amount", &TopupRequest::amount, "required,gt=0")
                        .Field("note", "Note", &TopupRequest::note, "omitempty,max=5");

struct Admin {
  std::string name;
  std::string email;
};
const auto kAdmin = Record<Admin>("Admin")
                        .Field("name", "Name", &Admin::name, "required,min=2")
                        .Field("email", "Email", &Admin::email, "required,email");

struct Item {
  Uuid id;
  Decimal qty;
};
const auto kItem = Record<Item>("Item")
                       .Field("id", "ID", &Item::id, "required")
                       .Field("qty", "Qty", &Item::qty, "required,gt=0");

struct Request {
  std::string method;
  Admin admin;
  std::optional<Admin> backup;
  std::vector<Item> items;
  std::vector<std::uint64_t> role_ids;
  std::optional<Decimal> discount;
  bool confirm = false;
  nlohmann::json extra;
};
const auto kRequest =
    Record<Request>("Request")
        .Field("method", "Method", &Request::method, "required,oneof=CASH CARD BANK")
        .Field("admin", "Admin", &Request::admin, "required", kAdmin)
        .Field("backup", "Backup", &Request::backup, "omitempty", kAdmin)
        .Field("items", "Items", &Request::items, "required,min=1,dive", kItem)
        .Field("role_ids", "RoleIDs", &Request::role_ids, "omitempty,dive,gt=0")
        .Field("discount", "Discount", &Request::discount, "omitempty,gte=0,lte=100")
        .Field("confirm", "Confirm", &Request::confirm)
        .Field("extra", "Extra", &Request::extra);

constexpr const char* kGoodItem = R"({"id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","qty":1.5})";

std::string validRequest(std::string_view overrides = "") {
  std::string s = R"({"method":"CASH","admin":{"name":"Ann","email":"ann@hotel.lk"},"items":[)";
  s += kGoodItem;
  s += "]";
  if (!overrides.empty()) s += ",", s += overrides;
  return s + "}";
}

std::string line(const char* key, const char* field, const char* tag) {
  return std::string("Key: '") + key + "' Error:Field validation for '" + field +
         "' failed on the '" + tag + "' tag";
}

TEST(Binding, TopupAmountGt) {
  auto r = kTopup.Bind(R"({"amount":-5})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kInvalidInput);
  EXPECT_EQ(r.error().message, line("TopupRequest.Amount", "Amount", "gt"));

  // Zero is "missing" for a number, so the first rule is the one that fails.
  EXPECT_EQ(kTopup.Bind(R"({})").error().message,
            line("TopupRequest.Amount", "Amount", "required"));

  auto ok = kTopup.Bind(R"({"amount":500,"note":"hi","unknown":[1,{"x":2}]})");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->amount, 500);
  EXPECT_EQ(ok->note, "hi");
}

TEST(Binding, DecodeFailuresComeBeforeRules) {
  struct Case {
    const char* body;
    const char* mentions;  // a piece of the decoder's message
  } cases[] = {
      {"", "empty"},
      {"{", "parse error"},
      {R"({"amount":"5"})", "TopupRequest.amount"},  // string for a number
      {R"({"amount":1.5})", "TopupRequest.amount"},  // fraction for an integer
      {R"({"amount":5,"note":7})", "TopupRequest.note"},
      {R"({"amount":9223372036854775808})", "TopupRequest.amount"},
      {"[1,2]", "TopupRequest"},
  };
  for (const auto& c : cases) {
    auto r = kTopup.Bind(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind, ErrorKind::kInvalidInput);
    EXPECT_NE(r.error().message.find(c.mentions), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("Field validation"), std::string::npos) << c.body;
  }
  // A bad id inside a list element is a decode failure, named by its path.
  auto r = kRequest.Bind(validRequest(R"("items":[{"id":"nope","qty":1}])"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Request.items[0].id"), std::string::npos) << r.error().message;
}

// PostgreSQL cannot store U+0000 and libpq cuts text at it, so such text never reaches a record.
TEST(Binding, TextHoldingNulIsRefusedWherever) {
  struct Case {
    std::string body;
    const char* path;
  } cases[] = {
      {R"({"amount":5,"note":"ok\u0000hidden"})", "TopupRequest.note"},
      {validRequest(R"("method":"CASH\u0000")"), "Request.method"},
      {validRequest(R"("admin":{"name":"An\u0000n","email":"ann@hotel.lk"})"), "Request.admin.name"},
      {validRequest(R"("extra":{"k":["a","\u0000"]})"), "Request.extra"},
      {validRequest(R"("extra":{"k\u0000":1})"), "Request.extra"},
  };
  for (const auto& c : cases) {
    auto errorOf = [](const auto& r) { return r ? std::optional<Error>() : r.error(); };
    const std::optional<Error> e = c.body.starts_with(R"({"amount")")
                                       ? errorOf(kTopup.Bind(c.body))
                                       : errorOf(kRequest.Bind(c.body));
    ASSERT_TRUE(e) << c.body;
    EXPECT_EQ(e->kind, ErrorKind::kInvalidInput);
    EXPECT_EQ(e->message,
              std::string("json: field ") + c.path + ": text must not contain a NUL character");
  }
  // Other control characters are ordinary text.
  auto ok = kTopup.Bind(R"({"amount":5,"note":"a\u0001b"})");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->note, std::string("a\x01" "b"));
}

// The decoder's message is answered to the client: a broken token is quoted by its start only.
TEST(Binding, ParseErrorsQuoteShortTokens) {
  std::string huge(100'000, 'x');
  for (const std::string& body :
       {R"({"amount":5,"note":")" + huge + "\x01\"}", R"({"amount":5,"note":")" + huge,
        R"({"amount":123456789012.123456)" + std::string(100'000, '1') + "}"}) {
    auto r = kTopup.Bind(body);
    ASSERT_FALSE(r);
    EXPECT_LT(r.error().message.size(), 300u) << r.error().message.substr(0, 300);
    EXPECT_NE(r.error().message.find("..."), std::string::npos) << r.error().message;
  }
  // A short token is quoted whole.
  auto r = kTopup.Bind(R"({"amount":tru})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(":tru}'"), std::string::npos) << r.error().message;
}

TEST(Binding, ValidRequestDecodesEveryKind) {
  auto r = kRequest.Bind(validRequest(
      R"("role_ids":[1,2],"discount":0,"confirm":true,"extra":{"k":[1]},"admin":{"name":"Ann","email":"ann@hotel.lk","age":3})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->method, "CASH");
  EXPECT_EQ(r->admin.email, "ann@hotel.lk");
  EXPECT_FALSE(r->backup);
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].qty, Decimal("1.5"));
  EXPECT_EQ(r->items[0].id.ToString(), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  EXPECT_EQ(r->role_ids, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_TRUE(r->discount);  // present zero is kept apart from absent
  EXPECT_TRUE(r->discount->IsZero());
  EXPECT_TRUE(r->confirm);
  EXPECT_EQ(r->extra, nlohmann::json::parse(R"({"k":[1]})"));
}

TEST(Binding, FailureLinesNameThePath) {
  struct Case {
    std::string overrides;
    std::string want;
  } cases[] = {
      {R"("method":"CHEQUE")", line("Request.Method", "Method", "oneof")},
      {R"("admin":{"name":"A","email":"ann@hotel.lk"})", line("Request.Admin.Name", "Name", "min")},
      {R"("admin":{"name":"Ann","email":"not-an-address"})",
       line("Request.Admin.Email", "Email", "email")},
      {R"("backup":{"name":"Bo"})", line("Request.Backup.Email", "Email", "required")},
      {std::string(R"("items":[)") + kGoodItem +
           R"(,{"id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","qty":0}])",
       line("Request.Items[1].Qty", "Qty", "required")},
      {R"("items":[{"id":"00000000-0000-0000-0000-000000000000","qty":-1}])",
       line("Request.Items[0].ID", "ID", "required") + "\n" +
           line("Request.Items[0].Qty", "Qty", "gt")},
      {R"("items":[])", line("Request.Items", "Items", "min")},
      {R"("items":null)", line("Request.Items", "Items", "required")},
      {R"("role_ids":[3,0])", line("Request.RoleIDs[1]", "RoleIDs[1]", "gt")},
      {R"("discount":100.01)", line("Request.Discount", "Discount", "lte")},
      {R"("discount":-0.01)", line("Request.Discount", "Discount", "gte")},
  };
  for (const auto& c : cases) {
    auto r = kRequest.Bind(validRequest(c.overrides));
    ASSERT_FALSE(r) << c.overrides;
    EXPECT_EQ(r.error().message, c.want) << c.overrides;
  }
}

TEST(Binding, SeveralFailuresInMemberOrder) {
  // JSON key order differs from member order on purpose.
  auto r = kRequest.Bind(R"({"role_ids":[0],"items":[],"admin":{"email":"x"},"method":""})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, line("Request.Method", "Method", "required") + "\n" +
                                   line("Request.Admin.Name", "Name", "required") + "\n" +
                                   line("Request.Admin.Email", "Email", "email") + "\n" +
                                   line("Request.Items", "Items", "min") + "\n" +
                                   line("Request.RoleIDs[0]", "RoleIDs[0]", "gt"));
}

struct Patch {
  std::optional<std::string> name;
  std::optional<std::int64_t> floor;
  std::optional<std::vector<std::string>> tags;
  std::string code;
  std::string day;
};
const auto kPatch = Record<Patch>("UpdateRoomRequest")
                        .Field("name", "Name", &Patch::name, "required,max=3")
                        .Field("floor", "Floor", &Patch::floor, "required")
                        .Field("tags", "Tags", &Patch::tags, "max=2,dive,min=1")
                        .Field("code", "Code", &Patch::code, "max=4")
                        .Field("day", "Day", &Patch::day, "omitempty,datetime=2006-01-02");

TEST(Binding, OptionalsAndCharacterCounts) {
  // Absent optional fails only on required; present optional holding zero passes required.
  auto r = kPatch.Bind(R"({"floor":0})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, line("UpdateRoomRequest.Name", "Name", "required"));
  EXPECT_EQ(kPatch.Bind(R"({"name":null,"floor":0})").error().message,
            line("UpdateRoomRequest.Name", "Name", "required"));

  // Lengths count code points, not bytes: each Sinhala letter here is three bytes.
  EXPECT_TRUE(kPatch.Bind(R"({"name":"අආඇ","floor":1,"code":"ඈඉඊඋ"})"));
  EXPECT_EQ(kPatch.Bind(R"({"name":"අආඇඈ","floor":1})").error().message,
            line("UpdateRoomRequest.Name", "Name", "max"));
  EXPECT_EQ(kPatch.Bind(R"({"name":"abc","floor":1,"code":"abcde"})").error().message,
            line("UpdateRoomRequest.Code", "Code", "max"));

  EXPECT_EQ(kPatch.Bind(R"({"name":"a","floor":1,"tags":["x","y","z"]})").error().message,
            line("UpdateRoomRequest.Tags", "Tags", "max"));
  EXPECT_EQ(kPatch.Bind(R"({"name":"a","floor":1,"tags":["x",""]})").error().message,
            line("UpdateRoomRequest.Tags[1]", "Tags[1]", "min"));
  EXPECT_EQ(kPatch.Bind(R"({"name":"a","floor":1,"day":"2026-02-29"})").error().message,
            line("UpdateRoomRequest.Day", "Day", "datetime"));
  EXPECT_TRUE(kPatch.Bind(R"({"Name":"a","FLOOR":1,"day":"2028-02-29"})"));  // keys ignore case
}

TEST(Binding, MisdeclaredRulesFailAtStartup) {
  EXPECT_THROW(
      Record<TopupRequest>("T").Field("amount", "Amount", &TopupRequest::amount, "requird"),
      std::invalid_argument);
  EXPECT_THROW(Record<TopupRequest>("T").Field("amount", "Amount", &TopupRequest::amount, "email"),
               std::invalid_argument);
  EXPECT_THROW(Record<TopupRequest>("T").Field("amount", "Amount", &TopupRequest::amount, "dive"),
               std::invalid_argument);
  EXPECT_THROW(Record<TopupRequest>("T").Field("amount", "Amount", &TopupRequest::amount, "gt"),
               std::invalid_argument);
  EXPECT_THROW(Record<Request>("R").Field("items", "Items", &Request::items, "required", kItem),
               std::invalid_argument);
}

}  // namespace
}  // namespace dorvex::json
