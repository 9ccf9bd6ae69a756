#pragma once

#include <map>
#include <string_view>
#include <vector>

namespace dorvex::app {

// One schema file of a module and the tables it brings, in migration order.
struct SchemaFile {
  std::string_view file;                 // "<module>/<file>.sql" under src/modules
  std::vector<std::string_view> tables;  // documentation and existence checks
};

// The order in which the table migration applies the module schema files. A module adds its
// tables by placing schema.sql in its folder and adding a line here at its place in the order.
const std::vector<SchemaFile>& SchemaOrder();

// Every src/modules/*/*.sql, keyed "<module>/<file>" (generated at build time).
const std::map<std::string_view, std::string_view>& EmbeddedSchemas();

}  // namespace dorvex::app
