/*
 * Builds an ordered list of possible save folders and returns the first one that exists on disk. A
 * set of base folders, read from the environment for the host or laid out under a Proton user
 * folder, feeds one shared candidate builder, so the two searches differ only in their roots.
 * Position in the list is priority: the preset path comes first, then known executables, then
 * guesses from name keys. Missing bases are dropped while the list is built, and existence is
 * tested only at the end.
 */
#include "games/save_dirs.h"

#include <array>

#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "games/name_keys.h"
#include "games/path_lookup.h"
#include "base/text/ascii.h"
#include "platform/folders.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

enum class Base { Profile,
    LocalAppData,
    AppData };

// The key is compared for equality with what game_name_key returns for the executable's file name,
// so a new row must be spelled in that form or it never matches.
struct KnownExecutable {
    std::string_view key;
    Base base;
    // Views do not own their text. The rows use string literals, which outlive the static table.
    std::vector<std::string_view> sub_path;
};

std::vector<KnownExecutable> const& known_executables()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static std::vector<KnownExecutable> const table {
        {"b1exe", Base::LocalAppData, {"b1", "Saved", "SaveGames"}},
        {"bg3exe", Base::LocalAppData,
            {"Larian Studios", "Baldur's Gate 3", "PlayerProfiles", "Public", "Savegames", "Story"}},
        {"witcher3exe", Base::Profile, {"Documents", "The Witcher 3", "gamesaves"}},
        {"eldenringexe", Base::AppData, {"EldenRing"}},
        {"7daystodieexe", Base::AppData, {"7DaysToDie", "Saves"}},
        {"enshroudedexe", Base::Profile, {"Saved Games", "Enshrouded"}},
        {"cyberpunk2077exe", Base::Profile, {"Saved Games", "CD Projekt Red", "Cyberpunk 2077"}},
        {"projectzomboid64exe", Base::Profile, {"Zomboid"}},
        {"lopwin64shippingexe", Base::LocalAppData, {"LOP", "Saved", "SaveGames"}},
    };
    return table;
}

std::optional<fs::path> base_of(SaveBases const& bases, Base base)
{
    // A new Base value needs a case here. Without one it falls through to nullopt, and its table
    // rows yield no candidate.
    switch (base) {
    case Base::Profile:
        return bases.profile;
    case Base::LocalAppData:
        return bases.local_app_data;
    case Base::AppData:
        return bases.app_data;
    }
    return std::nullopt;
}

std::optional<fs::path> env_path(storage::StorageContext const& context, std::string_view name)
{
    auto value = context.env(name);
    // A variable set to nothing counts as unset. An empty base would turn the candidates into
    // relative paths such as "Documents", resolved against the working directory.
    if (!value || value->empty())
        return std::nullopt;
    return fs::path(*value);
}

std::optional<std::string> resolve_reference(
    storage::StorageContext const& context, SaveBases const& bases, std::string const& name)
{
    auto upper = ascii_upper(name);
    std::optional<fs::path> path;
    // These five names are answered from the bases, not the environment, so with a Proton set
    // %AppData% leads into the prefix. A missing base gives nullopt with no fallback to the
    // variable. Any other name is looked up in the environment as it was spelled.
    if (upper == "APPDATA")
        path = bases.app_data;
    else if (upper == "DOCUMENTS")
        path = bases.documents;
    else if (upper == "SAVEDGAMES")
        path = bases.saved_games;
    else if (upper == "USERPROFILE")
        path = bases.profile;
    else if (upper == "LOCALAPPDATA")
        path = bases.local_app_data;
    else
        return context.env(name).transform([](std::string const& value) { return utf8_lossy(value); });
    if (!path)
        return std::nullopt;
    return path_to_string(*path);
}

// A candidate under a base: the components below it match existing names
// ignoring ASCII case, as the Windows folders the table names would.
fs::path under(fs::path const& base, std::vector<std::string> const& components)
{
    return join_case_insensitive(base, components);
}

}

SaveBases host_save_bases(storage::StorageContext const& context)
{
    SaveBases bases;
    bases.profile = env_path(context, "HOME");
    if (bases.profile) {
        bases.documents = *bases.profile / "Documents";
        bases.saved_games = *bases.profile / "Saved Games";
    }
    // These two do not depend on HOME, so either can be set while the three bases above are
    // missing.
    bases.local_app_data = env_path(context, "LOCALAPPDATA");
    bases.app_data = env_path(context, "APPDATA");
    return bases;
}

