#pragma once

// The input records that command arguments carry, as their codecs read them.

#include <any>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/table.h"

namespace korvel::commands {

// Reads a record argument of kind Record, OptRecord or RecordList. `value` is
// null when the key is absent or JSON null (only OptRecord gets there).
Result<std::any> read_record_arg(ArgKind kind, std::string_view record, nlohmann::json const* value);

// The C++ type a handler takes for a record kind; null for a record without codec.
std::type_info const* record_arg_type(ArgKind kind, std::string_view record);

// The `gameId` of a record that carries one (the lock key of update_mod_info).
std::string record_game_id(std::string_view record, std::any const& value);

// Each codec's fields as it reads them, for the test that holds them to the contract.
struct RecordFieldShape {
    std::string key;
    Presence presence;
    bool may_miss_in_array;
};
struct RecordShape {
    std::string_view name;
    std::vector<RecordFieldShape> fields;
};
std::vector<RecordShape> record_shapes();

}
