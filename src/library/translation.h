#pragma once

// Chinese names, group names and descriptions for mods, through the machine
// translation client, once the user has entered the service's credentials.
//
// Names go piece by piece (a run of name word characters that starts at a
// letter), so version numbers, brackets and loader words stay as they are;
// each piece has two attempts, and a piece that failed twice is remembered for
// the rest of the process. Descriptions that read as English go whole, cut
// after about 4,000 bytes. Every step falls back to the untranslated text.
//
// One operation (an import, a sync, a detail) translates through one
// TranslationRun: after a connection failure or a time-out the run sends
// nothing more, so a service that does not answer costs one time limit, not
// four per name piece while the game's write lock is held.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

#include "base/result.h"
#include "model/mod_answers.h"
#include "model/sidecar_records.h"
#include "net/tencent_translate.h"
#include "storage/storage_root.h"

namespace korvel::library {

// Both settings trimmed; none when either is blank or absent.
Result<std::optional<net::TranslationCredentials>> translation_config_from_settings(
    storage::StorageContext const& context);

// The service as the machine's endpoints configuration names it.
Result<net::TextTranslateService> configured_translation_service(platform::Machine const& machine);

// One text translated from "auto"; without credentials the text comes back as
// given, white space and all, and nothing is sent.
Result<model::TranslateResult> translate_text(storage::StorageContext const& context,
    net::TextTranslateService const& service, std::string const& text);

// Readable forms of name pieces whose translation failed twice. Only grows.
class TranslationFailureMemory {
public:
    bool contains(std::string const& piece) const;
    void insert(std::string piece);

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_pieces;
};

// The one memory of the process.
TranslationFailureMemory& translation_failure_memory();

class TranslationRun {
public:
    TranslationRun(net::TextTranslateService service, net::TranslationCredentials credentials,
        TranslationFailureMemory& memory = translation_failure_memory());

    // A transport failure switches the run off; a switched-off run answers a
    // transport failure without sending.
    std::expected<std::string, net::TranslateFailure> translate(std::string_view text, std::string_view source);
    bool switched_off() const { return m_off; }
    TranslationFailureMemory& memory() { return *m_memory; }

private:
    net::TextTranslateService m_service;
    net::TranslationCredentials m_credentials;
    TranslationFailureMemory* m_memory;
    bool m_off = false;
};

// The run of one operation; none when translation is not configured or the
// settings cannot be read (nothing is translated then, and nothing logged).
std::optional<TranslationRun> start_translation_run(storage::StorageContext const& context);
std::optional<TranslationRun> start_translation_run(
    storage::StorageContext const& context, net::TextTranslateService const& service);

bool holds_chinese(std::string_view text);
// BepInEx -> "Bep In Ex", "_" and "-" to blanks, white space collapsed.
std::string humanize_name(std::string_view text);
// Whether the text carries one of the generic slogans of a manager's own page.
bool is_generic_blurb(std::string_view text);
// The longest beginning of whole characters that start at byte 4,000 or before.
std::string description_to_send(std::string_view text);

// The name to store; never fails.
std::string translate_mod_name(TranslationRun& run, std::string_view name);

// The record with its translated texts. When any of name, groupName and
// description changed, the game's write step re-reads the row and writes
// those three alone; a failed write is logged, not reported.
model::SidecarModMetadata translate_mod_description(TranslationRun* run, SQLite::Database& db,
    std::string_view game_id, std::string_view key, model::SidecarModMetadata record);

// The same for the mod at `mod_path` in its mods folder; fails only when the
// folder's database cannot be opened or the row cannot be read.
Result<void> translate_mod_description_for_path(
    TranslationRun* run, std::string_view game_id, std::filesystem::path const& mod_path);

}
