#pragma once

// The command table as the contract file declares it. The entries themselves are
// generated (commands/contract_table.h, from src/commands/contract.json); this
// header gives their shape and the lookup by exact name.

#include <span>
#include <string_view>

namespace korvel::commands {

// How a call runs: the synchronous wrapper and the inline commands answer on the
// calling (main) thread before invoke returns; asynchronous commands answer from
// their adapter task on the runtime.
enum class Frame { Sync,
    Async,
    Inline };

// The argument kinds; record kinds name their record.
enum class ArgKind {
    String,
    OptString,
    Bool,
    OptBool,
    OptU32,
    U64,
    OptU64,
    OptF32,
    F64,
    I64,
    OptI64,
    StringList,
    OptStringList,
    Record,
    OptRecord,
    RecordList,
};

// What a successful call answers: the handler's value, always null, or raw bytes.
enum class Answer { Value,
    Null,
    Bytes };

// What a text argument (or each text of a list) must be before any work runs,
// checked on the decoded arguments before a game lock is taken.
enum class ArgCheck {
    None,
    Path, // no NUL: the system would read the path only up to it
    AbsolutePath, // no NUL, and absolute unless blank: never resolved against the working folder
    ModName, // a mod's file name: it and its key are one path component each
};

// How a decoding failure is worded. The mod manager's frame names the call's
// keys ("command x missing required key y"); the game box's reads the
// arguments as one record's fields ("missing field `y`") and names a wrong
// value by its kind alone ("invalid type: integer, expected a string").
enum class ArgWording { CommandKeys,
    RecordFields };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    std::string_view record; // for the record kinds
    ArgCheck check = ArgCheck::None;
};

struct CommandSpec {
    std::string_view name;
    Frame frame;
    std::span<ArgSpec const> args;
    std::string_view lock_key; // "", "gameId" or "input.gameId"
    std::string_view lead; // prefixed to the text of a task that failed abnormally
    bool page_allowed;
    bool secret_args; // never log an argument value of this command
    Answer answer;
    std::span<std::string_view const> events;
    ArgWording wording = ArgWording::CommandKeys;
};

enum class Presence { Required,
    Defaulted,
    Optional };

struct FieldSpec {
    std::string_view key;
    ArgKind kind;
    std::string_view record;
    Presence presence;
    std::string_view default_json; // for defaulted fields
    bool may_miss_in_array; // may be left off at the end of the array form
    ArgCheck check = ArgCheck::None;
};

struct RecordSpec {
    std::string_view name;
    std::span<FieldSpec const> fields;
};

std::span<CommandSpec const> all_commands();
std::span<RecordSpec const> all_records();

// Whole-name, byte-for-byte match: no case folding, no trimming, no prefixes.
CommandSpec const* find_command(std::string_view name);
// The same in another program's table.
CommandSpec const* find_command(std::span<CommandSpec const> commands, std::string_view name);
RecordSpec const* find_record(std::string_view name);

}
