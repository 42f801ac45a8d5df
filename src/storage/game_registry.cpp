#include "storage/game_registry.h"
#include "platform/file_layer.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <time.h>

#include "platform/atomic_file.h"
#include "base/file_lock.h"
#include "base/log.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "platform/plain_files.h"
#include "base/text/ascii.h"
#include "base/text/path_text.h"
#include "platform/folders.h"
#include "storage/path_compare.h"
#include "storage/store_lock.h"
#include "base/text/unicode.h"

namespace korvel::storage {

namespace fs = std::filesystem;

namespace {

struct Folders {
    fs::path app_data;
    fs::path root;
    fs::path registry;
};

// Both folders are resolved before the registry lock is taken, with the
// store already in use: a store move rewrites the registry under its lock, and
// a load that waited for the move must align folders in the new root.
Result<Folders> registry_folders(StorageContext const& context)
{
    auto app_data = TRY(app_data_dir(context));
    auto root = TRY(resolve_storage_root(context));
    return Folders {app_data, root, app_data / kUserGamesFile};
}

bool path_exists(fs::path const& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<std::string> legacy_mods_dir(Folders const& folders, std::string const& title)
{
    for (auto const& base : {folders.root / "mods", folders.app_data / "mods"}) {
        if (path_exists(base / title) || path_exists(base))
            return path_to_string(base / title);
    }
    return std::nullopt;
}

std::optional<model::UserGame> game_from_config(model::LegacyGameConfigFile const& config)
{
    std::string title = trim_text(config.game_title);
    std::string display = trim_text(config.display_name);
    if (title.empty() || display.empty())
        return std::nullopt;
    // The title names the game's folders; the system would read "..\0" as "..".
    if (title.find('\0') != std::string::npos)
        return std::nullopt;
    auto exe = trimmed_or_none(config.exe_path);
    model::UserGame game;
    game.id = title;
    game.name = display;
    game.mod_storage_key = normalize_key_text(title);
    game.mod_management_mode = std::string(model::kLegacySourceTag);
    game.executable_hint = exe ? file_name_str(*exe).value_or("") : "";
    game.notes = std::string(kLegacyImportNote);
    game.install_dir = exe ? parent_path_string(*exe) : std::nullopt;
    // The mods folder (`legacy_mods_dir`) is looked up only where the merge
    // takes it: almost every configuration belongs to a game that has one.
    game.saves_dir = trimmed_or_none(config.save_path);
    return game;
}

// What `legacy_config_matches_game` compares, worked out once per game.
struct MatchKeys {
    std::optional<std::string> storage_key;
    std::string name;
    std::string launcher_hint;
};

MatchKeys match_keys(model::UserGame const& game)
{
    return {normalize_key_text(game.mod_storage_key), legacy_name_key(trim_text(game.name)),
        legacy_name_key(trim_text(game.launcher_hint))};
}

// A game built from a per-game configuration, with the keys it merges by:
// both stay as they are for as long as the file does.
struct LegacyGame {
    model::UserGame game;
    MatchKeys keys;
};
using LegacyGamePtr = std::shared_ptr<LegacyGame const>;

// What a per-game configuration file was when it was read: one stat tells
// whether it can still be the same file with the same content.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    timespec modified {};
    timespec changed {};

    bool operator==(FileStamp const& other) const
    {
        auto same = [](timespec const& a, timespec const& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified)
            && same(changed, other.changed);
    }
};

FileStamp file_stamp(platform::FileStatus const& info)
{
    return {info.device, info.inode, info.size, info.modified, info.changed};
}

// Every load takes in every configuration (one per game ever added), so the
// parsed ones are kept between loads. A file written within `kRacyWindow` of
// its read may change again within the same timestamp, so such an entry is
// read anew next time; a change made later shows in its times or its inode
// (utimensat moves the change time too).
class LegacyConfigCache {
public:
    struct Entry {
        FileStamp stamp;
        bool trusted = false;
        // None when the file describes no game.
        LegacyGamePtr game;
    };
    using Folder = std::unordered_map<std::string, Entry>;

    // The folder's entries, for a listing to take over (a second listing at
    // the same time finds none and reads its files).
    Folder take(std::string const& folder)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_folders.find(folder);
        if (found == m_folders.end())
            return {};
        return std::move(found->second);
    }

    // The folder's entries become what one listing saw: removed files leave.
    void replace(std::string const& folder, Folder entries)
    {
        std::lock_guard lock(m_mutex);
        m_folders[folder] = std::move(entries);
    }

