/*
 * Holds the commands' handlers by name and admits one only if it fits the command table. Each
 * registration passes through accepts, which compares its form and C++ parameter types with the
 * command's spec; a misfit is logged and kept in m_problems instead of being stored. Registration
 * comes first, then verified reports the collected problems, and the dispatcher looks up slots
 * with find.
 */
#include "commands/handlers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"

namespace korvel::commands {

// These types must be the ones decoding really stores, since handlers later extract their
// arguments by exact type. Record kinds depend on the record's name and are resolved in the record
// table.
std::type_info const* arg_type(ArgKind kind, std::string_view record)
{
    switch (kind) {
    case ArgKind::String:
        return &typeid(std::string);
    case ArgKind::OptString:
        return &typeid(std::optional<std::string>);
    case ArgKind::Bool:
        return &typeid(bool);
    case ArgKind::OptBool:
        return &typeid(std::optional<bool>);
    case ArgKind::OptU32:
        return &typeid(std::optional<std::uint32_t>);
    case ArgKind::U64:
        return &typeid(std::uint64_t);
    case ArgKind::OptU64:
        return &typeid(std::optional<std::uint64_t>);
    case ArgKind::OptF32:
        return &typeid(std::optional<float>);
    case ArgKind::F64:
        return &typeid(double);
    case ArgKind::I64:
        return &typeid(std::int64_t);
    case ArgKind::OptI64:
        return &typeid(std::optional<std::int64_t>);
    case ArgKind::StringList:
        return &typeid(std::vector<std::string>);
    case ArgKind::OptStringList:
        return &typeid(std::optional<std::vector<std::string>>);
    case ArgKind::Record:
    case ArgKind::OptRecord:
    case ArgKind::RecordList:
        return record_arg_type(kind, record);
    }
    return nullptr;
}

// Stops at the first misfit, so one registration adds at most one problem. The name is resolved
// first because the later tests read its spec.
bool HandlerRegistry::accepts(std::string_view name, Form form, std::vector<std::type_info const*> const& types,
    std::vector<std::type_info const*> const* check_types)
{
    auto refuse = [&](std::string why) {
        auto text = fmt::format("{}: {}", name, why);
        log::get("korvel_lib")->error("handler registration refused: {}", text);
        m_problems.push_back(std::move(text));
        return false;
    };
    auto const* spec = find_command(m_commands, name);
    if (spec == nullptr)
        return refuse("not a command of the contract");
    if (m_slots.contains(name))
        return refuse("registered twice");
    if (spec->frame != Frame::Async && form != Form::Direct)
        return refuse("a synchronous or inline command runs directly on the calling thread");
    // Together with the test above, this means a command that has a lock key but is not Async
    // cannot be registered in any form.
    if (!spec->lock_key.empty() && form != Form::Blocking)
        return refuse("the contract runs it under the game write lock, so it must be registered as blocking");
    // Counts are compared before types, which keeps the index within both lists. Positions are
    // reported from one: a mismatch at i = 0 in a check reads "its check argument 1".
    auto const fits = [&](std::vector<std::type_info const*> const& given, std::string_view lead) -> bool {
        if (given.size() != spec->args.size())
            return refuse(fmt::format("{}takes {} arguments, the contract lists {}", lead, given.size(), spec->args.size()));
        for (std::size_t i = 0; i < given.size(); ++i) {
            // Compares the type_info objects, not their addresses, which may differ for the same
            // type.
            auto const* expected = arg_type(spec->args[i].kind, spec->args[i].record);
            if (expected == nullptr || *expected != *given[i])
                return refuse(fmt::format("{}argument {} (`{}`) has another type than its kind", lead, i + 1, spec->args[i].key));
        }
        return true;
    };
    return fits(types, "") && (check_types == nullptr || fits(*check_types, "its check "));
}

void HandlerRegistry::add(std::string_view name, Form form, Wrapped wrapped, std::optional<WrappedCheck> check)
{
    if (!accepts(name, form, wrapped.types, check ? &check->types : nullptr))
        return;
    m_slots[std::string(name)] = HandlerSlot {form, std::move(wrapped.run), {}, check ? std::move(check->run) : CheckFn {}};
}

Result<void> HandlerRegistry::verified() const
{
    if (m_problems.empty())
        return {};
    return fail("命令注册有误：{}", fmt::join(m_problems, "; "));
}

// The adapter keeps this pointer across suspensions. That works because std::map does not relocate
// its entries.
HandlerSlot const* HandlerRegistry::find(std::string_view name) const
{
    auto it = m_slots.find(name);
    return it == m_slots.end() ? nullptr : &it->second;
}

// Follows the table's order and borrows its names. A command whose only registration was refused
// is listed too, since it has no slot.
std::vector<std::string_view> HandlerRegistry::unbuilt() const
{
    std::vector<std::string_view> out;
    for (auto const& spec : m_commands) {
        if (!m_slots.contains(spec.name))
            out.push_back(spec.name);
    }
    return out;
}

std::vector<std::string> HandlerRegistry::registered() const
{
    std::vector<std::string> out;
    for (auto const& [name, slot] : m_slots)
        out.push_back(name);
    return out;
}

}
