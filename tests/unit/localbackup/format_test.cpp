/*
 * Pins down the parts of local backups that can be computed from their arguments: slugs and file
 * names, key text, archive entry names, the daily slot, retention and the manifest text. Instants
 * come from fixed UTC literals through one helper and zones are passed by name, so results do not
 * hang on the clock or the machine's zone. Only the key test works on random input, which is why
 * it checks form and distinctness instead of exact text.
 */
#include <gtest/gtest.h>

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <set>

#include "modules/localbackup/format.hpp"
#include "modules/localbackup/model.hpp"
#include "modules/localbackup/service.hpp"

namespace dorvex::localbackup {
namespace {

// Dereferences the parse result unchecked, so the text must be valid RFC 3339.
Instant at(const char* text) { return *ParseRfc3339(text); }

TEST(Names, SlugAndFileName) {
  struct {
    const char* hotel;
    const char* slug;
  } cases[] = {
      {"Sunset Lagoon & Spa (Galle)", "sunset-lagoon-spa-galle"},
      {"", "hotel"},
      {"&&& !!", "hotel"},
      {"--Ceylon--", "ceylon"},
      {"ශ්‍රී Lanka Inn", "lanka-inn"},
      {"A very long hotel name that goes well beyond forty characters", "a-very-long-hotel-name-that-goes-well-be"},
  };
  // Runs of other characters shrink to one hyphen and none stay at the ends; a name with nothing
  // usable becomes "hotel". The long name is cut at exactly 40 characters, in the middle of
  // "beyond".
  for (const auto& c : cases) EXPECT_EQ(Slug(c.hotel), c.slug) << c.hotel;
  Instant t = at("2026-03-04T21:30:05Z");
  // The stamp is local time: 21:30:05 UTC plus 5:30 is 03:00:05 on the next day, so the date moves
  // too. A scheduled backup gets no kind suffix, a manual one does.
  EXPECT_EQ(FileName("Sea View", t, "scheduled", "Asia/Colombo"),
            "dorvex-backup-sea-view-20260305-030005.dorvexbak");
  EXPECT_EQ(FileName("Sea View", t, "manual", "UTC"),
            "dorvex-backup-sea-view-20260304-213005-manual.dorvexbak");
}

TEST(Key, GeneratedAndNormalised) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string k = GenerateKey();
    // Six groups of five characters and five hyphens make 35; the hyphens sit at indexes 5, 11,
    // 17, 23 and 29.
    ASSERT_EQ(k.size(), 35u);
    for (int g = 1; g < 6; ++g) EXPECT_EQ(k[g * 6 - 1], '-');
    // The alphabet has no I, L, O, 0 or 1, and no hyphen either, so this also proves that
    // normalising strips the separators.
    for (char c : NormaliseKey(k)) {
      EXPECT_NE(std::string_view("ABCDEFGHJKMNPQRSTUVWXYZ23456789").find(c), std::string::npos);
    }
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(NormaliseKey("abcde fghjk\tmnpqr\r\n-STUVW"), "ABCDEFGHJKMNPQRSTUVW");
}

TEST(Entries, CleanNames) {
  for (const char* ok : {"db.dump", "uploads/a.jpg", "uploads/nic-photos/x/y.png"}) {
    EXPECT_TRUE(CleanEntryName(ok)) << ok;
  }
  // Refused are the empty name, an absolute path, and any "..", "." or empty segment, which
  // includes the one after a trailing slash.
  for (const char* bad : {"", "/etc/passwd", "../x", "..", "uploads/../../x", "uploads//a",
                          "uploads/./a", "uploads/"}) {
    EXPECT_FALSE(CleanEntryName(bad)) << bad;
  }
}

TEST(Schedule, SlotAtTheHour) {
  // Colombo is UTC+5:30: 03:00 there is 21:30 UTC the day before.
  EXPECT_EQ(LastSlot(at("2026-05-09T21:29:00Z"), 3, "Asia/Colombo"), at("2026-05-08T21:30:00Z"));
  // The slot's own instant already counts as reached; a minute earlier the answer is still the
  // previous day's slot.
  EXPECT_EQ(LastSlot(at("2026-05-09T21:30:00Z"), 3, "Asia/Colombo"), at("2026-05-09T21:30:00Z"));
  EXPECT_EQ(LastSlot(at("2026-05-10T02:59:59Z"), 3, "UTC"), at("2026-05-09T03:00:00Z"));
  EXPECT_EQ(LastSlot(at("2026-05-10T03:00:00Z"), 3, "UTC"), at("2026-05-10T03:00:00Z"));
}

TEST(Retention, TwentyDaysOfScheduledBackupsAndOthers) {
  std::vector<Info> list;
  // Two scheduled backups a day, 2026-01-01 .. 2026-01-20 (a Thursday .. a Tuesday).
  for (int d = 1; d <= 20; ++d) {
    for (int h : {3, 15}) {
      char t[40];
      std::snprintf(t, sizeof t, "2026-01-%02dT%02d:00:00Z", d, h);
      char n[40];
      std::snprintf(n, sizeof n, "s-%02d-%02d", d, h);
      list.push_back({n, "scheduled", at(t), "", 1});
    }
  }
  list.push_back({"m-old", "manual", at("2025-01-01T00:00:00Z"), "", 1});
  list.push_back({"m-new", "manual", at("2026-01-20T16:00:00Z"), "", 1});
  // An entry with an empty kind must survive however old it is.
  list.push_back({"newer-format", "", at("2024-01-01T00:00:00Z"), "", 1});
  // Of the five imports the newest three stay, so x-1 and x-2 go.
  for (int i = 1; i <= 5; ++i) {
    list.push_back({"x-" + std::to_string(i), "imported",
                    at(("2026-01-0" + std::to_string(i) + "T00:00:00Z").c_str()), "", 1});
  }
  std::rotate(list.begin(), list.begin() + 13, list.end());  // order must not matter
  // The result names what to delete. Of 48 entries 33 go: 31 scheduled ones and two imports.
  auto gone = SelectPrune(list, "UTC");
  std::set<std::string> kept;
  for (const auto& i : list) kept.insert(i.name);
  for (const auto& g : gone) kept.erase(g);
  // Days: the newest of 14..20. ISO weeks: 2026-W04 (19-20, already), W03 (12-18: the 18th),
  // W02 (5-11: the 11th), W01 (1-4: the 4th). Months: January (the 20th).
  std::set<std::string> want = {"s-20-15", "s-19-15", "s-18-15", "s-17-15", "s-16-15",
                                "s-15-15", "s-14-15", "s-11-15", "s-04-15", "m-old",
                                "m-new",   "newer-format", "x-5", "x-4", "x-3"};
  EXPECT_EQ(kept, want);
}

TEST(Manifest, EncodedInItsOwnOrder) {
  Manifest m;
  m.app_version = "0.1.0";
  m.install_id = "id";
  m.kind = "manual";
  m.created_at = at("2026-01-02T03:04:05Z");
  std::string text = EncodeManifest(m);
  // Alphabetical order would put app_version first, so this fails if the encoder sorts its keys.
  EXPECT_LT(text.find("\"format\""), text.find("\"app_version\""));
  EXPECT_LT(text.find("\"created_at\""), text.find("\"db_sha256\""));
  EXPECT_NE(text.find("\n  \"uploads\": 0"), std::string::npos);
  auto back = DecodeManifest(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->created_at, m.created_at);
}

}  // namespace
}  // namespace dorvex::localbackup