    void set_clock(WallClock clock)
    {
        std::lock_guard lock(m_mutex);
        m_clock = std::move(clock);
    }

    timespec now()
    {
        std::lock_guard lock(m_mutex);
        if (m_clock)
            return m_clock();
        timespec time {};
        ::clock_gettime(CLOCK_REALTIME, &time);
        return time;
    }

    static bool settled(FileStamp const& stamp, timespec const& read_at)
    {
        auto before_window = [&](timespec const& time) { return time.tv_sec + kRacyWindow < read_at.tv_sec; };
        return before_window(stamp.modified) && before_window(stamp.changed);
    }

private:
    static constexpr time_t kRacyWindow = 2;

    std::mutex m_mutex;
    WallClock m_clock;
    std::unordered_map<std::string, Folder> m_folders;
};

LegacyConfigCache& legacy_config_cache()
{
    static LegacyConfigCache cache;
    return cache;
}

// A configuration's game, or a null one when the file does not describe one.
// Answers nothing at all when the file could not be read.
std::optional<LegacyGamePtr> read_legacy_config(fs::path const& path)
{
    auto text = read_file(path);
    if (!text)
        return std::nullopt;
    auto config = model::read_legacy_game_config(*text);
    if (!config)
        return LegacyGamePtr();
    auto game = game_from_config(*config);
    if (!game)
        return LegacyGamePtr();
    auto keys = match_keys(*game);
    return std::make_shared<LegacyGame const>(LegacyGame {std::move(*game), std::move(keys)});
}

// The games of the per-game configurations, in listing order. They are the
// cache's own: a load copies one only where it joins the registry.
Result<std::vector<LegacyGamePtr>> legacy_games(Folders const& folders)
{
    std::vector<LegacyGamePtr> games;
    fs::path configs = folders.app_data / "configs";
    std::error_code error;
    if (!fs::is_directory(configs, error))
        return games;
    auto& cache = legacy_config_cache();
    // Taken before any file is looked at: an entry is trusted only when its
    // times lie well before the start of this listing.
    timespec const read_at = cache.now();
    auto listed = TRY(platform::folder_file_statuses(configs, [](std::string_view name) {
        return !ascii_iequals(name, "app-settings.json") && ascii_iequals(file_extension_text(name), "json");
    }));
    std::string folder = configs.string();
    auto kept = cache.take(folder);
    LegacyConfigCache::Folder seen;
    seen.reserve(listed.size());
    games.reserve(listed.size());
    for (auto& [name, info] : listed) {
        if (!info.regular())
            continue;
        auto stamp = file_stamp(info);
        std::optional<LegacyGamePtr> game;
        if (auto it = kept.find(name); it != kept.end() && it->second.trusted && it->second.stamp == stamp)
            game = std::move(it->second.game);
        else
            game = read_legacy_config(configs / name);
        if (!game)
            continue;
        if (*game)
            games.push_back(*game);
        seen.insert_or_assign(std::move(name), LegacyConfigCache::Entry {stamp, LegacyConfigCache::settled(stamp, read_at), std::move(*game)});
    }
    cache.replace(folder, std::move(seen));
    return games;
}

// Nothing but white space, told without making the trimmed copy.
bool blank(std::string const& text)
{
    return is_blank(text);
}

void fill_empty(model::UserGame& found, model::UserGame const& built)
{
    auto fill_text = [](std::string& target, std::string const& value) {
        if (blank(target))
            target = value;
    };
    auto fill_optional = [](std::optional<std::string>& target, std::optional<std::string> const& value) {
        if (!target && value)
            target = value;
    };
    fill_text(found.name, built.name);
    fill_text(found.launcher_hint, built.launcher_hint);
    fill_text(found.mod_management_mode, built.mod_management_mode);
    fill_text(found.executable_hint, built.executable_hint);
    // The import note marks the games the merge adds: a game already in the
    // registry (one the user added, whose saved paths wrote a configuration
    // file) stays the user's own and never reads as a synced one.
    fill_optional(found.mod_storage_key, built.mod_storage_key);
    fill_optional(found.install_dir, built.install_dir);
    fill_optional(found.mods_dir, built.mods_dir);
    fill_optional(found.saves_dir, built.saves_dir);
}

// A game's id and match keys by the texts they come from. Every load parses
// the registry anew, but its games' texts are mostly what the load before
// read, and their keys (Unicode lowering of every name) cost more than the
// rest of the merge: the keys of the last load's games are kept for the next.
struct KeyedGame {
    std::string id;
    MatchKeys keys;
};
using KeyedGames = std::unordered_map<std::string, KeyedGame>;

class MatchKeyMemo {
public:
    // The kept keys, for one load to take over (a second load at the same
    // time finds none and works its own out).
    KeyedGames take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_games, {});
    }

    // The keys become those of one load's games.
    void keep(KeyedGames games)
    {
        std::lock_guard lock(m_mutex);
        m_games = std::move(games);
    }

