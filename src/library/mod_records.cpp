/*
 * Builds and updates the record stored for one mod. A pass with a game id derives the record's
 * place from the mod's path, reads the record, changes it in memory and stores it whole, so two
 * passes over one mod must not overlap. The base pass supplies defaults, guesses from the mod's
 * content overwrite them, and the user's options overwrite both, which fixes their order. The fill
 * functions do the in-memory part for callers that store records themselves. Read-me texts are
 * matched by name and fill blank fields only.
 */
#include "library/mod_records.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "base/text/text_file.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/managed_mods.h"
#include "import/content_scan.h"
#include "import/file_classes.h"
#include "library/image_files.h"
#include "library/library_texts.h"
#include "library/mod_localization.h"
#include "storage/sidecar_store.h"

namespace korvel::library {

namespace fs = std::filesystem;

namespace {

struct RecordPlace {
    fs::path sidecar;
    std::string file_name;
};

// The mod's file name, as every pass takes it from the mod's path.
Result<std::string> mod_file_name(fs::path const& mod_path)
{
    // A bare "a.pak" is refused: the record is located from the parent folder, and such a path has
    // none.
    if (!mod_path.has_parent_path())
        return fail_text("无法识别模组目录。");
    auto name = file_name_str(mod_path);
    if (!name)
        return fail_text("无法识别模组文件名。");
    return std::move(*name);
}

// The mod's file name, checked as record_place checks it, for a pass that
// needs no path to the record.
Result<std::string> record_file_name(fs::path const& mod_path)
{
    auto name = TRY(mod_file_name(mod_path));
    TRY(storage::checked_mod_key(name));
    return name;
}

// The common start of every pass: where the record of the mod lives.
Result<RecordPlace> record_place(fs::path const& mod_path)
{
    auto name = TRY(mod_file_name(mod_path));
    auto sidecar = TRY(storage::sidecar_path_for(mod_path.parent_path(), name));
    return RecordPlace {std::move(sidecar), std::move(name)};
}

// The suffix must not be empty: every text ends with the empty one, so the loop would not finish.
// Letter case counts, and "a.zip.zip" becomes "a".
std::string without_suffix_repeatedly(std::string text, std::string_view suffix)
{
    while (text.ends_with(suffix))
        text.resize(text.size() - suffix.size());
    return text;
}

// ".zip" goes before ".dll", so a key "x.dll.zip" ends as "x", while "x.zip.dll" keeps its inner
// suffix and ends as "x.zip".
std::string base_record_name(std::string file_name)
{
    file_name = storage::mod_key_for(file_name);
    file_name = without_suffix_repeatedly(std::move(file_name), ".zip");
    file_name = without_suffix_repeatedly(std::move(file_name), ".dll");
    return sanitize_mod_display_name(trim_text(file_name));
}

// A guess with text replaces whatever the field held; an absent or blank guess leaves it alone.
void set_when_not_blank(std::optional<std::string>& field, std::optional<std::string> const& guess)
{
    if (guess && !is_blank(*guess))
        field = *guess;
}

// A path that cannot be examined counts as no folder, so the passes go on to treat it as a file.
bool is_folder(fs::path const& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// The file's stem gives the name, an image serves as its own picture, and a text file is also
// searched for metadata. A text that cannot be read fails the whole guess, the name included.
Result<import::InferredModMetadata> guess_file_metadata(fs::path const& mod_path)
{
    import::InferredModMetadata guess;
    std::string const file_name = path_to_string(mod_path.filename());
    // A file name that is not UTF-8 offers no name here, so the record keeps the one it has.
    if (is_valid_utf8(file_name))
        guess.name = file_stem_text(file_name);
    std::string const extension = file_extension_text(file_name);
    if (import::is_image_extension(extension))
        guess.image = path_to_string(mod_path);
    if (import::is_text_extension(extension)) {
        auto text = TRY(read_text_file_utf8_or_gbk(mod_path, import::kContentReadLimit));
        auto name = file_name_string(mod_path);
        if (!name)
            return fail_text("无法解析文件名。");
        import::merge_metadata_from_text(guess, *name, text);
        // The text itself, compacted, stands in as description when the merge found none.
        if (!guess.description)
            guess.description = compact_text_lines(text);
    }
    return guess;
}

Result<import::InferredModMetadata> guess_mod_metadata(fs::path const& mod_path, bool folder)
{
    if (!folder)
        return guess_file_metadata(mod_path);
    // A name found by the scan wins over the folder's own name.
    auto guess = TRY(import::scan_folder_contents(mod_path)).metadata;
    if (!guess.name)
        guess.name = path_to_string(mod_path.filename());
    return guess;
}

void apply_guess(model::SidecarModMetadata& record, import::InferredModMetadata const& guess, ModPictures& pictures)
{
    // Guessed names go through the sanitizer, so a file named by a long hexadecimal id gets the
    // placeholder name.
    if (guess.name && !is_blank(*guess.name))
        record.name = sanitize_mod_display_name(*guess.name);
    set_when_not_blank(record.version, guess.version);
    set_when_not_blank(record.type, guess.mod_type);
    set_when_not_blank(record.source, guess.source);
    set_when_not_blank(record.description, guess.description);
    set_when_not_blank(record.image, guess.image);
    // Comes after the image is set, so that the preview step is handed the record with its new
    // picture.
    snapshot_mod_preview(pictures, record);
}

// The key two names are matched by: order prefix and ".disabled" dropped,
// then letters and digits only.
std::string companion_key(std::string const& file_name)
{
    std::string stem = file_stem_text(file_name);
    // A name without a stem is matched by its whole text.
    if (stem.empty())
        stem = file_name;
    stem = without_suffix_repeatedly(games::strip_sequence_prefix(stem), kDisabledSuffix);
    return name_match_key(stem);
}

// Both keys must be non-empty, as two empty ones would score 100; best_sibling_readme sees to
// that. For the mod key "coolarmor", the file key "coolarmor" scores 100, "cool" 80 and
// "coolarmorreadme" 70. A contained key needs more than 3 bytes, so "arm" scores 0, while equal
// keys may be of any length.
int companion_score(std::string const& mod_key, std::string const& file_key)
{
    if (file_key == mod_key)
        return 100;
    if (file_key.size() > 3 && mod_key.find(file_key) != std::string::npos)
        return 80;
    if (mod_key.size() > 3 && file_key.find(mod_key) != std::string::npos)
        return 70;
    return 0;
}

}

std::string sanitize_mod_display_name(std::string_view raw)
{
    std::string trimmed = trim_text(raw);
    if (trimmed.empty())
        return {};
    std::string compact;
    // The loop has no step of its own: next_code_point moves the offset past the character, and
    // start to offset then spans its bytes.
    for (std::size_t offset = 0; offset < trimmed.size();) {
        std::size_t start = offset;
        char32_t c = next_code_point(trimmed, offset);
        // Separators are dropped from the test copy only, so a GUID written with dashes shrinks
        // from 36 characters to its 32 digits.
        if (is_white_space(c) || c == '-' || c == '_')
            continue;
        compact += ascii_lower(std::string_view(trimmed).substr(start, offset - start));
    }
    bool const hex_only = std::all_of(compact.begin(), compact.end(),
        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    // The length test also covers a name such as "---": its compact form is empty, which passes as
    // hexadecimal, yet the name is returned as it is.
    if (compact.size() >= 32 && hex_only)
        return "未命名 MOD";
    return trimmed;
}

bool owns_deployed_files(model::SidecarModMetadata const& record)
{
    return storage::record_owns_deployed_files(record);
}

Result<model::SidecarModMetadata> load_mod_record(std::string_view game_id, fs::path const& mod_path)
{
    auto place = TRY(record_place(mod_path));
    return storage::read_sidecar_at_path(place.sidecar, game_id);
}

Result<void> store_mod_record(fs::path const& mod_path, model::SidecarModMetadata const& record)
{
    auto place = TRY(record_place(mod_path));
    // This call is what hands the changed record to storage; each pass ends with it, and a failure
    // before it leaves the stored record as it was.
    return storage::validate_sidecar_path(place.sidecar, record);
}

Result<void> fill_single_file_record(model::SidecarModMetadata& record, fs::path const& mod_path, bool folder,
    std::string const& source, std::uint32_t sequence, std::vector<std::string> const& selected_rule_paths,
    ModPictures& pictures)
{
    // The name is checked before the first change, so a refused one leaves the record untouched.
    auto const file_name = TRY(record_file_name(mod_path));
    // A record that still answers for placed game files keeps what it placed:
    // emptying it would lose track of the originals it replaced.
    bool const owns = owns_deployed_files(record);
    // A hidden record left under this name would hide the newly placed mod as well, so it comes
    // back visible and switched off. While it still owns files in the game, it stays hidden.
    if (record.hidden.value_or(false) && !owns) {
        record.hidden = false;
        record.enabled = false;
    }
    // Name and type are set only when absent, so a second import over the same record keeps them.
    // Sequence, source and rule paths are replaced each time.
    if (!record.name)
        record.name = base_record_name(file_name);
    if (!record.type)
        record.type = folder ? "目录模组" : "文件模组";
    if (!record.enabled)
        record.enabled = false;
    record.sequence = sequence;
    record.source = source;
    // A mod that once belonged to a group leaves it here, so set_mod_group_metadata has to run
    // after this pass.
    record.group_id.reset();
    record.group_name.reset();
    record.group_index.reset();
    record.parent_archive.reset();
    record.selected_rule_paths = selected_rule_paths;
    if (!owns)
        record.installed_files.clear();
    // A failure here comes after the fields were changed, so the caller must not store the record
    // then.
    return refresh_mod_file_stats(pictures, record);
}

Result<void> record_single_file_mod_metadata(std::string_view game_id, fs::path const& mod_path,
    std::string const& source, std::uint32_t sequence, std::vector<std::string> const& selected_rule_paths,
    ModPictures* pictures)
{
    ModPictures own(mod_path);
    auto place = TRY(record_place(mod_path));
    auto record = TRY(storage::read_sidecar_at_path(place.sidecar, game_id));
    TRY(fill_single_file_record(record, mod_path, is_folder(mod_path), source, sequence, selected_rule_paths,
        pictures != nullptr ? *pictures : own));
    return storage::validate_sidecar_path(place.sidecar, record);
}

Result<void> fill_inferred_metadata(
    model::SidecarModMetadata& record, fs::path const& mod_path, bool folder, ModPictures& pictures)
{
    // When the pictures hold a listing of the folder, the scan takes its files from there;
    // otherwise guess_mod_metadata scans the folder itself.
    if (auto const* tree = pictures.tree(); folder && tree != nullptr) {
        std::vector<fs::path const*> files;
        files.reserve(tree->size());
        // The pointers refer into the tree, which must stay unchanged until the scan has returned.
        for (auto const& file : *tree)
            files.push_back(&file.path);
        auto guess = TRY(import::scan_listed_folder_files(mod_path, files)).metadata;
        // The same fallback as in guess_mod_metadata; both ways have to give a folder the same
        // name.
        if (!guess.name)
            guess.name = path_to_string(mod_path.filename());
        apply_guess(record, guess, pictures);
        return {};
    }
    apply_guess(record, TRY(guess_mod_metadata(mod_path, folder)), pictures);
    return {};
}

Result<void> infer_imported_mod_metadata(std::string_view game_id, fs::path const& mod_path, ModPictures* pictures)
{
    ModPictures own(mod_path);
    // Guessing comes first, so content that cannot be read ends the pass before the record is
    // touched.
    auto guess = TRY(guess_mod_metadata(mod_path, is_folder(mod_path)));
    auto place = TRY(record_place(mod_path));
    auto record = TRY(storage::read_sidecar_at_path(place.sidecar, game_id));
    apply_guess(record, guess, pictures != nullptr ? *pictures : own);
    return storage::validate_sidecar_path(place.sidecar, record);
}

Result<void> apply_import_options(
    std::string_view game_id, fs::path const& mod_path, model::ImportModOptions const& options, ModPictures* pictures)
{
    ModPictures own(mod_path);
    auto place = TRY(record_place(mod_path));
    auto record = TRY(storage::read_sidecar_at_path(place.sidecar, game_id));
    fill_import_options(record, options, pictures != nullptr ? *pictures : own);
    return storage::validate_sidecar_path(place.sidecar, record);
}

void fill_import_options(model::SidecarModMetadata& record, model::ImportModOptions const& options, ModPictures& pictures)
{
    // Values are stored trimmed. Where trimmed_or_none answers none, the field keeps its value, so
    // an option can replace a text but not clear it.
    auto take = [](std::optional<std::string>& field, std::optional<std::string> const& given) {
        if (auto trimmed = trimmed_or_none(given ? std::optional<std::string_view>(*given) : std::nullopt))
            field = std::move(*trimmed);
    };
    // The typed name skips the sanitizer, so a long hexadecimal name is kept when the user asks
    // for it.
    take(record.name, options.name);
    take(record.version, options.version);
    take(record.type, options.mod_type);
    take(record.source, options.source);
    take(record.description, options.description);
    take(record.image, options.image);
    snapshot_mod_preview(pictures, record);
}

Result<void> set_mod_group_metadata(std::string_view game_id, fs::path const& mod_path, std::string const& group_id,
    std::string_view group_name, std::uint32_t group_index, std::string const& parent)
{
    auto place = TRY(record_place(mod_path));
    auto record = TRY(storage::read_sidecar_at_path(place.sidecar, game_id));
    record.group_id = group_id;
    // Unlike the import options, a blank group name is stored too and replaces the old one.
    record.group_name = trim_text(group_name);
    record.group_index = group_index;
    record.parent_archive = parent;
    return storage::validate_sidecar_path(place.sidecar, record);
}

// Looks at the folder's direct entries only and returns them in the order the system lists them,
// which is not sorted.
Result<std::vector<fs::path>> folder_text_files(fs::path const& folder)
{
    std::vector<fs::path> texts;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return fail_text(os_error_text(error));
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return fail_text(os_error_text(error));
        // A separate error code lets one entry that cannot be examined be skipped without failing
        // the listing.
        std::error_code kind_error;
        if (!it->is_regular_file(kind_error))
            continue;
        if (is_text_file_name(it->path()))
            texts.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator and stops the loop, so this test
    // tells a listing cut short from a complete one.
    if (error)
        return fail_text(os_error_text(error));
    return texts;
}

bool is_text_file_name(fs::path const& path)
{
    std::string const extension = file_extension_text(path_to_string(path.filename()));
    // Only the extension has to be UTF-8; the rest of the name may be anything.
    return is_valid_utf8(extension) && import::is_text_extension(extension);
}

std::optional<fs::path> best_sibling_readme(std::vector<fs::path> const& texts, fs::path const& source_path)
{
    std::string const mod_key = companion_key(path_to_string(source_path.filename()));
    if (mod_key.empty())
        return std::nullopt;
    std::optional<std::pair<int, fs::path>> best;
    for (auto const& text : texts) {
        std::string const key = companion_key(path_to_string(text.filename()));
        if (key.empty())
            continue;
        int const score = companion_score(mod_key, key);
        if (score == 0)
            continue;
        // On equal scores the smaller path wins, so the choice does not depend on listing order:
        // with "a.txt" and "b.txt" both at 80, "a.txt" is taken.
        if (!best || score > best->first || (score == best->first && text < best->second))
            best = std::pair {score, text};
    }
    if (!best)
        return std::nullopt;
    return best->second;
}

Result<void> fill_readme_metadata(model::SidecarModMetadata& record, fs::path const& readme)
{
    auto text = TRY(read_text_file_utf8_or_gbk(readme, import::kContentReadLimit));
    import::InferredModMetadata companion;
    import::merge_metadata_from_text(companion, file_name_str(readme).value_or(""), text);
    auto fill = [](std::optional<std::string>& field, std::optional<std::string> const& value) {
        // A field of mere blanks counts as empty, and a value with text stays, so this can follow
        // the other passes without undoing them.
        if ((!field || is_blank(*field)) && value && !is_blank(*value))
            field = *value;
    };
    fill(record.name, companion.name);
    fill(record.description, companion.description);
    fill(record.source, companion.source);
    return {};
}

Result<void> apply_sibling_readme_metadata(
    std::string_view game_id, fs::path const& mod_path, fs::path const& folder, fs::path const& source_path)
{
    // Tested before the folder is listed: a name that yields no key can match nothing, and a
    // listing error should not fail the import for it.
    if (companion_key(path_to_string(source_path.filename())).empty())
        return {};
    auto const readme = best_sibling_readme(TRY(folder_text_files(folder)), source_path);
    // Finding no read-me is a success that leaves the stored record unread and unwritten.
    if (!readme)
        return {};
    // The record belongs to the placed mod at mod_path; source_path lends only its name, for the
    // matching.
    auto place = TRY(record_place(mod_path));
    auto record = TRY(storage::read_sidecar_at_path(place.sidecar, game_id));
    TRY(fill_readme_metadata(record, *readme));
    return storage::validate_sidecar_path(place.sidecar, record);
}

}
