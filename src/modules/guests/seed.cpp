/*
 * Adds a fixed set of sample guests through the guest service, so they pass the same trimming,
 * length checks and error translation as guests created by request. The table is walked in order:
 * each guest is looked up by identity number and created when missing, so a second run adds only
 * what is absent. The first failed creation ends the run, and the guests made before it stay.
 */
#include "modules/guests/seed.hpp"

#include <memory>
#include <string>

#include "core/log/logger.hpp"
#include "core/values/clock.hpp"
#include "modules/guests/service.hpp"

namespace dorvex::guests {

namespace {

struct SampleGuest {
  const char* name;
  const char* nic;
  const char* phone;
  const char* email;
  const char* nationality;
};

// Changing an identity number here makes the next run create that guest again, which then fails on
// the phone already taken.
constexpr SampleGuest kSampleGuests[] = {
    {"Kasun Perera", "199012345678", "0771234501", "kasun.perera@example.com", "Sri Lankan"},
    {"Nimali Fernando", "198765432109", "0712345602", "nimali.fernando@example.com", "Sri Lankan"},
    {"James Whitmore", "GBR-JW-19850314", "0763456703", "james.whitmore@example.com", "British"},
    {"Priya Raman", "IND-PR-19920721", "0754567804", "priya.raman@example.com", "Indian"},
    {"Li Wei", "CHN-LW-19880909", "0725678905", "li.wei@example.com", "Chinese"},
    {"Tharindu Jayasinghe", "199523456781", "0786789006", "tharindu.j@example.com", "Sri Lankan"},
    {"Dilani Wickramasinghe", "199334567812", "0707890107", "dilani.w@example.com", "Sri Lankan"},
    {"Olivia Bennett", "AUS-OB-19900102", "0748901208", "olivia.bennett@example.com",
     "Australian"},
};

}  // namespace

Status SeedSampleGuests(db::Database& db) {
  // The seed runs on the caller's pool; the service must not own it.
  std::shared_ptr<db::Database> borrowed(&db, [](db::Database*) {});
  // Empty settings are enough, because only CreateUploadToken reads them.
  Service service(kit::Deps{borrowed, std::make_shared<SystemClock>(), nullptr}, Service::Settings{});
  for (const auto& s : kSampleGuests) {
    auto found = service.Repo().FindByNIC(db, s.nic);
    if (!found || *found) continue;
    CreateGuestRequest req;
    req.Name = s.name;
    req.NIC = s.nic;
    req.Phone = s.phone;
    req.Email = s.email;
    req.Nationality = s.nationality;
    if (auto g = service.Create(req); !g) {
      return Fail(g.error().Wrap(std::string("create guest ") + s.name));
    }
    log::Line(std::string("  + Guest: ") + s.name);
  }
  return Ok();
}

}  // namespace dorvex::guests