private:
    std::mutex m_mutex;
    KeyedGames m_games;
};

MatchKeyMemo& match_key_memo()
{
    static MatchKeyMemo memo;
    return memo;
}

// All the texts a game's id and keys come from, each with its length, so
// that no two different sets of texts give one memo key.
std::string memo_key(model::UserGame const& game)
{
    std::string_view const texts[] = {game.id, game.name, game.launcher_hint,
        game.mod_storage_key ? std::string_view(*game.mod_storage_key) : std::string_view()};
    std::size_t const count = game.mod_storage_key ? 4 : 3;
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += sizeof(std::size_t) + texts[i].size();
    std::string key;
    key.reserve(total);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t const size = texts[i].size();
        key.append(reinterpret_cast<char const*>(&size), sizeof size);
        key += texts[i];
    }
    return key;
}

// The first game (by position) that a built game merges into, found by id,
// storage key or either name key. Every registry load merges every legacy
// configuration (one per game added here), so comparing each with each game
// would make a load quadratic in the number of games.
class MergeIndex {
public:
    explicit MergeIndex(std::vector<model::UserGame> const& games)
        : m_kept(match_key_memo().take())
    {
        m_seen.reserve(games.size());
        m_ids.reserve(games.size());
        m_storage_keys.reserve(games.size());
        m_names.reserve(games.size() * 2);
        for (std::size_t i = 0; i < games.size(); ++i)
            add(games[i], i);
    }

    MergeIndex(MergeIndex const&) = delete;
    MergeIndex& operator=(MergeIndex const&) = delete;

    // The positions look into the keyed games: they go first.
    ~MergeIndex()
    {
        m_ids.clear();
        m_storage_keys.clear();
        m_names.clear();
        match_key_memo().keep(std::move(m_seen));
    }

    void add(model::UserGame const& game, std::size_t index)
    {
        auto const& keyed = keyed_game(game);
        note(m_ids, keyed.id, index);
        auto const& keys = keyed.keys;
        if (keys.storage_key)
            note(m_storage_keys, *keys.storage_key, index);
        for (auto const* name : {&keys.name, &keys.launcher_hint}) {
            if (!name->empty())
                note(m_names, *name, index);
        }
    }

    std::optional<std::size_t> find(LegacyGame const& built) const
    {
        auto const& keys = built.keys;
        std::optional<std::size_t> found;
        look(found, m_ids, built.game.id);
        if (keys.storage_key)
            look(found, m_storage_keys, *keys.storage_key);
        for (auto const* name : {&keys.name, &keys.launcher_hint}) {
            if (!name->empty())
                look(found, m_names, *name);
        }
        return found;
    }

private:
    // Views into `m_seen`, whose entries stay in place as it grows.
    using Positions = std::unordered_map<std::string_view, std::size_t>;

    KeyedGame const& keyed_game(model::UserGame const& game)
    {
        auto key = memo_key(game);
        if (auto seen = m_seen.find(key); seen != m_seen.end())
            return seen->second;
        if (auto kept = m_kept.extract(key))
            return m_seen.insert(std::move(kept)).position->second;
        return m_seen.emplace(std::move(key), KeyedGame {game.id, match_keys(game)}).first->second;
    }

    static void note(Positions& positions, std::string_view key, std::size_t index)
    {
        auto [it, added] = positions.emplace(key, index);
        if (!added && index < it->second)
            it->second = index;
    }

    static void look(std::optional<std::size_t>& found, Positions const& positions, std::string_view key)
    {
        auto it = positions.find(key);
        if (it != positions.end() && (!found || it->second < *found))
            found = it->second;
    }

    KeyedGames m_kept;
    KeyedGames m_seen;
    Positions m_ids;
    Positions m_storage_keys;
    Positions m_names;
};

