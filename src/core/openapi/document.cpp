/*
 * Builds the OpenAPI document as JSON from the route table. BuildDocument walks the routes once:
 * for each documented one it folds the guards, gathers parameters, body and responses into one
 * operation, and collects the named schemas these use. mergeComponents then settles name clashes
 * against the shared schema table and rewrites the operation's references, so it has to run before
 * the operation is moved under its path. Tags and the use of a shared secret are noted along the
 * way and applied after the loop.
 */
#include "core/openapi/document.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace dorvex::openapi {

namespace {

constexpr std::string_view kRefPrefix = "#/components/schemas/";

// The first segment after /api/v1 names the area ("rooms", "auth"); other paths are "system"
// or "public".
std::string tagOf(std::string_view pattern) {
  auto parts = http::SplitPath(pattern);
  // "/api/v1/rooms/:id" splits into api, v1, rooms and :id and gives "rooms"; "/api/v1" alone has
  // too few parts and ends up as "system".
  if (parts.size() >= 3 && parts[0] == "api" && parts[1] == "v1") return std::string(parts[2]);
  if (!parts.empty() && parts[0] == "public") return "public";
  return "system";
}

// Joins the alphanumeric runs of `s`, raising the first character of each and keeping the case of
// the rest: "audit-logs" becomes "AuditLogs". The casts to unsigned char are needed because the
// ctype functions are undefined for negative values.
std::string pascal(std::string_view s) {
  std::string out;
  bool up = true;
  for (char ch : s) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      up = true;
      continue;
    }
    out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch);
    up = false;
  }
  return out;
}

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// GET on /api/v1/rooms/:id gives "getRoomsById". The parameter name is part of the id, so /rooms
// and /rooms/:id stay apart under the same method.
std::string operationId(std::string_view method, std::string_view pattern) {
  std::string id = lowerText(method);
  for (auto part : http::SplitPath(pattern)) {
    if (part == "api" || part == "v1") continue;
    if (part.front() == ':' || part.front() == '*') {
      id += "By" + pascal(part.substr(1));
    } else {
      id += pascal(part);
    }
  }
  return id;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Invalid input: an undecodable body, a failed rule or a malformed parameter";
    case 401:
      return "Missing, invalid or expired credentials";
    case 403:
      return "Permission not held";
    case 404:
      return "Not found";
    case 409:
      return "Conflict with the stored state";
    case 413:
      return "Request body too large";
    case 410:
      return "The link has expired or was already used";
    case 415:
      return "Unsupported media type";
    case 422:
      return "Refused by a business rule";
    case 429:
      return "Rate limit exceeded";
    case 500:
      return "Internal failure: a failure the server reports carries the error envelope; an "
             "unexpected fault answers with no body";
    case 503:
      return "Server busy or a dependency unavailable";
  }
  // OpenAPI requires a description on each response, so a status without its own text still gets
  // one, such as "Status 418".
  return "Status " + std::to_string(status);
}

// Walks objects and arrays to any depth and changes references in place. `from` and `to` are full
// reference strings compared as a whole, so renaming "Room" leaves "RoomType" alone.
void renameRefs(Json& j, const std::string& from, const std::string& to) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() == "$ref" && it->is_string() && it->get<std::string>() == from) {
        *it = to;
      } else {
        renameRefs(*it, from, to);
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) renameRefs(e, from, to);
  }
}

