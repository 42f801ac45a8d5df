#pragma once

// The checks that the contract puts on text arguments and record fields that
// name files (ArgCheck): run on a call's arguments once they have decoded, before
// the command's own checks and before any lock or work. The first text that
// fails, in argument order, answers the call.

#include <string_view>

#include "base/result.h"
#include "commands/args.h"
#include "commands/table.h"

namespace korvel::commands {

// One text under one check; the error is the user-facing text.
Result<void> check_text(ArgCheck check, std::string_view text);

// Every checked argument of `spec` in `payload`, which has already decoded.
Result<void> check_args(CommandSpec const& spec, Payload const& payload);

}
