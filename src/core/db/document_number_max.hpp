#pragma once

#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/db/document_number.hpp"
#include "core/error.hpp"

namespace dorvex::db {

// For a series whose documents may be removed (the cashbook's automatic entries): takes the same
// series lock as NextDocumentNumber, then formats the highest number already used in `column`
// plus one, so a removal never makes a number come round again. Numbers not written in the
// series' own format are ignored. While nothing was removed this equals NextDocumentNumber.
Result<std::string> NextDocumentNumberAfterHighest(Tx& tx, const DocumentSeries& series,
                                                   std::string_view column);

}  // namespace dorvex::db