// Adds a route's named schemas to the document. Two modules may name different records alike
// ("CreateCategoryRequest"); the later one is kept under a name prefixed with its area and the
// route's own references follow it.
void mergeComponents(Json& schemas, Components comps, std::vector<Json*> users,
                     const std::string& tag) {
  std::vector<std::pair<std::string, std::string>> renames;
  for (auto& [name, schema] : comps) {
    // A name that is free, or that already holds an equal schema, is shared between routes and
    // needs no rename.
    if (!schemas.contains(name) || schemas[name] == schema) continue;
    std::string fresh = pascal(tag) + name;
    // Stops at a free name or at one already holding this very schema. For the area "rooms" and
    // the name "Item" it tries "RoomsItem", then "RoomsItem2", "RoomsItem3" and so on.
    for (int n = 2; schemas.contains(fresh) && schemas[fresh] != schema; ++n) {
      fresh = pascal(tag) + name + std::to_string(n);
    }
    renames.emplace_back(name, fresh);
  }
  for (const auto& [from, to] : renames) {
    const std::string a = std::string(kRefPrefix) + from, b = std::string(kRefPrefix) + to;
    for (Json* u : users) renameRefs(*u, a, b);
    // The route's named schemas may refer to each other, so their references have to follow the
    // rename as well as those in the operation.
    for (auto& [name, schema] : comps) renameRefs(schema, a, b);
  }
  for (auto& [name, schema] : comps) {
    std::string key = name;
    for (const auto& [from, to] : renames)
      if (from == name) key = to;
    schemas[key] = std::move(schema);
  }
}

Json errorEnvelope() {
  return {
      {"type", "object"},
      {"description", "A failure: `message` and the one entry of `errors` hold its text."},
      {"required", {"data", "errors", "message", "success"}},
      {"properties",
       {{"data",
         {{"type", "object"},
          {"description",
           "Empty, or for an error told apart by its code: the code and the values it names "
           "(for example the room numbers of a booking clash), each a list of texts."},
          {"properties", {{"code", {{"type", "string"}}}}},
          {"additionalProperties", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
        {"errors",
         {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 1}, {"maxItems", 1}}},
        {"message", {{"type", "string"}}},
        {"success", {{"const", false}}}}}};
}

Json successEnvelope(Json data) {
  return {{"type", "object"},
          {"required", {"data", "errors", "message", "success"}},
          {"properties",
           {{"data", std::move(data)},
            {"errors", {{"type", "null"}}},
            {"message", {{"const", ""}}},
            {"success", {{"const", true}}}}}};
}

// The guards of one route folded together. any_of keeps one inner list per guard: {a, b} and {c}
// mean "a or b, and also c", which a single flat list could not express.
struct Guards {
  bool bearer = false;
  bool local_only = false;
  std::string secret_header;
  std::vector<std::string> all_of;
  std::vector<std::vector<std::string>> any_of;
};

Guards fold(const std::vector<Access>& list) {
  Guards g;
  for (const auto& a : list) {
    g.bearer = g.bearer || a.bearer;
    g.local_only = g.local_only || a.local_only;
    // Only one header name is kept; if several guards name one, the last in the list wins.
    if (!a.secret_header.empty()) g.secret_header = a.secret_header;
    g.all_of.insert(g.all_of.end(), a.all_of.begin(), a.all_of.end());
    if (!a.any_of.empty()) g.any_of.push_back(a.any_of);
  }
  return g;
}

// Alternatives of the security requirement: every all-of code plus one code of each any-of set.
Json security(const Guards& g) {
  Json out = Json::array();
  if (!g.secret_header.empty()) out.push_back({{"internalSecret", Json::array()}});
  // Permission codes are written as roles of the bearer scheme, so without a bearer check there is
  // nothing more to list.
  if (!g.bearer) return out;
  // Starts from one alternative holding the all-of codes, and each any-of set multiplies the
  // alternatives by its size. With all_of {a} and the sets {b, c} and {d}, the result is [a, b, d]
  // and [a, c, d]. A bearer check without codes leaves one alternative with an empty list.
  std::vector<std::vector<std::string>> alts{g.all_of};
  for (const auto& set : g.any_of) {
    std::vector<std::vector<std::string>> next;
    for (const auto& alt : alts) {
      for (const auto& code : set) {
        auto a = alt;
        // A code the alternative already holds satisfies this set too, so it is not listed twice.
        if (std::find(a.begin(), a.end(), code) == a.end()) a.push_back(code);
        next.push_back(std::move(a));
      }
    }
    alts = std::move(next);
  }
  for (const auto& alt : alts) out.push_back({{"bearerAuth", alt}});
  return out;
}

std::string guardText(const Guards& g) {
  std::string t;
  auto codes = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& c : v) s += (s.empty() ? "`" : ", `") + c + "`";
    return s;
  };
  if (g.bearer) t += "Requires a bearer access token.";
  if (!g.all_of.empty()) t += " Requires the permission " + codes(g.all_of) + ".";
  for (const auto& set : g.any_of) t += " Requires one of the permissions " + codes(set) + ".";
  if (g.local_only) t += " Answered only to requests from the main computer itself.";
  if (!g.secret_header.empty()) t += " Requires the shared secret in `" + g.secret_header + "`.";
  // Must come before the front() below, which needs a non-empty string. That step removes the
  // leading space left when the first sentence is not the bearer one.
  if (t.empty()) t = "Public.";
  if (t.front() == ' ') t.erase(0, 1);
  return t;
}

}  // namespace

