// Prints the time the server takes for the room status board and a 90-day occupancy calendar
// over 200 rooms with about thirty stays each, measured at the service (database work and
// folding) and over HTTP on loopback (adds routing, guards, JSON and the envelope).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/db/database.hpp"
#include "core/values/date.hpp"
#include "modules/rooms/service.hpp"
#include "support/auth_helpers.hpp"
#include "support/stand_in_reservations.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

using namespace dorvex;

namespace {

constexpr int kRooms = 200;

// The figures go to the original standard output; the in-process server's request lines, which
// it writes to standard output too, go nowhere.
FILE* figures = stdout;
constexpr int kRuns = 40;

// Milliseconds over the kRuns timed calls; the warm-up calls are left out.
struct Figures {
  double median_ms, p95_ms, max_ms;
};

// Calls fn one time after another on the calling thread, so the figures show latency without
// competing load.
Figures measure(const std::function<void()>& fn) {
  for (int i = 0; i < 3; ++i) fn();  // warm the pool, the plan cache and the buffers
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 40 sorted samples the median is ms[20], the upper of the two middle values, and p95 is
  // ms[38], the second largest, so a single slow outlier shows up only in the maximum.
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

void print(const char* what, const Figures& f) {
  std::fprintf(figures, "%-44s median %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", what, f.median_ms, f.p95_ms,
              f.max_ms);
}

// Reports a failed setup step on stderr, which stays connected when stdout is redirected, and
// returns the outcome so that main can stop.
bool check(const Status& st, const char* step) {
  if (!st) std::fprintf(stderr, "%s: %s\n", step, st.error().message.c_str());
  return bool(st);
}

}  // namespace

int main() {
  // Duplicating the descriptor has to come before freopen, which would otherwise leave no way back
  // to the original output. Line buffering makes each figure appear as soon as it is measured,
  // even through a pipe.
  figures = fdopen(dup(STDOUT_FILENO), "w");
  setvbuf(figures, nullptr, _IOLBF, 0);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  testing::UseBootstrapAdmin();
  auto server = testing::TestServer::Start();
  auto db = *db::Connect(testing::TestDatabase::Shared().url());

  // 200 rooms on 10 floors of 5 types, and back-to-back stays of 2 to 4 nights from 20 days ago
  // to 110 days ahead: checked out before today, checked in over today, then confirmed, pending
  // and some cancelled.
  if (!check(db->ExecScript(R"sql(
INSERT INTO room_types (name, code, base_rate, is_active, created_at, updated_at)
  SELECT 'Bench type ' || n, 'BENCH' || n, 5000 + n * 1000, TRUE, NOW(), NOW()
  FROM generate_series(1, 5) n;
INSERT INTO rooms (room_number, room_type_id, floor, status, is_active, created_at, updated_at)
  SELECT (1 + n / 20)::text || lpad((n % 20)::text, 2, '0'),
         (SELECT id FROM room_types WHERE code = 'BENCH' || (1 + n % 5)), 1 + n / 20,
         'AVAILABLE', TRUE, NOW(), NOW()
  FROM generate_series(0, 199) n;
)sql"),
             "rooms"))
    return 1;
  // The next script inserts into the reservation tables, so they have to exist first.
  if (!check(testing::CreateStandInReservationTables(*db), "reservation tables")) return 1;
  // Gives each room 43 stays (k from 0 to 42), 8600 for 200 rooms. On an even floor, k = 0 arrives
  // 20 days ago at 14:00 and leaves 2 days 21 hours later, 17 days ago at 11:00; k = 1 arrives at
  // 14:00 that same day, so stays in one room do not overlap. Odd floors run one day later.
  if (!check(db->ExecScript(R"sql(
INSERT INTO guests (name, nic, phone, nic_photo_url)
  SELECT 'Guest ' || n, 'NIC' || n, '07' || lpad(n::text, 8, '0'), '' FROM generate_series(1, 500) n;
CREATE TEMP TABLE stays AS
  SELECT r.id AS room_id, s.k,
         date_trunc('day', NOW()) - INTERVAL '20 days' + (s.k * 3 + (r.floor % 2)) * INTERVAL '1 day'
           + INTERVAL '14 hours' AS check_in
  FROM rooms r CROSS JOIN generate_series(0, 42) AS s(k);
INSERT INTO reservations (id, guest_id, booking_type, status, check_in, check_out, is_approved,
                          created_by)
  SELECT gen_random_uuid(), (SELECT id FROM guests ORDER BY id OFFSET (s.k * 7) % 500 LIMIT 1),
         'BB',
         CASE WHEN s.check_in + INTERVAL '2 days 21 hours' < NOW() THEN 'CHECKED_OUT'
              WHEN s.check_in <= NOW() THEN 'CHECKED_IN'
              WHEN s.k % 7 = 0 THEN 'CANCELLED'
              WHEN s.k % 2 = 0 THEN 'CONFIRMED' ELSE 'PENDING' END,
         s.check_in, s.check_in + INTERVAL '2 days 21 hours', s.k % 3 = 0,
         (SELECT MIN(id) FROM users)
  FROM stays s;
)sql"),
             "stays"))
    return 1;
  // Link each reservation to its room through the stay it was made from.
  if (!check(db->ExecScript(R"sql(
INSERT INTO reservation_rooms (reservation_id, room_id, room_rate, adults, children)
  SELECT res.id, s.room_id, 6000, 2, 0
  FROM (SELECT id, check_in, row_number() OVER (ORDER BY check_in, id) AS n FROM reservations) res
  JOIN (SELECT room_id, check_in, row_number() OVER (ORDER BY check_in, room_id) AS n FROM stays) s
    ON s.n = res.n;
ANALYZE;
)sql"),
             "reservation rooms"))
    return 1;
  auto counts = db->QueryRow(
      "SELECT (SELECT COUNT(*) FROM rooms WHERE is_active), (SELECT COUNT(*) FROM reservations)");
  std::fprintf(figures, "%lld rooms, %lld stays\n", (long long)counts->Int64(0), (long long)counts->Int64(1));

  // Built directly on the bench's own database handle, so the service timings below involve no
  // request handling.
  rooms::Service service(kit::Deps{db, std::make_shared<SystemClock>(), nullptr});
  const Date today = Date::FromTimePoint(std::chrono::system_clock::now());
  // The service calls and the HTTP query share this range, so their times can be compared.
  const rooms::DateRange range{today, today.AddDays(rooms::kMaxCalendarDays)};
  // An untimed call that proves the calendar works before anything is measured; the timed calls
  // below drop their results or read them without a check, so an error would otherwise go
  // unnoticed.
  auto first = service.Calendar(range);
  if (!first) {
    std::fprintf(stderr, "calendar: %s\n", first.error().message.c_str());
    return 1;
  }
  size_t booked = 0;
  for (const auto& r : *first) booked += r.reservations.size();
  std::fprintf(figures, "a 90-day calendar lists %zu stays\n\n", booked);

  print("status board, service", measure([&] { (void)service.StatusBoard(std::nullopt); }));
  print("status board for a date, service", measure([&] { (void)service.StatusBoard(today); }));
  print("90-day calendar, service", measure([&] { (void)service.Calendar(range); }));
  // Fetches and serialises inside the timed call. Set against the calendar alone and the text
  // alone, it shows how much each part costs.
  print("90-day calendar, service and JSON text", measure([&] {
          auto calendar = service.Calendar(range);
          (void)rooms::CalendarJsonText(*calendar);
        }));
  // Fetched once outside the timing, so the next figure covers only the building of the text.
  auto sample = service.Calendar(range);
  print("90-day calendar, JSON text alone", measure([&] { (void)rooms::CalendarJsonText(*sample); }));
  std::fprintf(figures, "a 90-day calendar answer is %zu bytes\n",
              rooms::CalendarJsonText(*sample).size());

  // Signing in happens once, before the HTTP timings, and the same token serves all their
  // requests.
  auto admin = testing::ApiSession::Admin(server->BaseUrl());
  testing::HttpClient client(server->BaseUrl());
  testing::HttpHeaders auth = {{"Authorization", "Bearer " + admin.token()}};
  const std::string board = "/api/v1/rooms/status-board";
  const std::string calendar = "/api/v1/rooms/calendar?start_date=" + range.start.ToString() +
                               "&end_date=" + range.end.ToString();
  // A failed request is reported on stderr but its time still enters the figures, so an HTTP
  // figure is meaningful only when no such line appears.
  auto get = [&](const std::string& path) {
    auto r = client.Get(path, auth);
    if (!r || r->status != 200) std::fprintf(stderr, "GET %s failed\n", path.c_str());
  };
  print("GET /rooms/status-board over HTTP", measure([&] { get(board); }));
  print("GET /rooms/calendar (90 days) over HTTP", measure([&] { get(calendar); }));
  return 0;
}
