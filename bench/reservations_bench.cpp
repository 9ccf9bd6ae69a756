// Sixteen desks booking random rooms and dates at once in a hotel of 200 rooms with a year of
// stays: prints bookings per second and the 95th percentile over HTTP (POST /reservations, which
// locks the room, checks availability, writes the stay and answers it reloaded), then the same
// for the booking transaction's own SQL run by pgbench with 16 clients, and their ratio.
// Refused bookings (409, the room is taken) count as answered bookings on both sides.
// Usage: reservations_bench [seconds per run, default 15] [rooms, default 200]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/db/database.hpp"
#include "core/values/date.hpp"
#include "support/auth_helpers.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

using namespace dorvex;

namespace {

// Sets the number of HTTP desks as well as pgbench's clients and threads, so both runs book with
// the same concurrency.
constexpr int kClients = 16;

// Result lines go through this handle because main points stdout at /dev/null; a plain printf
// after that would be lost.
FILE* figures = stdout;

bool check(const Status& st, const char* step) {
  if (!st) std::fprintf(stderr, "%s: %s\n", step, st.error().message.c_str());
  return bool(st);
}

// Sorts its own copy, so the caller's samples keep their order. The index is the size times p, cut
// to a whole number: 50 samples at 0.95 give 47.5, so v[47], the 48th smallest. The cap at size -
// 1 keeps p = 1 inside the vector, and an empty vector gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// The outcome of one load. The pgbench run leaves booked and failed at zero; the booked figures
// printed at the end come from counting rows in the table.
struct Run {
  double per_second = 0;
  double p95_ms = 0;
  int64_t answered = 0, booked = 0, failed = 0;
};

// The stays of the hotel: for each room, one every five days from half a year ago to half a year
// ahead, of two to four nights (so one to three days stay free between them); those already over
// are checked out, the one over today checked in, the rest confirmed, pending or cancelled.
const char* kStays = R"sql(
CREATE TEMP TABLE bench_stays AS
  SELECT gen_random_uuid() AS id, r.id AS room_id, r.n,
         date_trunc('day', NOW()) - INTERVAL '180 days' + (s.k * 5 + r.n % 3) * INTERVAL '1 day'
           + INTERVAL '14 hours' AS check_in,
         2 + (s.k + r.n) % 3 AS nights, s.k
  FROM (SELECT id, row_number() OVER (ORDER BY room_number) AS n FROM rooms) r
  CROSS JOIN generate_series(0, 72) AS s(k);
INSERT INTO reservations (id, guest_id, booking_type, status, check_in, check_out, total_amount,
                          created_by, is_approved, created_at, updated_at)
  SELECT s.id, g.id, 'BB',
         CASE WHEN s.check_in + s.nights * INTERVAL '1 day' < NOW() THEN 'CHECKED_OUT'
              WHEN s.check_in <= NOW() THEN 'CHECKED_IN'
              WHEN s.k % 9 = 0 THEN 'CANCELLED'
              WHEN s.k % 2 = 0 THEN 'CONFIRMED' ELSE 'PENDING' END,
         s.check_in, s.check_in + s.nights * INTERVAL '1 day' - INTERVAL '3 hours',
         s.nights * 6000, (SELECT MIN(id) FROM users), s.k % 3 = 0, NOW(), NOW()
  FROM bench_stays s JOIN bench_guests g ON g.n = 1 + (s.k * 7 + s.n) % 500;
INSERT INTO reservation_rooms (reservation_id, room_id, room_rate, adults, children, total_amount,
                               created_at, updated_at)
  SELECT s.id, s.room_id, 6000, 2, 0, s.nights * 6000, NOW(), NOW() FROM bench_stays s;
ANALYZE;
)sql";

// The booking transaction as the service runs it, for one random room and stay; a taken room
// writes nothing, as the service answers 409.
const char* kPgbenchScript = R"sql(\set room random(1, :rooms)
\set day random(1, 365)
\set nights random(1, 3)
\set guest random(1, 500)
SELECT room_id, guest_id FROM bench_picks WHERE room_n = :room AND guest_n = :guest \gset
BEGIN;
SELECT id FROM rooms WHERE id = ANY(ARRAY[':room_id']::uuid[]) ORDER BY id FOR UPDATE;
SELECT COUNT(*) AS clashes FROM (SELECT DISTINCT rm.room_number FROM reservation_rooms rr
  JOIN reservations res ON res.id = rr.reservation_id JOIN rooms rm ON rm.id = rr.room_id
  WHERE rr.room_id = ANY(ARRAY[':room_id']::uuid[])
  AND res.status IN ('PENDING', 'CONFIRMED', 'CHECKED_IN')
  AND res.check_in < ((':base'::date + :day + :nights)::timestamp + INTERVAL '12 hours') AT TIME ZONE 'UTC'
  AND res.check_out > ((':base'::date + :day)::timestamp + INTERVAL '12 hours') AT TIME ZONE 'UTC'
  AND (NULL::uuid IS NULL OR res.id <> NULL::uuid) ORDER BY rm.room_number) c \gset
