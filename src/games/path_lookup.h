#pragma once

// Looking up names below a game's folder the way Windows does: a component
// that does not exist as written matches an existing one that differs only in
// letter case (exact name first, else the case-folded match, the first in
// byte order when there are several). Relative texts accept both "/" and "\".

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvel::games {

// The non-empty components of a relative text, split at "/" and "\".
std::vector<std::string> relative_components(std::string_view text);

// The base joined with the components, each resolved to an existing entry
// (exact name first, else a case-folded match); none
// when a component is missing. "." and ".." are refused.
std::optional<std::filesystem::path> lookup_case_insensitive(
    std::filesystem::path const& base, std::vector<std::string> const& components);

// The base joined with the components: resolved where they exist, as written
// where they do not (so a candidate that does not exist stays testable).
std::filesystem::path join_case_insensitive(std::filesystem::path const& base, std::vector<std::string> const& components);

// The listings of folders that do not change while it lives, which several
// joins share, on one thread or several: each folder is listed once, by the
// first join that needs it (another that needs it meanwhile waits for that
// listing).
class FolderListings {
public:
    struct Folder {
        bool listed = false;
        std::unordered_set<std::string> names;
        // Case-folded name to the names that fold to it, in byte order.
        std::unordered_map<std::string, std::vector<std::string>> by_folded;
    };
    Folder const& folder(std::string const& path);

private:
    struct Listing {
        std::once_flag made;
        Folder folder;
    };
    std::mutex m_mutex;
    // Its elements stay where they are as it grows.
    std::unordered_map<std::string, Listing> m_listings;
};

// join_case_insensitive for many texts below folders that do not change while
// it lives (one plan, one analysis): each folder is listed once, however many
// names are looked up in it, instead of a look at the disk per component. A
// join is used by one thread at a time; the joins of one pass on several
// threads share their listings.
class CaseInsensitiveJoin {
public:
    CaseInsensitiveJoin();
    explicit CaseInsensitiveJoin(FolderListings& shared);
    std::filesystem::path join(std::filesystem::path const& base, std::vector<std::string> const& components);
    // The same as a text.
    std::string join_text(std::string base, std::vector<std::string> const& components);
    // join_text with the components of a "/"-separated text in the form
    // normalize_rel_path gives (the base itself for an empty text), without
    // taking the text apart into strings.
    std::string join_relative(std::string const& base, std::string_view relative);

private:
    using Folder = FolderListings::Folder;
    Folder const& folder(std::string const& path);
    std::optional<std::string> resolve(std::string const& folder, std::string const& name);
    void step(std::string& current, bool& resolving, std::string const& component);

    std::unique_ptr<FolderListings> m_own_listings;
    FolderListings* m_listings = nullptr;
    // The folders this join has met, found again without the shared lock.
    std::unordered_map<std::string, Folder const*> m_folders;
    // The folder part of the last text joined (its base and all components but
    // the last) as it was resolved: the texts of one folder come one after
    // another, and its part is resolved once for all of them.
    struct Parent {
        bool known = false;
        std::string base;
        std::vector<std::string> components;
        std::string joined;
        bool resolving = true;
    };
    Parent m_parent;
    // The same for join_relative: the folder part by its text.
    struct ParentText {
        bool known = false;
        std::string base;
        std::string folder;
        std::string joined;
        bool resolving = true;
    };
    ParentText m_parent_text;
};

bool is_regular_file_path(std::filesystem::path const& path);
// Links followed: a dangling link does not exist.
bool path_exists(std::filesystem::path const& path);

// The folder's entries in listing order; unreadable entries passed over, an
// unlistable folder gives none.
std::optional<std::vector<std::filesystem::directory_entry>> list_folder(std::filesystem::path const& folder);

std::optional<std::string> read_text_file(std::filesystem::path const& path);

}