void merge_legacy_games(Folders const& folders, std::vector<model::UserGame>& games, std::vector<LegacyGamePtr> const& built_games)
{
    if (built_games.empty())
        return;
    MergeIndex index(games);
    for (auto const& legacy : built_games) {
        auto found = index.find(*legacy);
        // The built game's own folder is looked up only where it may be
        // taken: the game is new, or the one it merges into has none.
        std::optional<model::UserGame> with_folder;
        if (!found || !games[*found].mods_dir) {
            with_folder = legacy->game;
            with_folder->mods_dir = legacy_mods_dir(folders, with_folder->id);
        }
        auto const& built = with_folder ? *with_folder : legacy->game;
        if (!found) {
            games.push_back(built);
            index.add(games.back(), games.size() - 1);
        } else {
            auto& game = games[*found];
            // Filling may give the game a name or key it lacked; a game that
            // lacked none of them is indexed already.
            bool const gains_keys = blank(game.name) || blank(game.launcher_hint) || !game.mod_storage_key;
            fill_empty(game, built);
            if (gains_keys)
                index.add(game, *found);
        }
    }
}

bool folder_is_empty(fs::path const& folder, std::error_code& error)
{
    fs::directory_iterator it(folder, error);
    return !error && it == fs::directory_iterator();
}

// The folders standing in the mods root, from one listing taken when the
// first game's folder is found in its place: a folder listed there needs no
// look of its own. A name listed as anything else (a link, a file) or not at
// all gets its own look, and a root that cannot be listed leaves every game
// to its own.
class FoldersInRoot {
public:
    explicit FoldersInRoot(fs::path const& root)
        : m_root(root)
    {
    }

    bool has_folder(std::string const& name)
    {
        if (!m_listed) {
            m_listed = true;
            if (auto entries = platform::list_folder(m_root)) {
                for (auto& entry : *entries) {
                    if (entry.kind == platform::ListedKind::Folder)
                        m_names.insert(std::move(entry.name).native());
                }
            }
        }
        return m_names.contains(name);
    }

    // A folder below the root moved or went: the next look lists it anew.
    void forget()
    {
        m_listed = false;
        m_names.clear();
    }

private:
    fs::path const& m_root;
    bool m_listed = false;
    std::unordered_set<std::string> m_names;
};

// Whether the text is `root / name` as the path type joins them.
bool is_root_and_name(std::string_view text, std::string_view root, std::string_view name)
{
    if (root.empty() || root.back() == '/')
        return false;
    return text.size() == root.size() + 1 + name.size() && text.starts_with(root) && text[root.size()] == '/'
        && text.ends_with(name);
}

// Renames each managed mods folder (one inside the storage mods folder) after
// its game. Answers whether a `modsDir` changed.
Result<bool> align_managed_folders(Folders const& folders, std::vector<model::UserGame>& games)
{
    bool changed = false;
    bool root_made = false;
    fs::path mods_root = folders.root / "mods";
    // Every game's folder is compared with the root and its expected place:
    // the root is normalised once, each folder once.
    fs::path const normal_root = normalized_path(mods_root);
    FoldersInRoot in_root(mods_root);
    std::string const& root_text = mods_root.native();
    for (auto& game : games) {
        if (!game.mods_dir || blank(*game.mods_dir))
            continue;
        if (!root_made) {
            TRY(platform::ensure_dir(mods_root));
            root_made = true;
        }
        auto current_text = trim_text(*game.mods_dir);
        auto name = validate_file_name(game.name);
        // The folder that every save of ours writes, spelt as the root and the
        // name: it is in the root and in its place, no normalising needed.
        if (name && is_root_and_name(current_text, root_text, *name)) {
            if (!in_root.has_folder(*name))
                TRY(platform::ensure_dir(fs::path(current_text)));
            continue;
        }
        fs::path const current(std::move(current_text));
        fs::path const normal_current = normalized_path(current);
        // The mods folder itself is no game's folder: renaming it into its own
        // child cannot work and would take every game's mods with it.
        if (!normal_path_within(normal_current, normal_root) || normal_current == normal_root)
            continue;
        if (!name) {
            // One record that no writer of ours makes (a hand-edited name, a
            // legacy configuration) must not make every game unreadable: that
            // game keeps its folder and the record stays as it is.
            log::get("korvel_lib::mod_manager")
                ->warn("user_games: mods folder not aligned: game_id={:?}, name={:?}, error={}", game.id, game.name,
                    name.error());
            continue;
        }
        fs::path expected = mods_root / *name;
        if (normal_current == normalized_path(expected)) {
            TRY(platform::ensure_dir(expected));
            continue;
        }
        if (!path_exists(current)) {
            TRY(platform::ensure_dir(expected));
        } else if (!path_exists(expected)) {
            TRY(platform::ensure_dir(expected.parent_path()));
            if (auto moved = platform::posix_file_layer().rename_no_replace(current, expected); !moved)
                return fail_text(os_error_text(moved.error()));
            in_root.forget();
        } else {
            std::error_code error;
            bool empty = folder_is_empty(current, error);
            if (error)
                return fail_text(os_error_text(error));
            if (!empty)
                continue;
            TRY(platform::remove_path(current));
            in_root.forget();
        }
        game.mods_dir = path_to_string(expected);
        changed = true;
    }
    return changed;
}