fs::path proton_user_dir(fs::path const& library, std::string_view app_id)
{
    return library / "steamapps" / "compatdata" / std::string(app_id) / "pfx" / "drive_c" / "users" / "steamuser";
}

SaveBases proton_save_bases(fs::path const& user_dir)
{
    // The values follow the field order of SaveBases. All five are paths, so a swapped pair would
    // still compile.
    return {user_dir, user_dir / "Documents", user_dir / "Saved Games", user_dir / "AppData" / "Local",
        user_dir / "AppData" / "Roaming"};
}

// Copies the text from left to right, replacing each %NAME% pair. With app_data at /p/Roaming,
// "%APPDATA%/X" becomes "/p/Roaming/X". Inserted values are not scanned again, so a percent sign
// inside one starts no new reference.
std::string expand_save_path(storage::StorageContext const& context, SaveBases const& bases, std::string_view text)
{
    std::string out;
    std::size_t position = 0;
    while (true) {
        auto open = text.find('%', position);
        if (open == std::string_view::npos) {
            out.append(text.substr(position));
            break;
        }
        out.append(text.substr(position, open - position));
        auto close = text.find('%', open + 1);
        // An unpaired percent sign is plain text: "50% done" comes out unchanged.
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            break;
        }
        std::string name(text.substr(open + 1, close - open - 1));
        // "%%" and names that do not resolve are written back as they stood.
        auto value = name.empty() ? std::nullopt : resolve_reference(context, bases, name);
        out += value ? *value : "%" + name + "%";
        position = close + 1;
    }
    // Tested on the expanded text and only with a separator after the tilde, so "~" alone and
    // "~name" stay as they are, as does all text when there is no profile.
    if (out.size() >= 2 && out[0] == '~' && (out[1] == '/' || out[1] == '\\') && bases.profile)
        return path_to_string(under(*bases.profile, relative_components(std::string_view(out).substr(2))));
    return out;
}

std::vector<fs::path> save_dir_candidates(storage::StorageContext const& context, SaveBases const& bases,
    std::vector<std::string> const& name_keys, std::optional<std::string> const& default_save_path,
    std::optional<std::string> const& executable_hint)
{
    std::vector<fs::path> candidates;
    if (default_save_path) {
        auto trimmed = trim_text(*default_save_path);
        if (!trimmed.empty())
            candidates.emplace_back(expand_save_path(context, bases, trimmed));
    }
    if (executable_hint) {
        auto parts = relative_components(*executable_hint);
        // A hint with folders, such as "bin/bg3.exe", is reduced to its last component. One that
        // yields no components is used whole.
        std::string file_name = parts.empty() ? *executable_hint : parts.back();
        auto key = game_name_key(file_name);
        for (auto const& row : known_executables()) {
            if (row.key != key)
                continue;
            if (auto base = base_of(bases, row.base))
                candidates.push_back(under(*base, std::vector<std::string>(row.sub_path.begin(), row.sub_path.end())));
        }
    }
    // The profile folder is left out, so a name key is not tried directly under it. Only table
    // rows and the preset path reach there.
    std::array<std::optional<fs::path>, 4> const common {bases.documents, bases.saved_games, bases.local_app_data,
        bases.app_data};
    for (auto const& key : name_keys) {
        for (auto const& base : common) {
            if (!base)
                continue;
            // Subfolders go before the key's own folder because the first existing candidate wins.
            // If Documents/foo/saves exists, so does Documents/foo, which would hide it if listed
            // first.
            for (auto sub : {"saves", "save", "gamesaves"})
                candidates.push_back(under(*base, {key, sub}));
            candidates.push_back(under(*base, {key}));
        }
    }
    return candidates;
}

std::optional<fs::path> known_game_save_dirs(storage::StorageContext const& context,
    std::vector<std::string> const& name_keys, std::optional<std::string> const& default_save_path,
    std::optional<std::string> const& executable_hint, std::optional<fs::path> const& proton_user)
{
    auto candidates = save_dir_candidates(context, host_save_bases(context), name_keys, default_save_path, executable_hint);
    if (proton_user) {
        auto extra = save_dir_candidates(
            context, proton_save_bases(*proton_user), name_keys, default_save_path, executable_hint);
        candidates.insert(candidates.end(), extra.begin(), extra.end());
    }
    for (auto const& candidate : candidates) {
        // A candidate that is missing or is a plain file is passed over, so the builders may list
        // freely and repeat paths.
        if (platform::is_directory_path(candidate))
            return candidate;
    }
    return std::nullopt;
}

}
