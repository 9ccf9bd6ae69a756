/*
 * Drives the supplier-bill endpoints over HTTP against a running server, then reads the PostgreSQL
 * tables directly, so that answers are checked against what was stored. The server and database
 * handle are shared by the suite, while each test makes its own supplier, which keeps the rows of
 * different tests apart. Helpers build up a supplier, a bill and payments in that order. A bill
 * moves from OPEN through PARTIAL to PAID, or to VOIDED, and a payment also leaves a cashbook
 * entry that the tests look up by join.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/db/database.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace dorvex {
namespace {

using nlohmann::json;
using testing::ApiSession;
using testing::ExpectError;
using testing::HttpResponse;
using testing::TestDatabase;
using testing::TestServer;

// A well-formed UUID that no test stores, so it gets past the uuid check and reaches the not-found
// answers.
constexpr const char* kMissing = "00000000-0000-4000-8000-000000000000";
const std::string kBills = "/api/v1/inventory/supplier-bills";

// The pointers to server and database are static because gtest builds a new fixture object for
// each test; only admin_ is renewed with it.
class Payables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseBootstrapAdmin();
    // release() leaves ownership with the raw pointer, so TearDownTestSuite has to delete it.
    server_ = TestServer::Start().release();
    db_ = new std::shared_ptr<db::Database>(*db::Connect(TestDatabase::Shared().url()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete db_;
  }
  void SetUp() override { admin_ = std::make_unique<ApiSession>(ApiSession::Admin(Url())); }

  static std::string Url() { return server_->BaseUrl(); }
  db::Database& DB() { return **db_; }
  const ApiSession& Admin() { return *admin_; }

  // Uses EXPECT because gtest's ASSERT macros need a void function. On a failed create the test is
  // marked failed but still runs on to read the id.
  std::string NewSupplier(const std::string& name) {
    auto r = Admin().Post("/api/v1/inventory/suppliers", {{"name", name}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // Gives the first column of the row. SQL NULL and a failed query both come back as "<null>",
  // which no expectation here uses, so neither can pass as a match.
  std::string Text(const std::string& sql, const db::Params& params = {}) {
    auto row = DB().QueryRow(sql, params);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    return row && !row->IsNull(0) ? row->Text(0) : "<null>";
  }
  // `extra` is merged last, so it can add a key such as due_date or replace a default such as
  // bill_date. The raw response is returned so that refusals can be tested too.
  HttpResponse NewBill(const std::string& supplier, const json& total, const std::string& type,
                       json extra = json::object()) {
    json body = {{"supplier_id", supplier},
                 {"bill_date", "2026-03-01"},
                 {"total_amount", total},
                 {"payment_type", type}};
    body.update(extra);
    return Admin().Post(kBills, body);
  }
  // A CREDIT bill starts out unpaid and must have a due date, which makes it the starting point
  // for tests that pay, void or patch.
  std::string CreditBill(const std::string& supplier, const json& total) {
    auto r = NewBill(supplier, total, "credit", {{"due_date", "2026-03-31"}});
    EXPECT_EQ(r.status, 201) << r.body;
    return r.Json()["data"]["id"];
  }
  // The fixed payment date differs from the bill date in NewBill, so a cashbook row shows which of
  // the two it took.
  HttpResponse Pay(const std::string& bill, const json& amount, const std::string& method,
                   json extra = json::object()) {
    json body = {{"amount", amount}, {"payment_method", method}, {"payment_date", "2026-03-05"}};
    body.update(extra);
    return Admin().Post(kBills + "/" + bill + "/pay", body);
  }
  // The casts keep the column's two decimals, so sums compare exactly as text, without floating
  // point. One NULL column would turn the whole string NULL.
  std::string Figures(const std::string& bill) {
    return Text(
        "SELECT total_amount::text || ' ' || paid_amount::text || ' ' || balance::text || ' ' "
        "|| status FROM supplier_bills WHERE id = $1",
        {bill});
  }

  static inline TestServer* server_ = nullptr;
  static inline std::shared_ptr<db::Database>* db_ = nullptr;
  std::unique_ptr<ApiSession> admin_;
};

// Takes a bill of 1000 through 400 (600 left, PARTIAL) and 600 (0 left, PAID). The refused
// requests in between must change nothing, or the last 600 would no longer fit.
TEST_F(Payables, CreditBillPaidByChequeInPartThenInFull) {
  const std::string supplier = NewSupplier("Hardware House");
  // The padding and lower case check that text is trimmed and the type upper-cased.
  auto r = NewBill(supplier, 1000, " credit ",
                   {{"due_date", "2026-03-31"}, {"supplier_invoice", " INV-77 "}});
  ASSERT_EQ(r.status, 201) << r.body;
  auto bill = r.Json()["data"];
  EXPECT_EQ(bill["status"], "OPEN");
  EXPECT_EQ(bill["payment_type"], "CREDIT");
  EXPECT_EQ(bill["bill_number"].get<std::string>().substr(0, 3), "SB-");
  EXPECT_EQ(bill["bill_date"], "2026-03-01T00:00:00Z");
  EXPECT_EQ(bill["due_date"], "2026-03-31T00:00:00Z");
  EXPECT_EQ(bill["supplier"]["name"], "Hardware House");
  // For an unpaid bill the create answer leaves these keys out altogether instead of sending null.
  EXPECT_FALSE(bill.contains("payments"));
  EXPECT_FALSE(bill.contains("purchase_order"));
  const std::string id = bill["id"];
  EXPECT_EQ(Figures(id), "1000.00 0.00 1000.00 OPEN");

  auto part = Pay(id, 400, "cheque", {{"reference", " CHQ-1 "}});
  ASSERT_EQ(part.status, 201) << part.body;
  EXPECT_EQ(part.Json()["data"]["payment_method"], "CHEQUE");
  EXPECT_EQ(part.Json()["data"]["reference"], "CHQ-1");
  EXPECT_EQ(Figures(id), "1000.00 400.00 600.00 PARTIAL");
  // A cheque is booked on the BANK account, under the payment's date and with the trimmed
  // reference.
  EXPECT_EQ(Text("SELECT e.type || ' ' || e.account_type || ' ' || e.amount::text || ' ' || "
                 "e.description || ' ' || e.reference || ' ' || e.entry_date::text || ' ' || "
                 "e.is_auto FROM cashbook_entries e JOIN supplier_payments p ON "
                 "p.cashbook_entry_id = e.id WHERE p.bill_id = $1",
                 {id}),
            "EXPENSE BANK 400.00 AP Payment: Hardware House \u2014 INV-77 CHQ-1 2026-03-05 true");

  ExpectError(Pay(id, 601, "CASH"), 400,
              "invalid input: payment 601.00 exceeds outstanding balance 600.00");
  ExpectError(Admin().Post(kBills + "/" + id + "/void", json::object()), 400,
              "invalid input: cannot void a partially paid bill \u2014 reverse the payments first");
  auto rest = Pay(id, 600, "BANK_TRANSFER");
  ASSERT_EQ(rest.status, 201) << rest.body;
  EXPECT_EQ(Figures(id), "1000.00 1000.00 0.00 PAID");
  // 1 also exceeds the balance of 0, so this text shows that the paid state is checked before the
  // balance.
  ExpectError(Pay(id, 1, "CASH"), 400, "invalid input: bill is already fully paid");

  auto got = Admin().Get(kBills + "/" + id);
  ASSERT_EQ(got.status, 200) << got.body;
  auto payments = got.Json()["data"]["payments"];
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_TRUE(payments[0]["cashbook_entry_number"].get<std::string>().starts_with("CB-"));
  EXPECT_EQ(payments[1]["payment_date"], "2026-03-05T00:00:00Z");
}

// A CASH bill is settled as it is created: the server adds one payment of 250.50 itself, dated
// like the bill.
TEST_F(Payables, HandMadeCashBillIsPaidAndCannotBeVoided) {
  const std::string supplier = NewSupplier("Gas Depot");
  auto r = NewBill(supplier, 250.5, "CASH");
  ASSERT_EQ(r.status, 201) << r.body;
  auto bill = r.Json()["data"];
  EXPECT_EQ(bill["status"], "PAID");
  ASSERT_EQ(bill["payments"].size(), 1u);
  EXPECT_EQ(bill["payments"][0]["notes"], "Paid on receipt");
  EXPECT_EQ(bill["payments"][0]["payment_method"], "CASH");
  const std::string id = bill["id"];
  EXPECT_EQ(Figures(id), "250.50 250.50 0.00 PAID");
  // MIN lets the other columns stand beside COUNT without GROUP BY; with one row it is simply that
  // row's value.
  EXPECT_EQ(Text("SELECT COUNT(*)::text || ' ' || MIN(e.account_type) || ' ' || "
                 "MIN(e.amount)::text || ' ' || MIN(e.entry_date)::text FROM cashbook_entries e "
                 "JOIN supplier_payments p ON p.cashbook_entry_id = e.id WHERE p.bill_id = $1",
                 {id}),
            "1 CASH 250.50 2026-03-01");
  ExpectError(Admin().Post(kBills + "/" + id + "/void", json::object()), 400,
              "invalid input: cannot void a paid bill");
}

TEST_F(Payables, RefusedInputsUseThePartsTexts) {
  const std::string supplier = NewSupplier("Refusals Ltd");
  ExpectError(NewBill(supplier, 100, "CREDIT"), 400,
              "invalid input: due_date is required for CREDIT payment type");
  ExpectError(NewBill(supplier, 100, "IOU"), 400,
              "invalid input: payment_type must be CASH, BANK_TRANSFER, CHEQUE, or CREDIT");
  ExpectError(NewBill(supplier, -5, "CASH"), 400, "invalid input: total_amount must be positive");
  ExpectError(NewBill(supplier, 100, "CASH", {{"bill_date", "01/03/2026"}}), 400,
              "invalid input: invalid bill_date (use YYYY-MM-DD)");
  // A CHEQUE bill needs no due date, but one that is sent must still parse.
  ExpectError(NewBill(supplier, 100, "CHEQUE", {{"due_date", "soon"}}), 400,
              "invalid input: invalid due_date (use YYYY-MM-DD)");
  // An unknown supplier in the body is a 400, while an unknown bill in the path is a 404.
  ExpectError(NewBill(kMissing, 100, "CREDIT", {{"due_date", "2026-04-01"}}), 400,
              "invalid input: supplier or purchase order not found");
  const std::string id = CreditBill(supplier, 100);
  // CREDIT is a valid type for a bill but not a way to pay one.
  ExpectError(Pay(id, 10, "CREDIT"), 400,
              "invalid input: payment_method must be CASH, BANK_TRANSFER, or CHEQUE");
  ExpectError(Pay(id, -10, "CASH"), 400, "invalid input: amount must be positive");
  ExpectError(Pay(id, 10, "CASH", {{"payment_date", "2026-13-01"}}), 400,
              "invalid input: invalid payment_date (use YYYY-MM-DD)");
  ExpectError(Pay(kMissing, 10, "CASH"), 404, "supplier bill not found");
  ExpectError(Admin().Get(kBills + "/nope"), 400, "invalid input: invalid uuid");
  ExpectError(Admin().Get(kBills + "/" + std::string(kMissing)), 404, "supplier bill not found");
  ExpectError(Admin().Get(kBills + "?from=yesterday"), 400, "invalid input: invalid from date");
  // The shape is right but the day does not exist, so a check of the pattern alone would let it
  // through.
  ExpectError(Admin().Get(kBills + "?to=2026-02-30"), 400, "invalid input: invalid to date");
  ExpectError(Admin().Get(kBills + "?supplier_id=x"), 400, "invalid input: invalid uuid");
  EXPECT_EQ(Figures(id), "100.00 0.00 100.00 OPEN");
}

// Voiding changes the status and leaves the sums: the balance still reads 300.00, and it is the
// status that blocks payment.
TEST_F(Payables, VoidedBillsTakeNoPayments) {
  const std::string supplier = NewSupplier("Void Traders");
  const std::string id = CreditBill(supplier, 300);
  auto v = Admin().Post(kBills + "/" + id + "/void", json::object());
  ASSERT_EQ(v.status, 200) << v.body;
  EXPECT_EQ(v.Json()["data"]["message"], "bill voided");
  EXPECT_EQ(Figures(id), "300.00 0.00 300.00 VOIDED");
  ExpectError(Pay(id, 10, "CASH"), 400, "invalid input: bill is voided");
  ExpectError(Admin().Post(kBills + "/" + id + "/void", json::object()), 400,
              "invalid input: bill is already voided");
  ExpectError(Admin().Post(kBills + "/" + std::string(kMissing) + "/void", json::object()), 404,
              "supplier bill not found");
}

// A CASH bill and its payment must commit together. The trigger makes the cashbook insert fail,
// and the bill row has to vanish with it.
TEST_F(Payables, ABillWhosePaymentFailsIsNotKept) {
  const std::string supplier = NewSupplier("Trigger Supplier");
  // Matching on the supplier's name lets the cashbook entries of other suppliers pass through the
  // trigger.
  ASSERT_TRUE(DB().Exec(R"sql(
    CREATE OR REPLACE FUNCTION refuse_trigger_supplier() RETURNS trigger AS $$
    BEGIN
      IF NEW.description LIKE '%Trigger Supplier%' THEN
        RAISE EXCEPTION 'payment refused by test';
      END IF;
      RETURN NEW;
    END $$ LANGUAGE plpgsql)sql"));
  ASSERT_TRUE(DB().Exec(
      "CREATE TRIGGER refuse_trigger_supplier BEFORE INSERT ON cashbook_entries FOR EACH ROW "
      "EXECUTE FUNCTION refuse_trigger_supplier()"));
  // The answer is judged only after the trigger is dropped, so the shared table is cleared of it
  // whatever the checks find.
  auto r = NewBill(supplier, 75, "CASH");
  (void)DB().Exec("DROP TRIGGER refuse_trigger_supplier ON cashbook_entries");
  ExpectError(r, 500, "failed to create supplier bill");
  EXPECT_EQ(Text("SELECT COUNT(*)::text FROM supplier_bills WHERE supplier_id = $1", {supplier}),
            "0");
}

// An empty due_date clears the column, and switching the type to CASH does not pay the bill, which
// stays OPEN.
TEST_F(Payables, UpdateChangesOnlyWhatIsSent) {
  const std::string supplier = NewSupplier("Patchers");
  const std::string id = CreditBill(supplier, 80);
  auto up = Admin().Patch(kBills + "/" + id,
                          {{"supplier_invoice", " S-9 "}, {"payment_type", "cash"},
                           {"due_date", ""}, {"notes", " late "}});
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.Json()["data"]["message"], "bill updated");
  // Without COALESCE the cleared due date would make the whole text NULL.
  EXPECT_EQ(Text("SELECT supplier_invoice || ' ' || payment_type || ' ' || notes || ' ' || "
                 "COALESCE(due_date::text, 'none') || ' ' || status FROM supplier_bills WHERE id = $1",
                 {id}),
            "S-9 CASH late none OPEN");
  ExpectError(Admin().Patch(kBills + "/" + id, {{"payment_type", "IOU"}}), 400,
              "invalid input: invalid payment_type");
  ExpectError(Admin().Patch(kBills + "/" + id, {{"due_date", "never"}}), 400,
              "invalid input: invalid due_date");
  ExpectError(Admin().Patch(kBills + "/" + std::string(kMissing), {{"notes", "x"}}), 404,
              "supplier bill not found");
}

TEST_F(Payables, ListFiltersAndCountsBeforePaging) {
  const std::string supplier = NewSupplier("Listing Co");
  for (const char* d : {"2026-01-10", "2026-01-20", "2026-02-05"}) {
    auto r = NewBill(supplier, 10, "CREDIT", {{"bill_date", d}, {"due_date", "2026-03-01"}});
    ASSERT_EQ(r.status, 201) << r.body;
  }
  // The supplier filter keeps bills of other tests out of the counts. With limit=2, total is still
  // 3 and count is 2.
  auto page = Admin().Get(kBills + "?supplier_id=" + supplier + "&limit=2");
  ASSERT_EQ(page.status, 200) << page.body;
  auto data = page.Json()["data"];
  EXPECT_EQ(data["total"], 3);
  EXPECT_EQ(data["count"], 2);
  EXPECT_EQ(data["bills"][0]["bill_date"], "2026-02-05T00:00:00Z");
  EXPECT_EQ(data["bills"][0]["supplier"]["name"], "Listing Co");
  // `to` is inclusive, so the bill of 20 January counts. The decoded status " open" is trimmed and
  // matched regardless of case.
  auto january = Admin().Get(kBills + "?supplier_id=" + supplier +
                             "&from=2026-01-01&to=2026-01-20&status=%20open");
  ASSERT_EQ(january.status, 200) << january.body;
  EXPECT_EQ(january.Json()["data"]["total"], 2);
}

// Three payments of 300 make 900, and a fourth would exceed the 100 left, so 3 pass and 2 fail in
// whatever order they arrive. If the balance were read and updated without a lock, two payments
// could both pass on the same old balance.
TEST_F(Payables, ParallelPaymentsNeverOverpay) {
  const std::string id = CreditBill(NewSupplier("Parallel Payees"), 1000);
  const std::string token = Admin().token();
  auto results = testing::ParallelRequests(
      5,
      [&](int, testing::HttpClient& client) {
        return client.Post(kBills + "/" + id + "/pay",
                           json{{"amount", 300},
                                {"payment_method", "CASH"},
                                {"payment_date", "2026-03-02"}},
                           {{"Authorization", "Bearer " + token}});
      },
      Url());
  int ok = 0, refused = 0;
  for (const auto& r : results) {
    // An empty result means the request itself failed, which is different from a refusal with
    // status 400.
    ASSERT_TRUE(r) << r.error().message;
    if (r->status == 201) ++ok;
    if (r->status == 400) ++refused;
  }
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(Figures(id), "1000.00 900.00 100.00 PARTIAL");
  // Counting rows as well as money would expose a refused payment that still left a record behind.
  EXPECT_EQ(Text("SELECT COUNT(*)::text || ' ' || SUM(e.amount)::text FROM supplier_payments p "
                 "JOIN cashbook_entries e ON e.id = p.cashbook_entry_id WHERE p.bill_id = $1",
                 {id}),
            "3 900.00");
}

}  // namespace
}  // namespace dorvex
