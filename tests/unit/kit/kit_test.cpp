/*
 * Checks the shared helpers that turn request text into values, errors into HTTP statuses and
 * posted work into background runs. The parsers receive the caller's Error and hand it back on
 * refusal, so the tests look for the message held in kBad. Database failures start as an SQLSTATE
 * in db::Classify, may be reworded by db::Translate, and get their status from kit::StatusOf. The
 * Background tests read their counters after Stop, which first finishes the work still queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/db/errors.hpp"
#include "core/kit/background.hpp"
#include "core/kit/handler.hpp"
#include "core/kit/values.hpp"
#include "core/values/text.hpp"

namespace dorvex {
namespace {

const Error kBad(ErrorKind::kInvalidInput, "bad");

TEST(KitValues, PagingDefaultsCapsAndRefusals) {
  struct Case {
    std::string limit, offset;
    int64_t want_limit, want_offset;
  };
  const std::vector<Case> ok = {
      {"", "", 50, 0},     {"0", "", 50, 0},     {"7", "3", 7, 3},
      {"200", "", 200, 0}, {"1000", "", 200, 0}, {"+5", "0", 5, 0},
  };
  for (const auto& c : ok) {
    // 50 is the default and 200 the cap: "" and "0" give 50, and "1000" is cut to 200 instead of
    // being refused.
    auto p = kit::ParsePaging(c.limit, c.offset, {50, 200}, kBad);
    ASSERT_TRUE(p) << c.limit << "/" << c.offset;
    EXPECT_EQ(p->limit, c.want_limit);
    EXPECT_EQ(p->offset, c.want_offset);
  }
  // Negative numbers, fractions and trailing characters are refused; they do not fall back to the
  // default.
  for (auto [limit, offset] : std::vector<std::pair<std::string, std::string>>{
           {"-1", ""}, {"", "-1"}, {"ten", ""}, {"1.5", ""}, {"", "3x"}}) {
    auto p = kit::ParsePaging(limit, offset, {50, 200}, kBad);
    ASSERT_FALSE(p) << limit << "/" << offset;
    EXPECT_EQ(p.error().message, "bad");
  }
}

TEST(KitValues, IdsAreCanonicalUuidsOrPositiveIntegers) {
  EXPECT_TRUE(kit::ParseUuid("6f1c2a9e-4b7d-4c1e-9a53-0d2f8b6e7c41", kBad));
  for (const char* text : {"", "x", "6f1c2a9e4b7d4c1e9a530d2f8b6e7c41 ", "6f1c2a9e-4b7d"}) {
    auto id = kit::ParseUuid(text, kBad);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().message, "bad");
  }
  EXPECT_EQ(*kit::ParseId("42", kBad), 42u);
  // The last text is 2^64, one more than an unsigned 64-bit integer can hold. "+1" is refused here
  // although paging accepts "+5".
  for (const char* text : {"", "0", "-1", "+1", " 1", "1.0", "1e3", "18446744073709551616"}) {
    EXPECT_FALSE(kit::ParseId(text, kBad)) << text;
  }
}

TEST(KitErrors, SqlStateIsNeverAClientError) {
  struct Case {
    Error error;
    int status;
  };
  const std::vector<Case> cases = {
      {Error(ErrorKind::kInvalidInput, "x"), 400},
      {Error(ErrorKind::kInvalidCredentials, "x"), 401},
      {Error(ErrorKind::kUnauthorized, "x"), 401},
      {Error(ErrorKind::kForbidden, "x"), 403},
      {Error(ErrorKind::kNotFound, "x"), 404},
      {Error(ErrorKind::kConflict, "x"), 409},
      {Error(ErrorKind::kUnprocessable, "x"), 422},
      {Error(ErrorKind::kRateLimited, "x"), 429},
      {Error(ErrorKind::kInternal, "x"), 500},
      {Error(ErrorKind::kUnavailable, "x"), 500},
      // Database failures keep their SQLSTATE until a service translates them: an untranslated
      // unique violation is a server failure.
      {db::Classify("23505", "duplicate key"), 500},
      {db::Classify("23514", "check violation"), 500},
      {db::Classify("22003", "numeric field overflow"), 500},
      // A database too busy to answer in time is no fault of the request: ask again later.
      {db::Classify("40P01", "deadlock detected"), 503},
      {db::Classify("40001", "could not serialize access"), 503},
      {db::Classify("55P03", "lock not available"), 503},
      {db::Classify("57014", "canceling statement due to statement timeout"), 503},
      {db::Classify("53300", "too many clients"), 503},
  };
  for (const auto& c : cases) {
    // A plain kUnavailable gives 500 in this table, so the 503 rows depend on more than that kind:
    // they come from errors that Classify builds from an SQLSTATE.
    EXPECT_EQ(kit::StatusOf(c.error), c.status) << c.error.message;
  }
}

TEST(KitErrors, TranslateTurnsOnlyTheNamedConstraintsIntoModuleErrors) {
  // Only unique and foreign key violations are given a meaning. The check violation at the end has
  // none and therefore stays a 500.
  const db::Meaning meaning{.unique = Error(ErrorKind::kConflict, "taken"),
                            .foreign_key = Error(ErrorKind::kInvalidInput, "no such type")};
  auto unique = db::Translate(db::Classify("23505", "dup"), meaning);
  EXPECT_EQ(unique.message, "taken");
  EXPECT_EQ(kit::StatusOf(unique), 409);
  EXPECT_EQ(kit::StatusOf(db::Translate(db::Classify("23503", "fk"), meaning)), 400);
  // A deadlock is no unique violation, whatever kind it was classified as.
  auto deadlock = db::Translate(db::Classify("40P01", "deadlock"), meaning);
  EXPECT_EQ(deadlock.sqlstate, "40P01");
  EXPECT_EQ(kit::StatusOf(deadlock), 503);
  EXPECT_EQ(kit::StatusOf(db::Translate(db::Classify("23514", "check"), meaning)), 500);
}

TEST(Text, TrimCaseAndQuote) {
  // All six ASCII whitespace characters are cut at both ends, while the space between a and b
  // stays.
  EXPECT_EQ(text::Trim(" \t a b \r\n\f\v"), "a b");
  EXPECT_EQ(text::Trim(" \t "), "");
  EXPECT_EQ(text::NormalizeCode(" std-1 "), "STD-1");
  EXPECT_EQ(text::Lower("Nimal@Hotel.LK"), "nimal@hotel.lk");
  // Only ASCII letters change case: UTF-8 bytes pass through untouched.
  EXPECT_EQ(text::Upper("café"), "CAFé");
  EXPECT_EQ(text::Quote("a\"b\\c"), R"("a\"b\\c")");
  // Control characters without a short escape, and 0x7f, are written as \x with two lower-case hex
  // digits.
  EXPECT_EQ(text::Quote("x\ny\r\tz\x01\x7f"), R"("x\ny\r\tz\x01\x7f")");
}

TEST(Background, RunsTasksCatchesFailuresAndDrainsAtStop) {
  // A capacity of 100 holds all 21 tasks even if no thread has started yet, so no Post here can be
  // refused for lack of room.
  kit::Background bg({.threads = 2, .capacity = 100});
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(bg.Post("count", [&] { ++ran; }));
  EXPECT_TRUE(bg.Post("throws", [] { throw std::runtime_error("boom"); }));
  // Stop must come before the counters are read, because until then tasks may still be queued or
  // running.
  bg.Stop();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(bg.Completed(), 20);
  // The throwing task is counted as failed and not as completed, which keeps Completed at 20.
  EXPECT_EQ(bg.Failed(), 1);
  EXPECT_FALSE(bg.Post("late", [&] { ++ran; }));
  EXPECT_EQ(ran.load(), 20);
}

TEST(Background, AFullQueueRefusesInsteadOfGrowing) {
  kit::Background bg({.threads = 1, .capacity = 2});
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  // Occupies the only thread. The wait on started below makes sure this task has left the queue,
  // so that a and b fill exactly its two places and c is the one refused.
  ASSERT_TRUE(bg.Post("block", [&] {
    started = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(bg.Post("a", [] {}));
  EXPECT_TRUE(bg.Post("b", [] {}));
  EXPECT_FALSE(bg.Post("c", [] {}));
  // Must happen before Stop, which would otherwise wait forever for the blocked task.
  release = true;
  bg.Stop();
  EXPECT_EQ(bg.Refused(), 1);
  // The blocking task, a and b; a refused task counts in Refused alone.
  EXPECT_EQ(bg.Completed(), 3);
}

}  // namespace
}  // namespace dorvex
