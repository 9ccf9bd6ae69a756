/*
 * Tests the parts of the database layer that work without a connection: numbering formats,
 * identifier checks, error classification, parameters and result rows. Values cross the boundary
 * as text or null in both directions, so Param shows what is sent and Row how the text of a cell
 * is read back into a type. A mismatch when reading a row throws ColumnError, whereas a bad number
 * format is answered as a failed result.
 */
#include <gtest/gtest.h>

#include "core/db/document_number.hpp"
#include "core/db/errors.hpp"
#include "core/db/rows.hpp"

namespace dorvex::db {
namespace {

TEST(FormatDocumentNumber, Patterns) {
  struct Case {
    std::string_view format;
    std::int64_t n;
    std::string want;
  } cases[] = {
      {"BILL-%05d", 1, "BILL-00001"},
      {"BILL-%05d", 99999, "BILL-99999"},
      {"BILL-%05d", 123456, "BILL-123456"},
      {"POS-%d", 42, "POS-42"},
      {"%3d/x", 7, "  7/x"},
      {"100%%-%02d", 3, "100%-03"},
  };
  for (const auto& c : cases) {
    auto got = FormatDocumentNumber(c.format, c.n);
    ASSERT_TRUE(got) << c.format;
    EXPECT_EQ(*got, c.want) << c.format;
  }
  // Refused are a format without a number, with another conversion, with two numbers, with an
  // unfinished conversion and with an excessive width.
  for (std::string_view bad : {"BILL", "BILL-%s", "%d-%d", "%05", "%0999d"}) {
    EXPECT_FALSE(FormatDocumentNumber(bad, 1)) << bad;
  }
}

TEST(IsPlainIdentifier, AcceptsOnlyLowerCaseIdentifiers) {
  for (std::string_view ok : {"bills", "stock_movements", "_x1"})
    EXPECT_TRUE(IsPlainIdentifier(ok));
  for (std::string_view bad :
       {"", "Bills", "1bills", "bills;drop", "a b", "bills--", "s.t", "\"bills\""}) {
    EXPECT_FALSE(IsPlainIdentifier(bad)) << bad;
  }
  // PostgreSQL keeps at most 63 bytes of a name by default, so 64 letters are one too many even
  // though each is allowed.
  EXPECT_FALSE(IsPlainIdentifier(std::string(64, 'a')));
}

TEST(Classify, BySqlState) {
  struct Case {
    std::string_view state;
    ErrorKind kind;
    bool retryable;
  } cases[] = {
      {"23505", ErrorKind::kConflict, false},     {"23503", ErrorKind::kConflict, false},
      {"23P01", ErrorKind::kConflict, false},     {"23514", ErrorKind::kInvalidInput, false},
      {"23502", ErrorKind::kInvalidInput, false}, {"22P02", ErrorKind::kInvalidInput, false},
      {"40001", ErrorKind::kConflict, true},      {"40P01", ErrorKind::kConflict, true},
      {"08006", ErrorKind::kUnavailable, false},  {"57P01", ErrorKind::kUnavailable, false},
      {"42P01", ErrorKind::kInternal, false},
  };
  for (const auto& c : cases) {
    Error e = Classify(c.state, "boom");
    EXPECT_EQ(e.kind, c.kind) << c.state;
    EXPECT_EQ(e.sqlstate, c.state);
    EXPECT_EQ(e.message, "boom");
    EXPECT_EQ(IsRetryable(e), c.retryable) << c.state;
  }
  // These checks tell apart violations that Classify gives the same kind, such as unique, foreign
  // key and exclusion.
  EXPECT_TRUE(IsUniqueViolation(Classify("23505", "")));
  EXPECT_TRUE(IsForeignKeyViolation(Classify("23503", "")));
  EXPECT_TRUE(IsCheckViolation(Classify("23514", "")));
  EXPECT_TRUE(IsExclusionViolation(Classify("23P01", "")));
  EXPECT_TRUE(IsConnectionError(Classify("08001", "")));
}

TEST(Param, SendsTextOrNull) {
  EXPECT_EQ(Param(std::int64_t{-12}).value(), "-12");
  EXPECT_EQ(Param(true).value(), "true");
  EXPECT_EQ(Param("x").value(), "x");
  EXPECT_FALSE(Param(nullptr).value());
  EXPECT_FALSE(Param(std::optional<int>()).value());
  EXPECT_EQ(Param(std::optional<int>(5)).value(), "5");
  // A null C string has to become SQL null, since building a std::string from it would be
  // undefined behaviour.
  EXPECT_FALSE(Param(static_cast<const char*>(nullptr)).value());
}

TEST(Row, TypedAccess) {
  auto cols = std::make_shared<Columns>(Columns{{"id", "name", "paid", "total", "note"}});
  // Cells are matched to column names by position. "t" is how PostgreSQL writes true in text form.
  Row r(cols, {"7", "Ann", "t", "1250.50", std::nullopt});
  EXPECT_EQ(r.Int64("id"), 7);
  EXPECT_EQ(r.Text(1), "Ann");
  EXPECT_TRUE(r.Bool("paid"));
  // Numeric hands back the text as received, with its trailing zero; AsDecimal below compares by
  // value.
  EXPECT_EQ(r.Numeric("total"), "1250.50");
  EXPECT_TRUE(r.IsNull("note"));
  EXPECT_EQ(r.OptText("note"), std::nullopt);
  EXPECT_EQ(r.OptInt64("note"), std::nullopt);
  // The plain getters throw on null, so a nullable column needs the Opt form.
  EXPECT_THROW(r.Text("note"), ColumnError);
  EXPECT_THROW(r.Int64("name"), ColumnError);
  // "7" is a valid number but not a boolean, so the cell is not converted loosely.
  EXPECT_THROW(r.Bool("id"), ColumnError);
  EXPECT_THROW(r.Text("missing"), ColumnError);
  // An index past the last column throws just as an unknown name does.
  EXPECT_THROW(r.Text(9), ColumnError);
  EXPECT_EQ(r.AsDecimal("total"), Decimal("1250.5"));
  EXPECT_EQ(r.AsOptDecimal("note"), std::nullopt);
  EXPECT_THROW(r.AsDecimal("name"), ColumnError);
  EXPECT_THROW(r.AsUuid("name"), ColumnError);
}

TEST(Param, ValueTypesTravelAsText) {
  // Values are sent in canonical form: trailing zeros are dropped and the letters of a UUID are
  // put in lower case.
  EXPECT_EQ(Param(Decimal("12.50")).value(), "12.5");
  auto id = Uuid::Parse("0E2B7C1A-9D3F-4C55-8A6B-1F2E3D4C5B6A");
  ASSERT_TRUE(id);
  EXPECT_EQ(Param(*id).value(), "0e2b7c1a-9d3f-4c55-8a6b-1f2e3d4c5b6a");
  EXPECT_FALSE(Param(std::optional<Decimal>()).value());
}

}  // namespace
}  // namespace dorvex::db
