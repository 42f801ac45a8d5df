/*
 * Translates mod names, group names and descriptions into Chinese and stores the results in the
 * sidecar database. An operation starts a TranslationRun, which exists only when the service
 * address and both credentials can be read, and passes it down to the calls that send text. Names
 * are cut into segments and translated one by one, while a description goes in one request. The
 * run carries the off switch that a transport failure sets, and points to the failure memory
 * shared across the process. Translated texts go into the caller's record first; the database row
 * follows in a separate locked step that may be skipped.
 */
#include "library/translation.h"

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "import/file_classes.h"
#include "library/library_log.h"
#include "storage/desktop_settings.h"
#include "storage/sidecar_db.h"
#include "storage/sidecar_store.h"
#include "storage/write_locks.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

constexpr char kAutoSource[] = "auto";
constexpr char kEnglishSource[] = "en";
constexpr char kTargetLanguage[] = "zh-CN";
constexpr std::size_t kMaxNameBytes = 120;
constexpr std::size_t kDescriptionCutOffset = 4000;

// Compared with the lower-cased output of humanize_name, which is why spaced spellings are listed
// too: "BepInEx" arrives as "bep in ex", "bepinex" as itself.
constexpr std::array<std::string_view, 23> kLoaderWords {"mod", "bin", "lib", "mods", "libs", "data", "patch",
    "ue4ss", "steam", "plugin", "assets", "config", "script", "plugins", "patches", "configs", "scripts", "bepinex",
    "winhttp", "doorstop", "bep in ex", "melonloader", "melon loader"};

// Entries must be lower case, because is_generic_blurb searches a lowered text for them.
constexpr std::array<std::string_view, 4> kGenericSlogans {
    "open-source mod manager", "open source mod manager", "强大开源", "开源模组管理器"};

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Blanks and joining marks count, so that "Better UI v2.1" stays one segment and is translated
// with its context. Brackets and the bytes of non-ASCII characters end a segment.
bool is_name_word_char(char c)
{
    static constexpr std::string_view kMarks = " &()+-._";
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || kMarks.find(c) != std::string_view::npos;
}

// Half-open byte range [begin, end) in the trimmed name.
struct Segment {
    std::size_t begin;
    std::size_t end;
};

// In "[1.2] Cool Mod" the scan passes over the bracketed number, since a segment must start at a
// letter, and returns the single segment {6, 14}. Segments come out in order and never overlap,
// which translate_mod_name relies on when it copies the gaps between them.
std::vector<Segment> name_segments(std::string_view text)
{
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_ascii_letter(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && is_name_word_char(text[end]))
            ++end;
        segments.push_back({i, end});
        i = end;
    }
    return segments;
}

enum class Attempt { Succeeded,
    Failed,
    Empty };

struct AttemptOutcome {
    Attempt kind;
    std::string text; // the answer, or the error
};

// One attempt sends up to two requests: the first lets the service detect the language, and the
// second names English when the first answer holds no Chinese. An answer still without Chinese
// counts as a failure, so an English text echoed back is never stored as a translation.
AttemptOutcome attempt_piece(TranslationRun& run, std::string const& piece)
{
    auto first = run.translate(piece, kAutoSource);
    if (!first)
        return {Attempt::Failed, first.error().message};
    std::string answer = *first;
    if (!holds_chinese(answer)) {
        auto second = run.translate(piece, kEnglishSource);
        if (!second)
            return {Attempt::Failed, second.error().message};
        if (!holds_chinese(*second))
            return {Attempt::Failed, fmt::format("name translation returned non-Chinese text: {}", *second)};
        answer = *second;
    }
    auto trimmed = trim_text(answer);
    return {trimmed.empty() ? Attempt::Empty : Attempt::Succeeded, trimmed};
}