// Decides which routes BuildDocument includes. "/health" has to match exactly, while the other
// areas match by prefix, slash included.
bool Documented(std::string_view pattern) {
  return pattern.starts_with("/api/") || pattern == "/health" || pattern.starts_with("/public/") ||
         pattern.starts_with("/internal/");
}

// Rewrites the router's parameter marks as OpenAPI templates: "/api/v1/rooms/:id" becomes
// "/api/v1/rooms/{id}". The name in braces has to equal the `name` of the path parameter, and both
// are taken as the segment without its first character.
std::string PathOf(std::string_view pattern) {
  std::string out;
  for (auto part : http::SplitPath(pattern)) {
    out += '/';
    if (part.front() == ':' || part.front() == '*') {
      out += "{" + std::string(part.substr(1)) + "}";
    } else {
      out += part;
    }
  }
  return out.empty() ? "/" : out;
}

Json BuildDocument(const std::vector<http::RouteEntry>& routes, const Info& info) {
  Json doc = {{"openapi", "3.1.0"},
              {"info",
               {{"title", info.title},
                {"version", info.version},
                {"description",
                 "The hotel system's JSON API. Every JSON answer is an envelope "
                 "{data, errors, message, success}; a failure carries its text in `message` and "
                 "`errors`. This document is built from the server's route table at start."}}},
              {"servers", Json::array({{{"url", "/"}}})},
              {"paths", Json::object()},
              {"components",
               {{"schemas", {{"ErrorEnvelope", errorEnvelope()}}},
                {"securitySchemes",
                 {{"bearerAuth",
                   {{"type", "http"},
                    {"scheme", "bearer"},
                    {"bearerFormat", "JWT"},
                    {"description",
                     "The access token from /api/v1/auth/login. Its permission codes are listed as "
                     "roles in each operation's security requirement."}}},
                  {"internalSecret",
                   {{"type", "apiKey"}, {"in", "header"}, {"name", "X-Internal-Secret"}}}}}}}};
  // Stays valid while the loop adds paths, because nlohmann::json keeps object members in a
  // std::map by default and inserting there moves no existing element.
  Json& schemas = doc["components"]["schemas"];
  std::set<std::string> tags;
  bool uses_secret = false;

  for (const auto& route : routes) {
    if (!Documented(route.pattern)) continue;
    const std::string tag = tagOf(route.pattern);
    tags.insert(tag);
    // A route without a RouteDoc is described from the defaults: status 200, JSON, no body. It is
    // marked x-undocumented below.
    const RouteDoc d = route.doc.value_or(RouteDoc{});
    const Guards g = fold(route.guards);
    uses_secret = uses_secret || !g.secret_header.empty();

    Json op = {{"operationId", operationId(route.method, route.pattern)},
               {"tags", {tag}},
               {"summary", d.summary.empty() ? route.method + " " + route.pattern : d.summary}};
    std::string text = guardText(g);
    if (!d.description.empty()) text = d.description + "\n\n" + text;
    op["description"] = text;
    if (!route.doc) op["x-undocumented"] = true;

    // A set, so a status named both by the route and by its guards yields one response. The copy
    // is extended as guards, path parameters and the body add their own failures.
    std::set<int> errors = d.errors;
    errors.insert(std::begin(kEveryRoute), std::end(kEveryRoute));
    if (g.bearer || !g.secret_header.empty()) errors.insert(401);
    if (!g.all_of.empty() || !g.any_of.empty()) errors.insert({401, 403});
    if (g.local_only) errors.insert(403);

    Json params = Json::array();
    Components comps;
    std::vector<Json> param_schemas;
    for (auto part : http::SplitPath(route.pattern)) {
      if (part.front() != ':' && part.front() != '*') continue;
      std::string name(part.substr(1));
      // A path parameter is plain text unless the route gave it a schema; only one with a schema
      // adds the 400.
      Schema s = String();
      if (auto it = d.path.find(name); it != d.path.end()) {
        s = it->second;
        errors.insert(400);  // a value that does not parse
      }
      comps.merge(s.components);
      params.push_back({{"name", name}, {"in", "path"}, {"required", true}, {"schema", s.json}});
    }
    for (const auto& q : d.query) {
      Json p = {
          {"name", q.name}, {"in", "query"}, {"required", q.required}, {"schema", q.schema.json}};
      if (!q.description.empty()) p["description"] = q.description;
      // merge moves entries out of its source and `d` is const, so it works on a copy. A name
      // already in comps keeps its first schema, so within one route a name has to stand for one
      // schema.
      Components c = q.schema.components;
      comps.merge(c);
      params.push_back(std::move(p));
    }
    if (!params.empty()) op["parameters"] = std::move(params);

    if (!d.body_type.empty()) {
      op["requestBody"] = {{"required", true},
                           {"content", {{d.body_type, {{"schema", d.body.json}}}}}};
      Components c = d.body.components;
      comps.merge(c);
      errors.insert({400, 413});
    }

    Json responses = Json::object();
    Json ok = {{"description", reason(d.status)}};
    // An empty content type, as Empty() sets for a 204, leaves the response without content. JSON
    // answers are wrapped in the success envelope; other types show their schema bare.
    if (!d.content_type.empty()) {
      Json schema =
          d.content_type == "application/json" ? successEnvelope(d.response.json) : d.response.json;
      ok["content"] = {{d.content_type, {{"schema", std::move(schema)}}}};
      Components c = d.response.components;
      comps.merge(c);
    }
    // Written before the failures, so a status that is also in `errors` would end up with the
    // failure's entry.
    responses[std::to_string(d.status)] = std::move(ok);
    for (int e : errors) {
      // Failures with a content type of their own are described as plain text of that type; the
      // rest refer to the shared error envelope.
      if (auto t = d.error_types.find(e); t != d.error_types.end()) {
        responses[std::to_string(e)] = {
            {"description", reason(e)},
            {"content", {{t->second, {{"schema", {{"type", "string"}}}}}}}};
        continue;
      }
      responses[std::to_string(e)] = {
          {"description", reason(e)},
          {"content",
           {{"application/json",
             {{"schema", {{"$ref", std::string(kRefPrefix) + "ErrorEnvelope"}}}}}}}};
    }
    op["responses"] = std::move(responses);

    // Written even when empty: OpenAPI reads an empty list as an operation that needs no
    // credentials.
    op["security"] = security(g);
    if (!g.all_of.empty()) op["x-permissions"]["allOf"] = g.all_of;
    if (!g.any_of.empty()) {
      // One set is written flat, as ["a", "b"]; several are nested, as [["a", "b"], ["c"]], so a
      // reader of this extension has to handle both forms.
      op["x-permissions"]["anyOf"] = g.any_of.size() == 1 ? Json(g.any_of[0]) : Json(g.any_of);
    }
    if (g.local_only) op["x-local-only"] = true;

    mergeComponents(schemas, std::move(comps), {&op}, tag);
    // Methods on the same pattern share one path entry; a second route with the same method and
    // path would replace the first.
    doc["paths"][PathOf(route.pattern)][lowerText(route.method)] = std::move(op);
  }

  Json tag_list = Json::array();
  for (const auto& t : tags) {
    tag_list.push_back({{"name", t}, {"description", "Routes under " + t + "."}});
  }
  doc["tags"] = std::move(tag_list);
  // Can only be decided after the loop, once the guards of the documented routes have been seen.
  if (!uses_secret) doc["components"]["securitySchemes"].erase("internalSecret");
  return doc;
}

}  // namespace dorvex::openapi
