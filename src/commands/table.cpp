/*
 * Gives read access to the generated contract tables: the whole spans, and lookups by exact name
 * that answer null when no entry matches.
 */
#include "commands/table.h"

#include "commands/contract_table.h"

namespace korvel::commands {

std::span<CommandSpec const> all_commands()
{
    return contract::kCommands;
}

std::span<RecordSpec const> all_records()
{
    return contract::kRecords;
}

CommandSpec const* find_command(std::string_view name)
{
    return find_command(contract::kCommands, name);
}

CommandSpec const* find_command(std::span<CommandSpec const> commands, std::string_view name)
{
    // The first match wins, and the pointer leads into the caller's span, so that table must
    // outlive it.
    for (auto const& spec : commands) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

RecordSpec const* find_record(std::string_view name)
{
    for (auto const& spec : contract::kRecords) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

}