// The segment's stored form: its translation, its readable form (loader
// words), or the segment itself.
std::string translate_piece(TranslationRun& run, std::string_view segment)
{
    // The readable form is what gets sent, logged and remembered. "Cool_Mod" and "CoolMod" both
    // become "Cool Mod" and so share one entry in the failure memory.
    auto readable = humanize_name(segment);
    // A loader word is not sent, but its readable form is returned, so "BepInEx" becomes "Bep In
    // Ex".
    if (std::ranges::find(kLoaderWords, ascii_lower(readable)) != kLoaderWords.end())
        return readable;
    if (run.memory().contains(readable)) {
        logger()->debug("translate_mod_name: skipped after an earlier failure: piece={}", log::outside(readable));
        return std::string(segment);
    }
    std::string last_error;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // A run switched off says nothing about the piece: it is neither tried nor remembered.
        if (run.switched_off())
            return std::string(segment);
        auto outcome = attempt_piece(run, readable);
        if (outcome.kind == Attempt::Empty) {
            logger()->warn("translate_mod_name: empty answer: piece={}, attempt={}", log::outside(readable), attempt);
            return std::string(segment);
        }
        if (outcome.kind == Attempt::Succeeded) {
            if (attempt == 2)
                logger()->info("translate_mod_name: second attempt succeeded: piece={}, answer={}",
                    log::outside(readable), log::outside(outcome.text));
            return outcome.text;
        }
        logger()->warn("translate_mod_name: attempt failed: piece={}, attempt={}, error={}", log::outside(readable),
            attempt, log::outside(outcome.text));
        last_error = outcome.text;
    }
    // The second attempt can itself switch the run off, and the loop then ends without reaching
    // its own check. Without this one, a piece would be remembered as untranslatable because of a
    // connection failure.
    if (run.switched_off())
        return std::string(segment);
    logger()->error("translate_mod_name: keeping the English piece after two failures: piece={}, last_error={}",
        log::outside(readable), log::outside(last_error.empty() ? std::string("unknown") : last_error));
    // From here on, later runs that share this memory return the piece untranslated without
    // sending it.
    run.memory().insert(readable);
    return std::string(segment);
}

// Returns the trimmed text unless it reads as English and holds no Chinese yet, so a description
// already translated is not sent again. There is one request and no retry, and a failure is not
// remembered: a later read tries again.
std::string translated_description(TranslationRun& run, std::string const& current)
{
    auto d = trim_text(current);
    if (d.empty() || holds_chinese(d) || !import::looks_english_text(d))
        return d;
    if (run.switched_off())
        return d;
    auto answer = run.translate(description_to_send(d), kEnglishSource);
    if (!answer) {
        logger()->warn("translate_mod_description: description translation failed: {}",
            log::outside(answer.error().message));
        return d;
    }
    auto v = trim_text(*answer);
    return v.empty() ? d : v;
}

// Sets `field` to `value` when that differs from the field's trimmed text.
bool take_if_changed(std::optional<std::string>& field, std::string value)
{
    // The values passed in are already trimmed, so a field that differs only by surrounding white
    // space keeps its stored form and causes no database write.
    if (field && trim_text(*field) == value)
        return false;
    field = std::move(value);
    return true;
}

// Marks which fields of the record were replaced, so that write_back leaves the others in the row
// alone.
struct TranslatedFields {
    bool name = false;
    bool group_name = false;
    bool description = false;
    bool any() const { return name || group_name || description; }
};

void write_back(SQLite::Database& db, std::string_view game_id, std::string_view key,
    model::SidecarModMetadata const& record, TranslatedFields fields)
{
    // A reader beside the game's writer skips the write-back (logged at Info):
    // the texts are translated again on a later read.
    auto step = storage::try_game_write_step(game_id, "translate_mod_description", [&]() -> Result<void> {
        // The row is read again under the lock, so that what another writer
        // changed meanwhile is kept: only the translated texts are replaced.
        auto row = TRY(storage::select_sidecar(db, key));
        // A row removed in the meantime stays removed; the upsert below would otherwise create it
        // again.
        if (row.state != storage::SidecarRow::State::Found)
            return {};
        auto updated = row.record;
        if (fields.name)
            updated.name = record.name;
        if (fields.group_name)
            updated.group_name = record.group_name;
        if (fields.description)
            updated.description = record.description;
        // Another reader may already have stored the same texts, in which case there is nothing to
        // write.
        if (updated.name == row.record.name && updated.group_name == row.record.group_name
            && updated.description == row.record.description)
            return {};
        return storage::upsert_sidecar(db, key, updated);
    });
    // Two layers: an empty step means the write was skipped, while an error inside it means the
    // write was tried and failed. Only the second is warned about here.
    if (step && !*step)
        logger()->warn("translate_mod_description: writing the translated texts failed: key={}, error={}",
            log::outside(key), log::outside(step->error()));
}

}

// The outer error means that the settings could not be read, and the inner none that they were
// read but are incomplete.
Result<std::optional<net::TranslationCredentials>> translation_config_from_settings(
    storage::StorageContext const& context)
{
    auto settings = TRY(storage::load_desktop_shell_settings(storage::settings_places(context)));
    auto id = trim_text(settings.translationSecretId.value_or(""));
    auto key = trim_text(settings.translationSecretKey.value_or(""));
    if (id.empty() || key.empty())
        return std::optional<net::TranslationCredentials> {};
    return std::optional<net::TranslationCredentials> {net::TranslationCredentials {std::move(id), std::move(key)}};
}

