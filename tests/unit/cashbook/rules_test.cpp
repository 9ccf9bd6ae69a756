/*
 * Covers the input rules of the cashbook: account names, amounts, entry types, dates, paging and
 * transfer references. Free text is normalised first and then matched against a fixed set. What
 * follows a mismatch depends on the function: some fall back to a default, some answer an empty
 * optional and others return an error with a fixed message.
 */
#include "modules/cashbook/rules.hpp"

#include <gtest/gtest.h>

namespace dorvex::cashbook {
namespace {

TEST(CashbookRules, AccountsOfEntriesAndTransfers) {
  struct Case {
    std::string in, entry;
    std::optional<std::string> transfer;
  };
  // Case and outer spaces are forgiven, but the underscore in PETTY_CASH is required. An unknown
  // account becomes CASH for an entry, while a transfer gets no account, so its caller has to
  // handle the mismatch.
  const Case cases[] = {
      {"", "CASH", std::nullopt},
      {" bank ", "BANK", "BANK"},
      {"Petty_Cash", "PETTY_CASH", "PETTY_CASH"},
      {"cash", "CASH", "CASH"},
      {"CARD", "CASH", std::nullopt},
      {"PETTY CASH", "CASH", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EntryAccount(c.in), c.entry);
    EXPECT_EQ(TransferAccount(c.in), c.transfer);
  }
  EXPECT_EQ(AccountLabel("BANK"), "Bank");
  EXPECT_EQ(AccountLabel("PETTY_CASH"), "Petty Cash");
  EXPECT_EQ(AccountLabel("anything"), "Cash");
  // The debit text names the account the money goes to and the credit text the one it comes from.
  // An empty note still leaves the colon and space.
  EXPECT_EQ(DebitDescription("PETTY_CASH", "float"), "Transfer to Petty Cash: float");
  EXPECT_EQ(CreditDescription("CASH", ""), "Transfer from Cash: ");
}

TEST(CashbookRules, AmountsAreKeptToTheCentAndMustStayPositive) {
  // Rounding to the cent comes before the sign check: 0.005 becomes 0.01 and passes, while 0.004
  // becomes 0.00 and is refused.
  EXPECT_EQ(*PositiveAmount(Decimal("0.285")), Decimal("0.29"));
  EXPECT_EQ(*PositiveAmount(Decimal("1500.5")), Decimal("1500.50"));
  EXPECT_EQ(*PositiveAmount(Decimal("0.005")), Decimal("0.01"));
  for (const char* bad : {"0", "-5", "0.004", "-0.005"}) {
    auto r = PositiveAmount(Decimal(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "invalid input: amount must be positive");
  }
}

TEST(CashbookRules, TypesDatesAndPaging) {
  EXPECT_EQ(*ParseEntryType(" income "), "INCOME");
  EXPECT_EQ(ParseEntryType("TRANSFER").error().message,
            "invalid input: type must be INCOME or EXPENSE");
  EXPECT_EQ(ParseBusinessDate(" 2025-03-01 ")->ToString(), "2025-03-01");
  // The day must exist in the calendar, and month and day need two digits each.
  EXPECT_FALSE(ParseBusinessDate("2025-02-30"));
  EXPECT_FALSE(ParseBusinessDate("2025-3-1"));
  // Stands in for the query string: "from" gets the first argument and any other name the second.
  auto summary = [](std::string from, std::string to) {
    return SummaryQueryRecord().Read(
        [&](std::string_view name) { return name == "from" ? from : to; });
  };
  // An empty date means no bound and is not an error.
  EXPECT_FALSE(summary("", "")->from);
  EXPECT_EQ(summary("", "2025-02-29").error().message, "invalid input: invalid to date");

  struct Case {
    std::string limit, offset;
    int64_t category_limit, entry_limit, offset_out;
  };
  // Both page rules cap 500 at 200 and differ in their default: text that is no positive number
  // gives 0 for categories and 50 for entries. Limit and offset are read independently, so "abc"
  // leaves the offset 5 in force.
  const Case cases[] = {
      {"", "", 0, 50, 0},     {"0", "-3", 0, 50, 0},    {"-1", "x", 0, 50, 0},
      {"abc", "5", 0, 50, 5}, {"20", "40", 20, 20, 40}, {"500", "", 200, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit + "/" + c.offset);
    EXPECT_EQ(kit::ReadPage(c.limit, c.offset, kCategoryPage).limit, c.category_limit);
    EXPECT_EQ(kit::ReadPage(c.limit, c.offset, kEntryPage).limit, c.entry_limit);
    EXPECT_EQ(kit::ReadPage(c.limit, c.offset, kEntryPage).offset, c.offset_out);
  }
}

TEST(CashbookRules, TransferReferenceIsTheIdsFirstEightDigitsUpperCased) {
  auto id = *Uuid::Parse("9f3ab2c4-1d2e-4f00-8a6b-0123456789ab");
  EXPECT_EQ(TransferReference(id), "TRF-9F3AB2C4");
  // The reference keeps only 32 random bits of the id, so two ids can share one, though the chance
  // here is about one in four billion.
  EXPECT_NE(TransferReference(Uuid::NewV4()), TransferReference(Uuid::NewV4()));
}

}  // namespace
}  // namespace dorvex::cashbook