\if :clashes = 0
INSERT INTO reservations (guest_id, booking_type, status, check_in, check_out, total_amount,
  notes, created_by, is_approved, checked_in_at, created_at, updated_at)
  VALUES (':guest_id', 'RO', 'PENDING',
  ((':base'::date + :day)::timestamp + INTERVAL '12 hours') AT TIME ZONE 'UTC',
  ((':base'::date + :day + :nights)::timestamp + INTERVAL '12 hours') AT TIME ZONE 'UTC',
  :nights * 6000, 'bench-load', :user, FALSE, NULL, NOW(), NOW()) RETURNING id AS res_id \gset
INSERT INTO reservation_rooms (reservation_id, room_id, room_rate, adults, children,
  total_amount, created_at, updated_at)
  VALUES (':res_id', ':room_id', 6000, 2, 0, :nights * 6000, NOW(), NOW());
\endif
COMMIT;
)sql";

}  // namespace

// Runs the HTTP load and then the pgbench load on the same hotel, counting and then removing the
// new bookings after each. Returns 1 when a setup step or pgbench fails.
int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and the lower bound turns that into 1, so a mistyped
  // argument means a run of one second, not the default.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int rooms = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  // The descriptor must be duplicated before freopen redirects stdout; afterwards descriptor 1
  // would already lead to /dev/null.
  figures = fdopen(dup(STDOUT_FILENO), "w");
  setvbuf(figures, nullptr, _IOLBF, 0);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  testing::UseBootstrapAdmin();
  auto server = testing::TestServer::Start();
  auto& tdb = testing::TestDatabase::Shared();
  auto db = *db::Connect(tdb.url());

  // Zero padding makes text order equal to number order: 'B0002' sorts before 'B0010', while 'B2'
  // would come after 'B10'. Floors change at multiples of twenty: n = 19 is on floor 1, n = 20 on
  // floor 2.
  std::string hotel =
      "INSERT INTO room_types (name, code, base_rate, is_active, created_at, updated_at) "
      "VALUES ('Bench', 'BENCH', 6000, TRUE, NOW(), NOW());"
      "INSERT INTO rooms (room_number, room_type_id, floor, status, is_active, created_at, "
      "updated_at) SELECT 'B' || lpad(n::text, 4, '0'), (SELECT id FROM room_types WHERE code = "
      "'BENCH'), 1 + n / 20, 'AVAILABLE', TRUE, NOW(), NOW() FROM generate_series(1, " +
      std::to_string(rooms) +
      ") n;"
      "INSERT INTO guests (name, phone, created_at, updated_at) SELECT 'Guest ' || n, "
      "'07' || lpad(n::text, 8, '0'), NOW(), NOW() FROM generate_series(1, 500) n;"
      "CREATE TABLE bench_guests AS SELECT id, row_number() OVER (ORDER BY phone) AS n "
      "FROM guests;";
  if (!check(db->ExecScript(hotel), "hotel")) return 1;
  // Needs the rooms and bench_guests of the script before it. Each room gets 73 stays (k from 0 to
  // 72), 14600 for 200 rooms. For n = 1 and k = 0 the guest arrives 179 days ago at 14:00 for 2 +
  // 1 % 3 = 3 nights and leaves 176 days ago at 11:00; the next stay begins 174 days ago, so two
  // nights stay free.
  if (!check(db->ExecScript(kStays), "stays")) return 1;
  // For pgbench: a room and a guest by number, in one look-up outside the transaction.
  if (!check(db->ExecScript(
                 "CREATE TABLE bench_picks AS SELECT r.id AS room_id, r.n AS room_n, g.id AS "
                 "guest_id, g.n AS guest_n FROM (SELECT id, row_number() OVER (ORDER BY "
                 "room_number) AS n FROM rooms) r CROSS JOIN bench_guests g;"
                 "CREATE UNIQUE INDEX ON bench_picks (room_n, guest_n); ANALYZE bench_picks;"),
             "picks"))
    return 1;
  auto counts = db->QueryRow(
      "SELECT (SELECT COUNT(*) FROM rooms), (SELECT COUNT(*) FROM reservations), "
      "(SELECT MIN(id) FROM users)");
  std::fprintf(figures, "%lld rooms, %lld stays over a year, %d clients, %d s per run\n",
               (long long)counts->Int64(0), (long long)counts->Int64(1), kClients, seconds);
  const int64_t user = counts->Int64(2);

  std::vector<std::string> room_ids, guest_ids;
  // Each result is kept while its rows are read.
  auto room_rows = db->Query("SELECT id::text FROM rooms ORDER BY room_number");
  auto guest_rows = db->Query("SELECT id::text FROM bench_guests ORDER BY n");
  if (!room_rows || !guest_rows) return 1;
  for (const auto& row : *room_rows) room_ids.push_back(row.Text(0));
  for (const auto& row : *guest_rows) guest_ids.push_back(row.Text(0));
  // Day zero for both loads: pgbench gets the same date as its base variable, and drawn days begin
  // at 1, so the earliest stay starts the day after.
  const Date base = Date::FromTimePoint(std::chrono::system_clock::now());

  // Over HTTP: each desk books one random room for one to three nights in the coming year.
  auto admin = testing::ApiSession::Admin(server->BaseUrl());
  const std::string token = admin.token();
  // Each desk sends a booking, waits for the answer and sends the next until the time is up, so a
  // slower server lowers the rate instead of building up a queue.
  auto http = [&]() {
    Run out;
    // One vector per desk, all in place before the threads start; each thread appends only to its
    // own, so no lock is needed. The counters are shared and hence atomic.
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int64_t> answered{0}, booked{0}, failed{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> desks;
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
      // c is copied because the loop changes it while the threads run. The rest is captured by
      // reference, which holds because the desks are joined before the lambda returns.
      desks.emplace_back([&, c] {
        testing::HttpClient client(server->BaseUrl());
        testing::HttpHeaders auth = {{"Authorization", "Bearer " + token}};
        // A fixed seed repeats a desk's sequence of draws from one bench run to the next, while
        // different seeds keep the desks from asking for the same rooms in step.
        std::mt19937 rng(1000 + c);
        while (std::chrono::steady_clock::now() < deadline) {
          int day = 1 + int(rng() % 365), nights = 1 + int(rng() % 3);
          nlohmann::json body = {
              {"guest_id", guest_ids[rng() % guest_ids.size()]},
              {"booking_type", "RO"},
              {"check_in", base.AddDays(day).ToString() + "T12:00"},
              {"check_out", base.AddDays(day + nights).ToString() + "T12:00"},
              {"notes", "bench-load"},
              {"rooms", nlohmann::json::array({{{"room_id", room_ids[rng() % room_ids.size()]},
                                                {"room_rate", 6000}}})}};
          auto s = std::chrono::steady_clock::now();
          auto r = client.Post("/api/v1/reservations", body, auth);
          latencies[c].push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s)
                  .count());
          // The latency is already stored, so a failed call still counts in the percentile, though
          // not in the rate.
          if (!r || (r->status != 201 && r->status != 409)) {
            ++failed;
            continue;
          }
          ++answered;
          if (r->status == 201) ++booked;
        }
      });
    }
    for (auto& d : desks) d.join();
    // Taken after the joins: a request sent just before the deadline ends after it, so the rate is
    // divided by the time really spent, say 15.2 s rather than 15.
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    out.answered = answered;
    out.booked = booked;
    out.failed = failed;
    out.per_second = double(answered) / elapsed;
    out.p95_ms = percentile(all, 0.95);
    return out;
  };

  // The same transaction by pgbench, on its own connections; the password reaches it through a
  // private password file, never its command line or environment values.
  auto pgbench = [&]() -> std::optional<Run> {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("dorvex-resv-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto& info = tdb.cluster();
    {
      // The inner block closes the stream, so the line is written out before chmod and pgbench
      // reach the file. Host, port, database and user must match the connection string below, or
      // libpq finds no password.
      std::ofstream pass(dir / "pgpass");
      pass << "127.0.0.1:" << info.port << ":" << tdb.name() << ":" << info.user << ":"
           << info.password << "\n";
    }
    // libpq ignores a password file that group or others can read.
    chmod((dir / "pgpass").c_str(), 0600);
    // The unnamed stream closes at the end of the statement, so the script is complete before
    // pgbench opens it.
    std::ofstream(dir / "book.sql") << kPgbenchScript;
    // -n skips the vacuum of pgbench's standard tables, which the script does not use. -l writes
    // the transaction logs into the directory entered by cd, and the -D values fill the script's
    // variables.
    std::string cmd = "cd '" + dir.string() + "' && PGPASSFILE='" + (dir / "pgpass").string() +
                      "' pgbench -n -f book.sql -c " + std::to_string(kClients) + " -j " +
                      std::to_string(kClients) + " -T " + std::to_string(seconds) +
                      " -D rooms=" + std::to_string(room_ids.size()) +
                      " -D base=" + base.ToString() + " -D user=" + std::to_string(user) +
                      " -l --log-prefix=tx 'host=127.0.0.1 port=" + std::to_string(info.port) +
                      " dbname=" + tdb.name() + " user=" + info.user + "' > pgbench.out 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream report(dir / "pgbench.out");
    std::stringstream text;
    text << report.rdbuf();
    if (rc != 0) {
      std::fprintf(stderr, "pgbench failed:\n%s\n", text.str().c_str());
      fs::remove_all(dir);
      return std::nullopt;
    }
    Run out;
    std::vector<double> all;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.path().filename().string().starts_with("tx.")) continue;
      std::ifstream log(entry.path());
      std::string line;
      // client id, transaction number, latency in microseconds, script, epoch seconds, µs
      while (std::getline(log, line)) {
        std::istringstream f(line);
        long client = 0, number = 0;
        double micros = 0;
        if (f >> client >> number >> micros) all.push_back(micros / 1000.0);
      }
    }
    std::string s = text.str();
    // The 6 is the length of "tps = ", and atof stops at the first character after the number.
    // Without a match the rate stays 0.
    auto at = s.find("tps = ");
    if (at != std::string::npos) out.per_second = std::atof(s.c_str() + at + 6);
    // Counts logged transactions, including those that found the room taken and wrote nothing,
    // just as a 409 counts as answered over HTTP.
    out.answered = int64_t(all.size());
    out.p95_ms = percentile(all, 0.95);
    fs::remove_all(dir);
    return out;
  };

  // Both loads mark their bookings with this note and the stays of the setup carry none, so only
  // new bookings are counted.
  auto added = [&] {
    return db->QueryRow("SELECT COUNT(*) FROM reservations WHERE notes = 'bench-load'")->Int64(0);
  };
  // Takes the new bookings away so that pgbench meets the same free rooms as HTTP did; count them
  // with added() first. VACUUM cannot run inside a transaction block, so each statement is sent by
  // itself.
  auto reset = [&] {
    (void)db->Exec("DELETE FROM reservations WHERE notes = 'bench-load'");
    (void)db->Exec("VACUUM ANALYZE reservations");
    (void)db->Exec("VACUUM ANALYZE reservation_rooms");
  };

  Run h = http();
  const int64_t http_booked = added();
  reset();
  auto p = pgbench();
  const int64_t sql_booked = added();
  reset();
  auto overlaps = db->QueryRow(
      "SELECT COUNT(*) FROM reservation_rooms a JOIN reservation_rooms b ON a.room_id = b.room_id "
      "AND a.id < b.id WHERE a.occupying AND b.occupying AND a.stay && b.stay");

  std::fprintf(figures,
               "\nPOST /reservations over HTTP  %8.1f bookings/s   p95 %7.2f ms   "
               "(%lld answered, %lld booked, %lld failed)\n",
               h.per_second, h.p95_ms, (long long)h.answered, (long long)http_booked,
               (long long)h.failed);
  // Checked only after the HTTP line is printed, so a failed pgbench run does not lose those
  // figures.
  if (!p) return 1;
  std::fprintf(figures,
               "same transaction by pgbench   %8.1f bookings/s   p95 %7.2f ms   "
               "(%lld answered, %lld booked)\n",
               p->per_second, p->p95_ms, (long long)p->answered, (long long)sql_booked);
  // A rate of 0, left when the report held no tps figure, prints 0 instead of dividing by zero.
  std::fprintf(figures, "HTTP / pgbench rate           %8.2f\n",
               p->per_second > 0 ? h.per_second / p->per_second : 0.0);
  std::fprintf(figures, "overlapping active stays after both runs: %lld\n",
               (long long)overlaps->Int64(0));
  return 0;
}