Result<net::TextTranslateService> configured_translation_service(platform::Machine const& machine)
{
    return net::text_translate_service(TRY(net::load_endpoints(machine)));
}

// Unlike a run, this has no off switch and no failure memory: a call with credentials sends its
// text once, and a failure goes back to the caller.
Result<model::TranslateResult> translate_text(storage::StorageContext const& context,
    net::TextTranslateService const& service, std::string const& text)
{
    auto credentials = TRY(translation_config_from_settings(context));
    if (!credentials)
        return model::TranslateResult {text, kAutoSource, kTargetLanguage};
    auto translated = net::tencent_text_translate(service, *credentials, text, kAutoSource);
    if (!translated)
        return fail_text(translated.error().message);
    return model::TranslateResult {*translated, kAutoSource, kTargetLanguage};
}

// The lock covers this lookup alone. Two threads may both miss a piece, try it and insert it; the
// set keeps one copy.
bool TranslationFailureMemory::contains(std::string const& piece) const
{
    std::lock_guard lock(m_mutex);
    return m_pieces.contains(piece);
}

void TranslationFailureMemory::insert(std::string piece)
{
    std::lock_guard lock(m_mutex);
    m_pieces.insert(std::move(piece));
}

// Built on the first call; the language makes that initialisation safe when several threads arrive
// together.
TranslationFailureMemory& translation_failure_memory()
{
    static TranslationFailureMemory memory;
    return memory;
}

// The memory is held by address and must outlive the run, which the default, a static object,
// does.
TranslationRun::TranslationRun(net::TextTranslateService service, net::TranslationCredentials credentials,
    TranslationFailureMemory& memory)
    : m_service(std::move(service))
    , m_credentials(std::move(credentials))
    , m_memory(&memory)
{
}

std::expected<std::string, net::TranslateFailure> TranslationRun::translate(std::string_view text,
    std::string_view source)
{
    // The refusal has the same kind as a real connection failure, so callers need no separate case
    // for it.
    if (m_off)
        return std::unexpected(net::TranslateFailure {
            net::TranslateFailure::Kind::Transport, "translation is off after the service did not answer"});
    auto translated = net::tencent_text_translate(m_service, m_credentials, text, source);
    // Other kinds of failure leave the run on, because they show that the service did answer; the
    // next piece may still succeed.
    if (!translated && translated.error().kind == net::TranslateFailure::Kind::Transport) {
        m_off = true;
        logger()->warn("translation: the service did not answer, nothing more is sent in this operation: {}",
            log::outside(translated.error().message));
    }
    return translated;
}

std::optional<TranslationRun> start_translation_run(storage::StorageContext const& context)
{
    auto service = configured_translation_service(context.machine);
    if (!service) {
        logger()->warn("translation: the service address cannot be read: {}", log::outside(service.error()));
        return std::nullopt;
    }
    return start_translation_run(context, *service);
}

std::optional<TranslationRun> start_translation_run(
    storage::StorageContext const& context, net::TextTranslateService const& service)
{
    auto credentials = translation_config_from_settings(context);
    // An unreadable settings file and missing credentials both end in no run, so the caller goes
    // on without translation.
    if (!credentials || !*credentials)
        return std::nullopt;
    return TranslationRun(service, std::move(**credentials));
}

// One ideograph is enough: "Mod 汉化" counts. The ranges are CJK Extension A, the unified ideographs
// and the compatibility ideographs, so kana or Chinese punctuation alone does not count.
bool holds_chinese(std::string_view text)
{
    for (std::size_t offset = 0; offset < text.size();) {
        char32_t c = next_code_point(text, offset);
        if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF))
            return true;
    }
    return false;
}

// Works in two passes: the first puts blanks at word borders, the second collapses white space.
// "CoolMod_v2--Test" becomes "Cool Mod v2  Test" and then "Cool Mod v2 Test". A border needs a
// lower-case ASCII letter followed by an upper-case one, so "UIFix" stays whole.
std::string humanize_name(std::string_view text)
{
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        spaced += (c == '_' || c == '-') ? ' ' : c;
        if (c >= 'a' && c <= 'z' && i + 1 < text.size() && text[i + 1] >= 'A' && text[i + 1] <= 'Z')
            spaced += ' ';
    }
    std::string out;
    std::string piece;
    // The blank goes in before every word but the first, so none is left at either end.
    auto flush = [&] {
        if (piece.empty())
            return;
        if (!out.empty())
            out += ' ';
        out += piece;
        piece.clear();
    };
    // Stepping by code point recognises white space beyond ASCII and copies multi-byte characters
    // whole.
    for (std::size_t offset = 0; offset < spaced.size();) {
        auto start = offset;
        char32_t c = next_code_point(spaced, offset);
        if (is_white_space(c))
            flush();
        else
            piece.append(spaced, start, offset - start);
    }
    // The last word has no white space after it to flush it.
    flush();
    return out;
}