// The registry as read: its games, and the records that did not read, which
// every write of the file puts back as they were.
struct RegistryContent {
    std::vector<model::UserGame> games;
    std::vector<std::string> kept;
};

Result<RegistryContent> read_registry(fs::path const& registry)
{
    auto text = TRY(read_file_if_exists(registry, ByteOrderMark::Skip));
    if (!text)
        return RegistryContent {};
    if (!is_valid_utf8(*text))
        return fail_text(os_error_text(EILSEQ));
    auto records = TRY(model::read_user_games_records(*text));
    RegistryContent read {std::move(records.games), {}};
    for (auto& unread : records.unread) {
        log::get("korvel_lib::mod_manager")
            ->warn("user_games: record skipped: path=\"{}\", index={}, error={}", path_to_string(registry), unread.index,
                unread.error);
        read.kept.push_back(std::move(unread.text));
    }
    return read;
}

Result<void> write_registry(fs::path const& registry, RegistryContent const& content)
{
    return write_file_atomic(registry, model::write_user_games_file(content.games, content.kept));
}

// Steps of a load, with the registry lock already held.
Result<RegistryContent> load_locked(Folders const& folders)
{
    auto registry = TRY(read_registry(folders.registry));
    auto built = TRY(legacy_games(folders));
    merge_legacy_games(folders, registry.games, built);
    if (TRY(align_managed_folders(folders, registry.games)))
        TRY(write_registry(folders.registry, registry));
    return registry;
}

}

std::optional<std::string> normalize_key_text(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    std::string key;
    std::string trimmed = ascii_lower(trim_text(*text));
    for (std::size_t offset = 0; offset < trimmed.size();) {
        char32_t c = next_code_point(trimmed, offset);
        if (c == U' ')
            continue;
        bool kept = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
        key.push_back(kept ? static_cast<char>(c) : '-');
    }
    auto first = key.find_first_not_of('-');
    if (first == std::string::npos)
        return std::nullopt;
    return key.substr(first, key.find_last_not_of('-') - first + 1);
}

bool legacy_config_matches_game(model::UserGame const& game, model::UserGame const& candidate)
{
    auto game_key = normalize_key_text(game.mod_storage_key);
    auto candidate_key = normalize_key_text(candidate.mod_storage_key);
    if (game_key && candidate_key && *game_key == *candidate_key)
        return true;
    std::string a1 = legacy_name_key(trim_text(game.name));
    std::string b1 = legacy_name_key(trim_text(candidate.name));
    std::string a2 = legacy_name_key(trim_text(game.launcher_hint));
    std::string b2 = legacy_name_key(trim_text(candidate.launcher_hint));
    return (!a1.empty() && a1 == b1) || (!a2.empty() && a2 == b2) || (!a1.empty() && a1 == b2)
        || (!a2.empty() && a2 == b1);
}

void set_legacy_config_clock(WallClock clock)
{
    legacy_config_cache().set_clock(std::move(clock));
}

Result<std::vector<model::UserGame>> load_user_games(StorageContext const& context)
{
    auto store_use = TRY(use_store(context));
    auto folders = TRY(registry_folders(context));
    FileLock lock(folders.registry, LockScope::AllProcesses, platform::posix_file_layer());
    return TRY(load_locked(folders)).games;
}

Result<void> save_user_games(StorageContext const& context, std::vector<model::UserGame> const& games)
{
    auto store_use = TRY(use_store(context));
    auto registry = TRY(app_data_dir(context)) / kUserGamesFile;
    // The records that do not read stay in the file. A file that does not read
    // at all was refused by the load the caller's list came from.
    auto current = read_registry(registry);
    std::vector<std::string> kept;
    if (current)
        kept = std::move(current->kept);
    return write_registry(registry, RegistryContent {games, std::move(kept)});
}

Result<std::vector<model::UserGame>> update_user_games(StorageContext const& context, UserGamesChange const& change)
{
    auto store_use = TRY(use_store(context));
    auto folders = TRY(registry_folders(context));
    FileLock lock(folders.registry, LockScope::AllProcesses, platform::posix_file_layer());
    auto registry = TRY(load_locked(folders));
    TRY(change(registry.games));
    TRY(write_registry(folders.registry, registry));
    return std::move(registry.games);
}

}
