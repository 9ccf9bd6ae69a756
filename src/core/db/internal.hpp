#pragma once

// Private to src/core/db: helpers shared by its translation units.

#include "core/error.hpp"

namespace dorvex::db::internal {

// The Error for the exception being handled; call only inside a catch block.
Error CurrentError();

}  // namespace dorvex::db::internal