bool is_generic_blurb(std::string_view text)
{
    auto lowered = lower_case(text);
    return std::ranges::any_of(
        kGenericSlogans, [&](std::string_view slogan) { return lowered.find(slogan) != std::string::npos; });
}

std::string description_to_send(std::string_view text)
{
    if (text.size() <= kDescriptionCutOffset)
        return std::string(text);
    std::size_t offset = 0;
    // A character that starts at byte 4,000 or earlier is kept whole, so the result can pass the
    // limit slightly: 5,000 ASCII bytes give 4,001, and a text of three-byte characters gives
    // 4,002.
    while (offset < text.size() && offset <= kDescriptionCutOffset)
        next_code_point(text, offset);
    return std::string(text.substr(0, offset));
}

std::string translate_mod_name(TranslationRun& run, std::string_view name)
{
    auto t = trim_text(name);
    bool has_letter = std::ranges::any_of(t, is_ascii_letter);
    // Names without an ASCII letter, over the byte limit or holding a path separator come back
    // trimmed, with nothing sent.
    if (!has_letter || t.size() > kMaxNameBytes || t.find_first_of("\\/") != std::string::npos)
        return t;
    auto segments = name_segments(t);
    std::string result;
    bool changed = false;
    std::size_t previous_end = 0;
    for (auto const& segment : segments) {
        // The text between segments is copied as it is: for "[1.2] Cool Mod" the prefix "[1.2] "
        // goes in first, then the replacement for "Cool Mod".
        result.append(t, previous_end, segment.begin - previous_end);
        std::string_view text(t.data() + segment.begin, segment.end - segment.begin);
        auto replacement = trim_text(translate_piece(run, text));
        // Pieces are trimmed when joined, so the result can lose blanks even if nothing was
        // translated. The flag tells the two apart, and an unchanged name is returned with its
        // inner spacing intact.
        if (replacement != trim_text(text))
            changed = true;
        result += replacement;
        previous_end = segment.end;
    }
    result.append(t, previous_end);
    result = trim_text(result);
    if (changed && !result.empty()) {
        logger()->info("translate_mod_name: {} -> {}", log::outside(t), log::outside(result));
        return result;
    }
    logger()->debug("translate_mod_name: unchanged: {}", log::outside(t));
    return t;
}

// The returned record holds the new texts even if the write to the row is skipped or fails. A null
// run returns the record untouched, which lets callers pass on the absence of a configured
// translation.
model::SidecarModMetadata translate_mod_description(TranslationRun* run, SQLite::Database& db,
    std::string_view game_id, std::string_view key, model::SidecarModMetadata record)
{
    if (run == nullptr)
        return record;
    TranslatedFields fields;
    if (record.name)
        fields.name = take_if_changed(record.name, translate_mod_name(*run, *record.name));
    if (record.group_name)
        fields.group_name = take_if_changed(record.group_name, translate_mod_name(*run, *record.group_name));
    if (record.description)
        fields.description = take_if_changed(record.description, translated_description(*run, *record.description));
    if (fields.any())
        write_back(db, game_id, key, record, fields);
    return record;
}

// A null run, a path without a parent or file name, a name that is not UTF-8 and a mod without a
// row all count as success with nothing to do.
Result<void> translate_mod_description_for_path(
    TranslationRun* run, std::string_view game_id, fs::path const& mod_path)
{
    if (run == nullptr || !mod_path.has_parent_path() || !mod_path.has_filename())
        return {};
    auto file_name = mod_path.filename().string();
    if (!is_valid_utf8(file_name))
        return {};
    auto db = TRY(storage::open_sidecar_db(mod_path.parent_path()));
    auto key = storage::mod_key_for(file_name);
    auto row = TRY(storage::select_sidecar(*db, key));
    if (row.state != storage::SidecarRow::State::Found)
        return {};
    (void)translate_mod_description(run, *db, game_id, key, std::move(row.record));
    return {};
}

}
