/*
 * Decides whether a saves folder may be used by comparing its path with a list of protected
 * places. The folder and each place are taken both as written and with links resolved, and every
 * form of one is compared with every form of the other. The list is put together anew for each
 * check, so it reflects the current home, storage root and install folders. The first conflict
 * found ends the check with a message for the user.
 */
#include "games/saves_folder.h"

#include <array>

#include "base/text/unicode.h"
#include "platform/secrets.h"
#include "storage/game_registry.h"

namespace korvel::games {

namespace fs = std::filesystem;

namespace {

// How a place may stand to the checked folder: it may never be the folder nor
// lie inside it; with `inside_refused` the folder may not lie inside it either.
struct Place {
    std::string_view label;
    fs::path folder;
    bool inside_refused = false;
};

// Folders of the system that a saves folder may neither be nor hold; the
// first ones hold nothing a game may write into either.
constexpr std::array<std::string_view, 11> kClosedSystemFolders {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/proc", "/sbin", "/sys", "/usr"};
constexpr std::array<std::string_view, 4> kOpenSystemFolders {"/var/cache", "/var/lib", "/var/log", "/opt"};

// Brings paths to one spelling so that they can be compared: "/a/b/../c/" becomes "/a/c/", whose
// file name is empty, and its parent is "/a/c". The root has no relative part and is kept.
fs::path lexical(fs::path const& path)
{
    auto normal = path.lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

// The folder as written and, when a link on its way leads elsewhere, as it
// really is: both must pass.
std::vector<fs::path> forms_of(fs::path const& path)
{
    std::vector<fs::path> forms {lexical(path)};
    std::error_code error;
    // Resolves the part that exists and appends the rest, so a folder not yet created gets a real
    // form too.
    auto real = fs::weakly_canonical(path, error);
    if (!error && !real.empty() && lexical(real) != forms.front())
        forms.push_back(lexical(real));
    return forms;
}

// Compares whole components: "/usr/share" is below "/usr" (relative path "share"), while "/usr2"
// is not ("../usr2"). Equal paths give "." and do not count, so callers test equality themselves.
bool lies_below(fs::path const& path, fs::path const& root)
{
    auto relative = path.lexically_relative(root);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

void add_place(std::vector<Place>& places, std::string_view label, fs::path const& folder, bool inside_refused)
{
    if (folder.empty() || !folder.is_absolute())
        return;
    for (auto const& form : forms_of(folder))
        places.push_back({label, form, inside_refused});
}

std::vector<Place> places_of(storage::StorageContext const& context, SavesFolderGame const& game)
{
    std::vector<Place> places;
    for (auto folder : kClosedSystemFolders)
        add_place(places, "系统目录", fs::path(folder), true);
    // With false, a folder such as /opt/game/saves passes, while /opt itself and /var, which holds
    // three of these, are refused.
    for (auto folder : kOpenSystemFolders)
        add_place(places, "系统目录", fs::path(folder), false);
    if (context.machine.folders) {
        if (auto home = context.machine.folders->home())
            add_place(places, "用户主目录", *home, false);
        if (auto keys = platform::user_key_folder(*context.machine.folders))
            add_place(places, "应用数据目录", *keys, true);
    }
    if (context.roaming_app_data_dir) {
        if (auto roaming = context.roaming_app_data_dir())
            add_place(places, "应用数据目录", *roaming / storage::kAppIdentifier, true);
    }
    if (auto root = storage::resolve_storage_root(context))
        add_place(places, "管理器的数据目录", *root, true);
    if (game.install_dir && !is_blank(*game.install_dir))
        add_place(places, "游戏的安装目录", fs::path(trim_text(*game.install_dir)), false);
    for (auto const& other : game.games) {
        // The checked game's own entry is skipped because its install folder was added above with
        // the looser rule. Adding it here would refuse saves kept inside the game's own folder.
        if (other.id == game.id || !other.install_dir || is_blank(*other.install_dir))
            continue;
        add_place(places, "其他游戏的安装目录", fs::path(trim_text(*other.install_dir)), true);
    }
    return places;
}

}

Result<void> check_saves_folder_place(storage::StorageContext const& context, SavesFolderGame const& game,
    fs::path const& folder, std::string_view lead)
{
    if (!folder.is_absolute())
        return {};
    auto const shown = folder.string();
    auto const places = places_of(context, game);
    for (auto const& form : forms_of(folder)) {
        if (!form.has_relative_path())
            return fail("{}不能指向整块盘的根目录：{}", lead, shown);
        for (auto const& place : places) {
            // Equality, holding and lying inside are tested in turn for each place. With a home of
            // /home/u, "/home/u" fails the first test and "/home" the second; "/etc/x" fails the
            // third. When several places conflict, the order of the list picks the label shown.
            if (form == place.folder)
                return fail("{}不能指向{}：{}", lead, place.label, shown);
            if (lies_below(place.folder, form))
                return fail("{}不能包含{}：{}", lead, place.label, shown);
            if (place.inside_refused && lies_below(form, place.folder))
                return fail("{}不能位于{}里：{}", lead, place.label, shown);
        }
    }
    return {};
}

Result<void> check_stored_saves_folder(storage::StorageContext const& context, std::string_view game_id,
    std::optional<std::string> const& install_dir, std::optional<std::string> const& saves_dir)
{
    if (!saves_dir || is_blank(*saves_dir))
        return {};
    auto const games = TRY(storage::load_user_games(context));
    // The struct keeps a reference to the games, so the local list has to live until the check
    // returns.
    return check_saves_folder_place(context, {game_id, install_dir, games}, fs::path(trim_text(*saves_dir)));
}

}
