/*
 * Checks three helpers: a declarative reader for query strings, builders for SQL arguments and
 * patterns, and a periodic job. A QueryRecord ties each parameter to a struct field once, and that
 * one definition serves both to read requests and to document them, so the tests use the same
 * Record for both. The Periodic tests mostly call Tick by hand against a ManualClock, which makes
 * due times exact; the last part starts the real thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <optional>
#include <string>

#include "core/db/sql.hpp"
#include "core/kit/periodic.hpp"
#include "core/kit/query.hpp"

namespace dorvex {
namespace {

using namespace std::chrono_literals;

// An empty optional means that no filter was given; the plain members keep their defaults when the
// parameter is missing.
struct ListQuery {
  bool all = false;
  kit::Paging paging;
  std::optional<Uuid> owner;
  std::optional<int64_t> floor;
  std::optional<std::string> status;
  std::optional<std::string> source;
  std::optional<Date> from;
  std::string search;
};

// Built once on first use and shared by reference. The order of the calls is the order in which
// the parameters are documented. A field with a refusal text rejects bad input, while {} in its
// place makes the field lenient, so that bad input counts as no filter. Enum values are matched in
// upper case unless another case is named, as for source.
const kit::QueryRecord<ListQuery>& Record() {
  static const auto r = kit::QueryRecord<ListQuery>()
                            .Page(&ListQuery::paging, kit::StrictPage{{50, 200}, "bad page"})
                            .Flag("all", &ListQuery::all)
                            .Id("owner", &ListQuery::owner, "bad owner")
                            .Integer("floor", &ListQuery::floor, 0, 99, "bad floor")
                            .Enum("status", &ListQuery::status, {"OPEN", "DONE"}, "bad status")
                            .Enum("source", &ListQuery::source, {"direct", "reservation"}, {},
                                  kit::Case::kLower)
                            .Day("from", &ListQuery::from, {})
                            .Text("search", &ListQuery::search);
  return r;
}

// A missing parameter is passed on as an empty string, so the record cannot tell it from one sent
// empty.
Result<ListQuery> Read(std::map<std::string, std::string> q) {
  return Record().Read([&](std::string_view name) {
    auto it = q.find(std::string(name));
    return it == q.end() ? std::string() : it->second;
  });
}

TEST(QueryRecord, ReadsTypedFieldsAndRefusesWithTheFieldsText) {
  // Numbers and enum values are trimmed and brought to their case, so " open" becomes OPEN. Free
  // text keeps its spaces, as search shows.
  auto q = Read({{"limit", " 7 "},
                 {"offset", "3"},
                 {"all", "true"},
                 {"owner", "6f1c2a9e-4b7d-4c1e-9a53-0d2f8b6e7c41"},
                 {"floor", "2"},
                 {"status", " open"},
                 {"source", "Direct"},
                 {"from", "2026-02-30"},  // lenient: an unreadable date is no filter
                 {"search", " 50% "}});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->paging.limit, 7);
  EXPECT_EQ(q->paging.offset, 3);
  EXPECT_TRUE(q->all);
  EXPECT_EQ(q->owner->ToString(), "6f1c2a9e-4b7d-4c1e-9a53-0d2f8b6e7c41");
  EXPECT_EQ(q->floor, 2);
  EXPECT_EQ(q->status, "OPEN");
  EXPECT_EQ(q->source, "direct");
  EXPECT_FALSE(q->from);
  EXPECT_EQ(q->search, " 50% ");

  auto empty = Read({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->paging.limit, 50);
  EXPECT_FALSE(empty->all || empty->owner || empty->floor || empty->status || empty->source);

  // Each entry pairs with the text at the same index in texts. In the last one "yes" for the flag
  // does not refuse; the refusal comes from floor, where 100 is above the maximum of 99.
  const std::map<std::string, std::string> refusals[] = {
      {{"limit", "-1"}}, {{"owner", "x"}}, {{"floor", "-1"}}, {{"floor", "1.5"}},
      {{"status", "LOST"}}, {{"all", "yes"}, {"floor", "100"}}};
  const char* texts[] = {"bad page", "bad owner", "bad floor", "bad floor", "bad status",
                         "bad floor"};
  for (size_t i = 0; i < std::size(refusals); ++i) {
    auto r = Read(refusals[i]);
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().kind, ErrorKind::kInvalidInput);
    EXPECT_EQ(r.error().message, texts[i]);
  }
  EXPECT_TRUE(Read({{"source", "elsewhere"}}));  // lenient enum: no filter
}

TEST(QueryRecord, DocumentsEveryParameterAndWhetherItCanRefuse) {
  auto doc = openapi::Doc("x").Query(Record());
  std::vector<std::string> names;
  for (const auto& p : doc.query) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"limit", "offset", "all", "owner", "floor", "status",
                                             "source", "from", "search"}));
  EXPECT_TRUE(doc.errors.contains(400));
  // Page documents two parameters, limit and offset, so floor is at index 4 and status at index 5.
  EXPECT_EQ(doc.query[5].schema.json["enum"], nlohmann::json::array({"OPEN", "DONE"}));
  EXPECT_EQ(doc.query[4].schema.json["maximum"], 99);

  struct Lenient {
    kit::Paging paging;
  };
  // A record whose only field is a lenient page can never refuse, so no 400 is documented.
  auto lenient = openapi::Doc("y").Query(
      kit::QueryRecord<Lenient>().Page(&Lenient::paging, kit::LenientPage{100, 20, 200}));
  EXPECT_FALSE(lenient.errors.contains(400));
}

TEST(QueryRecord, LenientPagesFollowTheirRule) {
  struct Case {
    std::string limit, offset;
    kit::LenientPage rule;
    int64_t limit_out, offset_out;
  };
  // The three numbers of the rule are the limit for missing or unreadable text, the limit for
  // zero, and the cap, where 0 means no cap. With {100, 20, 200}, "x" gives 100, "0" gives 20 and
  // "900" gives 200. A bad offset becomes 0.
  const Case cases[] = {
      {"", "", {100, 20, 200}, 100, 0},   {"x", "-4", {100, 20, 200}, 100, 0},
      {"0", "5", {100, 20, 200}, 20, 5},  {"900", " 6 ", {100, 20, 200}, 200, 6},
      {"900", "", {200, 200, 0}, 900, 0}, {"-3", "", {0, 0, 200}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit + "/" + c.offset);
    auto p = kit::ReadPage(c.limit, c.offset, c.rule);
    EXPECT_EQ(p.limit, c.limit_out);
    EXPECT_EQ(p.offset, c.offset_out);
  }
}

TEST(Sql, ArgumentsSetListsAndEscapedPatterns) {
  // "id" already holds $1, so the columns added through set start at $2.
  db::Args args{"id"};
  db::Set set(args);
  // An empty optional leaves out its column and adds no parameter, so the three parameters are id,
  // t and n, and the next one is $4.
  set.Always("updated_at", "t")
      .Optional("name", std::optional<std::string>("n"))
      .Optional("notes", std::optional<std::string>());
  EXPECT_EQ(set.Text(), "updated_at = $2, name = $3");
  EXPECT_EQ(args.params.size(), 3u);
  EXPECT_EQ(args.Add(7), "$4");

  // The wildcards % and _ and the backslash itself are escaped before the outer % signs are added,
  // so user text matches literally.
  EXPECT_EQ(db::ContainsPattern("50%"), "%50\\%%");
  EXPECT_EQ(db::ContainsPattern("a_b\\c"), "%a\\_b\\\\c%");
  EXPECT_EQ(db::IdArray({3, 1}), "{3,1}");
  EXPECT_EQ(db::IdArray({}), "{}");
}

TEST(Periodic, RunsWhenTheClockSaysAndStops) {
  // Starting at 1000 h puts the first run, one hour later, at 1001 h.
  ManualClock clock(Instant{} + 1000h);
  int runs = 0;
  Instant seen{};
  kit::Periodic job(clock, {.name = "test", .every = 24h, .first_after = 1h},
                    [&](Instant now) {
                      ++runs;
                      seen = now;
                    });
  EXPECT_FALSE(job.Tick());
  clock.Advance(1h);
  EXPECT_TRUE(job.Tick());
  EXPECT_EQ(seen, Instant{} + 1001h);
  EXPECT_FALSE(job.Tick());  // once per period
  clock.Advance(24h);
  EXPECT_TRUE(job.Tick());
  clock.Advance(24h * 3);    // a machine asleep for days runs once, not three times
  EXPECT_TRUE(job.Tick());
  EXPECT_FALSE(job.Tick());
  EXPECT_EQ(runs, 3);
  // After the run at 1025 h the clock jumps to 1097 h. The times 1049, 1073 and 1097 h are covered
  // by a single run, and the next is due at 1121 h.
  EXPECT_EQ(job.NextRun(), Instant{} + 1001h + 24h * 5);

  // Without first_after the job is due at once.
  kit::Periodic failing(clock, {.name = "failing", .every = 1h}, [](Instant) {
    throw std::runtime_error("boom");
  });
  EXPECT_TRUE(failing.Tick());  // logged, not thrown
  // A failed run still moves the due time by a full period, so it is not tried again straight
  // away.
  EXPECT_EQ(failing.NextRun(), clock.Now() + 1h);

  // The thread looks at the clock on its own and ends at Stop.
  std::atomic<int> background_runs{0};
  // The thread polls in real time every 5 ms but compares against the manual clock, which stands
  // still, so exactly one run is due.
  kit::Periodic threaded(clock, {.name = "threaded", .every = 1h, .poll = 5ms},
                         [&](Instant) { ++background_runs; });
  threaded.Start();
  for (int i = 0; i < 400 && background_runs == 0; ++i) std::this_thread::sleep_for(5ms);
  threaded.Stop();
  EXPECT_EQ(background_runs, 1);
  // Makes another run due; 30 ms would be about six polls, enough for a thread still alive to take
  // it.
  clock.Advance(1h);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(background_runs, 1);  // stopped: nothing runs any more
}

}  // namespace
}  // namespace dorvex
