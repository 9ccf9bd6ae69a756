/*
 * Fills the room tables from two fixed lists, looking each row up by its natural key through the
 * repository and creating the missing ones through the service. Types must be seeded before rooms,
 * because a room finds its type by code in the database. A second run skips the rows it finds. The
 * first failed creation ends the run with an error naming the row, and no transaction opened here
 * spans the loop.
 */
#include "modules/rooms/seed.hpp"

#include <memory>
#include <string>

#include "core/log/logger.hpp"
#include "modules/rooms/service.hpp"

namespace dorvex::rooms {

namespace {

struct SampleType {
  const char* name;
  const char* code;
  const char* description;
  int base_rate;
};

constexpr SampleType kSampleTypes[] = {
    {"Standard Room", "STD", "Comfortable standard room with queen bed", 5500},
    {"Deluxe Room", "DLX", "Spacious deluxe room with king bed and garden view", 8500},
    {"Superior Room", "SPR", "Superior room with king bed and partial sea view", 10500},
    {"Suite", "STE", "Luxury suite with separate living area and sea view", 18000},
    {"Family Room", "FAM", "Spacious family room with two double beds", 12000},
};

struct SampleRoom {
  const char* number;
  int floor;
  // Matched against the codes in the database, not against kSampleTypes directly, so a code
  // changed in one table must change in the other.
  const char* type_code;
};

constexpr SampleRoom kSampleRooms[] = {
    {"101", 1, "STD"}, {"102", 1, "STD"}, {"103", 1, "STD"}, {"104", 1, "STD"}, {"105", 1, "STD"},
    {"106", 1, "STD"}, {"201", 2, "DLX"}, {"202", 2, "DLX"}, {"203", 2, "DLX"}, {"204", 2, "SPR"},
    {"205", 2, "SPR"}, {"206", 2, "SPR"}, {"301", 3, "STE"}, {"302", 3, "STE"}, {"303", 3, "FAM"},
    {"304", 3, "FAM"}, {"305", 3, "DLX"}, {"306", 3, "DLX"},
};

// The result points at `db` without keeping it alive, so it must not outlive the caller's
// Database; both callers hold it as a local.
std::shared_ptr<Service> serviceOver(db::Database& db) {
  // The seed runs on the caller's pool; the service must not own it.
  std::shared_ptr<db::Database> borrowed(&db, [](db::Database*) {});
  return std::make_shared<Service>(kit::Deps{borrowed, std::make_shared<SystemClock>(), nullptr});
}

}  // namespace

Status SeedSampleRoomTypes(db::Database& db) {
  auto service = serviceOver(db);
  Repository repo;
  for (const auto& s : kSampleTypes) {
    auto found = db.ReadTx([&](db::Tx& tx) { return repo.FindRoomTypeByCode(tx, s.code); });
    // Two layers: `!found` is a failed look-up, `*found` an existing type. The look-up covers
    // types in any state, so an inactive STD still prevents a new one.
    if (!found || *found) continue;
    CreateRoomTypeRequest req;
    req.Name = s.name;
    req.Code = s.code;
    req.Description = s.description;
    req.BaseRate = Decimal(s.base_rate);
    if (auto t = service->CreateRoomType(req); !t) {
      return Fail(t.error().Wrap(std::string("create room type ") + s.code));
    }
    log::Line(std::string("  + Room type: ") + s.name);
  }
  return Ok();
}

Status SeedSampleRooms(db::Database& db) {
  auto service = serviceOver(db);
  Repository repo;
  for (const auto& s : kSampleRooms) {
    // One autocommit statement that sees active rooms only, so a number held just by a deactivated
    // room goes on to creation.
    auto found = repo.FindActiveRoomByNumber(db, s.number);
    if (!found || *found) continue;
    auto type = db.ReadTx([&](db::Tx& tx) { return repo.FindRoomTypeByCode(tx, s.type_code); });
    if (!type) continue;
    // The look-up worked but no type has this code, which is logged; a failed look-up above skips
    // the room silently.
    if (!*type) {
      log::Line(std::string("  ⚠ Room type code ") + s.type_code + " not found, skipping room " +
                s.number);
      continue;
    }
    CreateRoomRequest req;
    req.RoomNumber = s.number;
    // The list knows only type codes, so the id comes from the row just read.
    req.RoomTypeID = (*type)->id.ToString();
    req.Floor = s.floor;
    req.Status = "AVAILABLE";
    if (auto r = service->CreateRoom(req); !r) {
      return Fail(r.error().Wrap(std::string("create room ") + s.number));
    }
    log::Line(std::string("  + Room: ") + s.number + " (floor " + std::to_string(s.floor) +
              ", type " + s.type_code + ")");
  }
  return Ok();
}

}  // namespace dorvex::rooms
