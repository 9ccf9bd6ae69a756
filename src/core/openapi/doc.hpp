#pragma once

// How a route describes itself in the API document served at /api/v1/openapi.json.
//
// The document is built at start from the route table, so a route is documented where it is
// registered: the last argument of GET/POST/PUT/PATCH/DELETE is its RouteDoc.
//
//   manage.POST("/rooms", [this](http::Context& c) { CreateRoom(c); },
//               openapi::Doc("Create a room")
//                   .Body(CreateRoomRequestRecord())          // the binding record itself
//                   .Returns(201, RoomSchema())               // schema of the answer's data
//                   .Errors({404, 409}));
//
// What the document adds by itself, so a route never lists it:
//   - the guards: bearer auth (401) and the permission codes (403) come from the guards the
//     group was built with;
//   - a request body: 400 (undecodable body or failed rule) and 413 (body too large);
//   - a path parameter: 400 (an id that does not parse);
//   - every route: 429 (rate limit), 500 and 503 (server busy).
// Errors() lists only what the handler itself may answer beyond those (404, 409, 422...).
// Bodies come from the binding records (types, required members, lengths, one-of values,
// formats), so a changed rule changes the document. Answer schemas are written beside each
// module's ToJson functions in model.cpp (for example RoomSchema() next to ToJson(Room)) with the
// helpers below; Ref() names a schema once under components/schemas.
// A route registered without a RouteDoc still appears, but the API test for the document fails
// until it has one.

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dorvex::openapi {

using Json = nlohmann::json;
// Named schemas a fragment refers to, by name.
using Components = std::map<std::string, Json>;

// A schema fragment together with the named schemas it refers to.
struct Schema {
  Json json = Json::object();
  Components components;
};

inline Schema Any() { return {}; }
inline Schema String() { return {{{"type", "string"}}, {}}; }
inline Schema Format(std::string format) {
  return {{{"type", "string"}, {"format", std::move(format)}}, {}};
}
inline Schema UuidText() { return Format("uuid"); }
inline Schema DateTime() { return Format("date-time"); }
inline Schema DateText() { return Format("date"); }
inline Schema Integer() { return {{{"type", "integer"}}, {}}; }
// Money and quantities: JSON numbers written exactly.
inline Schema Number() { return {{{"type", "number"}}, {}}; }
inline Schema Boolean() { return {{{"type", "boolean"}}, {}}; }
inline Schema Enum(std::initializer_list<std::string_view> values) {
  Json e = Json::array();
  for (auto v : values) e.push_back(std::string(v));
  return {{{"type", "string"}, {"enum", std::move(e)}}, {}};
}
template <class Range>
Schema EnumOf(const Range& values) {
  Json e = Json::array();
  for (const auto& v : values) e.push_back(std::string(v));
  return {{{"type", "string"}, {"enum", std::move(e)}}, {}};
}

// The schema or null.
inline Schema Nullable(Schema s) {
  Json& j = s.json;
  if (j.contains("type") && j["type"].is_string() && !j.contains("enum")) {
    j["type"] = Json::array({j["type"], "null"});
  } else {
    j = {{"anyOf", Json::array({std::move(j), {{"type", "null"}}})}};
  }
  return s;
}

inline Schema ArrayOf(Schema item) {
  return {{{"type", "array"}, {"items", std::move(item.json)}}, std::move(item.components)};
}

// An object whose members are always written (all required) unless listed in `optional`.
struct Member {
  std::string name;
  Schema schema;
};
inline Schema Object(std::vector<Member> members, std::set<std::string> optional = {}) {
  Schema out;
  out.json = {{"type", "object"}, {"properties", Json::object()}};
  Json required = Json::array();
  for (auto& m : members) {
    out.json["properties"][m.name] = std::move(m.schema.json);
    out.components.merge(m.schema.components);
    if (!optional.contains(m.name)) required.push_back(m.name);
  }
  if (!required.empty()) out.json["required"] = std::move(required);
  return out;
}

// `s` kept once under components/schemas as `name`; the fragment refers to it.
inline Schema Ref(const std::string& name, Schema s) {
  Schema out;
  out.components = std::move(s.components);
  out.components[name] = std::move(s.json);
  out.json = {{"$ref", "#/components/schemas/" + name}};
  return out;
}

// A list answer {"<key>": [...], "count": n}, the shape most list routes use.
inline Schema ListAnswer(const std::string& key, Schema item) {
  return Object({{key, ArrayOf(std::move(item))}, {"count", Integer()}});
}

struct Parameter {
  std::string name;
  Schema schema;
  bool required = false;
  std::string description;
};

// A query record's parameters, and whether one of them can be refused (400).
struct QueryDoc {
  std::vector<Parameter> params;
  bool refuses = false;
};

// The documentation of one route. Built with Doc("summary") and the chained setters.
struct RouteDoc {
  std::string summary;
  std::string description;

  // Request.
  std::string body_type;  // empty: no body; "application/json"; "multipart/form-data"
  Schema body;
  std::vector<Parameter> query;
  std::map<std::string, Schema> path;  // path parameters that are not plain text

  // Answer: its status, its content type (empty: no body) and the schema of the envelope's
  // `data` (JSON) or of the body itself (other types).
  int status = 200;
  std::string content_type = "application/json";
  Schema response;
  std::set<int> errors;
  std::map<int, std::string> error_types;  // failures answered with a non-JSON body (a page)

  RouteDoc& Describe(std::string text) {
    description = std::move(text);
    return *this;
  }
  // A JSON body checked by a binding record (anything with a free DocSchema(record)).
  template <class R>
  RouteDoc& Body(const R& record) {
    body_type = "application/json";
    body = DocSchema(record);
    return *this;
  }
  RouteDoc& BodySchema(Schema s, std::string type = "application/json") {
    body_type = std::move(type);
    body = std::move(s);
    return *this;
  }
  RouteDoc& Query(std::string name, Schema s, std::string text = {}, bool required = false) {
    query.push_back({std::move(name), std::move(s), required, std::move(text)});
    return *this;
  }
  // The parameters of a query record (anything with a free DocQuery(record)).
  template <class R>
  RouteDoc& Query(const R& record) {
    QueryDoc q = DocQuery(record);
    query.insert(query.end(), q.params.begin(), q.params.end());
    if (q.refuses) errors.insert(400);
    return *this;
  }
  RouteDoc& Path(std::string name, Schema s) {
    path[std::move(name)] = std::move(s);
    return *this;
  }
  RouteDoc& Returns(int code, Schema s = Any()) {
    status = code;
    response = std::move(s);
    return *this;
  }
  // An answer with no body (204).
  RouteDoc& Empty(int code = 204) {
    status = code;
    content_type.clear();
    response = {};
    return *this;
  }
  // An answer that is not JSON (a page, a file).
  RouteDoc& ReturnsContent(int code, std::string type, Schema s = String()) {
    status = code;
    content_type = std::move(type);
    response = std::move(s);
    return *this;
  }
  RouteDoc& Errors(std::initializer_list<int> codes) {
    errors.insert(codes.begin(), codes.end());
    return *this;
  }
  // A failure answered with a body of another type (a page saying a link is gone).
  RouteDoc& ErrorContent(int code, std::string type) {
    errors.insert(code);
    error_types[code] = std::move(type);
    return *this;
  }
};

inline RouteDoc Doc(std::string summary) {
  RouteDoc d;
  d.summary = std::move(summary);
  return d;
}

// What one route guard checks, carried by the guard so the document states it.
struct Access {
  bool bearer = false;              // the access-token check
  std::vector<std::string> all_of;  // every code is needed
  std::vector<std::string> any_of;  // at least one code is needed
  bool local_only = false;          // only requests from this computer
  std::string secret_header;        // a shared secret in this header
};

}  // namespace dorvex::openapi
