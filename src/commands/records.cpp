/*
 * Maps the record names used in the command table to C++ types, so that code knowing only a name
 * can read, type-check and inspect a record argument. Each row of kEntries is built from one type
 * by entry, which fills in function pointers and type_info pointers for it. The public functions
 * find the row by name and call through it. Values travel as std::any, so the type stored by
 * read_as must match the type_info given for the same kind.
 */
#include <array>
#include <typeinfo>

#include "base/json/json.h"
#include "commands/args.h"
#include "commands/handlers.h"
#include "commands/records.h"
#include "model/command_inputs.h"

namespace korvel::commands {

namespace {

// One record of the contract: how its arguments are read, and the C++ types a
// handler takes for the record, optional record and list kinds.
struct RecordEntry {
    std::string_view name;
    std::vector<RecordFieldShape> (*shape)();
    // A null `value` stands for an absent argument, which only the OptRecord kind accepts; the
    // other record kinds dereference it.
    Result<std::any> (*read)(ArgKind kind, nlohmann::json const* value);
    std::type_info const* one;
    std::type_info const* optional;
    std::type_info const* list;
    std::string (*game_id)(std::any const& value);
};

template <typename T>
Result<std::any> read_as(ArgKind kind, nlohmann::json const* value)
{
    switch (kind) {
    case ArgKind::Record:
        return std::any(TRY(json::read_value<T>(*value)));
    case ArgKind::OptRecord:
        if (value == nullptr)
            return std::any(std::optional<T>());
        // The optional is built before it goes into the std::any. Storing a bare T here would make
        // the handler's cast to std::optional<T> throw.
        return std::any(std::optional<T>(TRY(json::read_value<T>(*value))));
    case ArgKind::RecordList:
        return std::any(TRY(json::read_value<std::vector<T>>(*value)));
    default:
        return fail_text("not a record kind");
    }
}

// Chosen at compile time: a record type without a game_id member gives an empty string. The cast
// expects a plain T, so a value read as an optional or a list would throw std::bad_any_cast. It
// reads by reference and leaves the value in place for the handler.
template <typename T>
std::string game_id_of(std::any const& value)
{
    if constexpr (requires(T const& t) { t.game_id; })
        return std::any_cast<T const&>(value).game_id;
    else
        return {};
}

template <typename T>
std::vector<RecordFieldShape> shape_of()
{
    std::vector<RecordFieldShape> out;
    for (auto const& f : json_codec(json::Tag<T> {}).fields()) {
        // A codec presence that is neither Required nor Optional is reported as Defaulted.
        auto presence = f.presence == json::Presence::Required ? Presence::Required
            : f.presence == json::Presence::Optional           ? Presence::Optional
                                                               : Presence::Defaulted;
        out.push_back({f.key, presence, f.array_default});
    }
    return out;
}

// Taking everything from a single T keeps the reader and the three types of a row in agreement.
template <typename T>
constexpr RecordEntry entry(std::string_view name)
{
    return {name, &shape_of<T>, &read_as<T>, &typeid(T), &typeid(std::optional<T>), &typeid(std::vector<T>), &game_id_of<T>};
}

// A record needs a row here before a command can use it. Without one, record_arg_type returns
// null, which makes the registry refuse the handler, and read_record_arg fails.
constexpr std::array kEntries = {
    entry<model::AddUserGameInput>("AddUserGameInput"),
    entry<model::UpdateUserGameInput>("UpdateUserGameInput"),
    entry<model::ImportInstallRules>("ImportInstallRules"),
    entry<model::ImportExtensionRule>("ImportExtensionRule"),
    entry<model::ImportFolderRule>("ImportFolderRule"),
    entry<model::ImportSingleModArchiveRule>("ImportSingleModArchiveRule"),
    entry<model::PureBaselineRule>("PureBaselineRule"),
    entry<model::ParadoxRule>("ParadoxRule"),
    entry<model::PakSequenceRule>("PakSequenceRule"),
    entry<model::UpdateModInfoInput>("UpdateModInfoInput"),
    entry<model::UpdateModLocalizationInput>("UpdateModLocalizationInput"),
    entry<model::ImportModOptions>("ImportModOptions"),
    entry<model::ImportModBatchItemInput>("ImportModBatchItemInput"),
    entry<model::DetectKnownGamePathsInput>("DetectKnownGamePathsInput"),
    entry<model::AiConfigInput>("AiConfigInput"),
    entry<model::CardDownloadRequest>("CardDownloadRequest"),
    entry<model::WebModMetadataInput>("WebModMetadataInput"),
    entry<model::WebviewBounds>("WebviewBounds"),
    entry<model::WorkshopDownloadRequest>("WorkshopDownloadRequest"),
};

// The pointer refers to a static array and stays valid for the whole run.
RecordEntry const* find_entry(std::string_view name)
{
    for (auto const& e : kEntries) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

}

Result<std::any> read_record_arg(ArgKind kind, std::string_view record, nlohmann::json const* value)
{
    auto const* e = find_entry(record);
    if (e == nullptr)
        return fail("该功能尚未构建：{}", record);
    return e->read(kind, value);
}

// For "ImportModOptions" and RecordList this gives the type of
// std::vector<model::ImportModOptions>. A kind that is no record kind gives null, as an unknown
// name does.
std::type_info const* record_arg_type(ArgKind kind, std::string_view record)
{
    auto const* e = find_entry(record);
    if (e == nullptr)
        return nullptr;
    switch (kind) {
    case ArgKind::Record:
        return e->one;
    case ArgKind::OptRecord:
        return e->optional;
    case ArgKind::RecordList:
        return e->list;
    default:
        return nullptr;
    }
}

// Supplies the lock id when a lock key has a dot, so `value` must hold the record itself, as read
// for the Record kind.
std::string record_game_id(std::string_view record, std::any const& value)
{
    auto const* e = find_entry(record);
    return e == nullptr ? std::string() : e->game_id(value);
}

std::vector<RecordShape> record_shapes()
{
    std::vector<RecordShape> out;
    for (auto const& e : kEntries)
        out.push_back({e.name, e.shape()});
    return out;
}

}
