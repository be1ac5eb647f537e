// The fatal error report, which every layer above the host may end a run with:
// "Error NN in WHERE" on the screen, what the tools wrote put in their files, and
// exit status 1. The process layer (files_process.cpp) makes it, as it alone
// reaches the screen and every open file.
#pragma once

#include <string_view>

#include "errors.h"

namespace rost {

[[noreturn]] void FatalError(Error number, std::string_view where);

}  // namespace rost
