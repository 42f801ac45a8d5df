/*
 * Turns the "/"-separated path of a mod's file into the text of its place in the game. A path is
 * cut into segments, the segments are compared with the rules without regard to ASCII letter case,
 * and the part that survives is joined to the rule's folder. Folder and extension rules and the
 * wildcard rule all finish in resolve_rule_target_dir, which decides between a relative and an
 * absolute text; the default root is joined directly. The last functions read the roots out of a
 * mod's own record. An empty optional means "no target" and is a normal answer, while a path in
 * another system's form is a failure.
 */
#include "import/install_targets.h"

#include "base/text/ascii.h"
#include "base/text/unicode.h"
#include "games/import_rules.h"
#include "base/text/path_text.h"

namespace korvel::import {

namespace {

// Takes the half-open range from begin to end, with end clamped to the list, so {"Data",
// "Textures", "a.dds"} with 1 and 3 gives "Textures/a.dds". A begin at or past the end gives an
// empty text, which callers use as "nothing below the matched folder".
std::string join_segments(std::vector<std::string> const& segments, std::size_t begin, std::size_t end)
{
    std::string out;
    for (std::size_t i = begin; i < end && i < segments.size(); ++i) {
        if (!out.empty())
            out.push_back('/');
        out += segments[i];
    }
    return out;
}

bool segments_equal(std::string_view a, std::string_view b)
{
    return ascii_iequals(a, b);
}

// An empty tail counts as an ending of anything, so rule_path_selected sorts out blank texts
// before asking.
bool ends_with_segments(std::vector<std::string> const& whole, std::vector<std::string> const& tail)
{
    // Has to come before the subtraction below, which is unsigned and would wrap round for a
    // longer tail.
    if (tail.size() > whole.size())
        return false;
    auto offset = whole.size() - tail.size();
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (!segments_equal(whole[offset + i], tail[i]))
            return false;
    }
    return true;
}

// An empty head matches at any `from` within the list, so a caller that advances by head.size()
// must rule it out first or it would loop forever.
bool begins_with_segments(std::vector<std::string> const& whole, std::vector<std::string> const& head,
    std::size_t from = 0)
{
    if (whole.size() < from + head.size())
        return false;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (!segments_equal(whole[from + i], head[i]))
            return false;
    }
    return true;
}

// The extension of the last segment (after its last dot, a leading dot not
// counting), ASCII lower-cased; none when it has none.
std::optional<std::string> lowered_extension(std::vector<std::string> const& segments)
{
    if (segments.empty())
        return std::nullopt;
    auto extension = file_extension_text(segments.back());
    if (extension.empty())
        return std::nullopt;
    return ascii_lower(extension);
}

bool is_wildcard(model::ImportFolderRule const& rule)
{
    return trim_text(rule.folder_name) == "*";
}

}

std::vector<std::string> rel_path_segments(std::string_view text)
{
    std::vector<std::string> segments;
    auto normalized = normalize_rel_path(text);
    std::size_t start = 0;
    // An empty text yields no segments rather than one empty segment. For "a/b" the first round
    // pushes "a" and moves start to 2; the second finds no slash, pushes "b" and leaves.
    while (!normalized.empty() && start <= normalized.size()) {
        auto slash = normalized.find('/', start);
        segments.push_back(normalized.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

bool rule_path_selected(std::vector<std::string> const& selection, std::string_view candidate)
{
    auto wanted = rel_path_segments(candidate);
    if (wanted.empty())
        return false;
    // Stays true while the entries seen are blank; the first non-blank entry that does not fit
    // turns it false, though a later one may still fit.
    bool selected = true;
    for (auto const& entry : selection) {
        auto entry_segments = rel_path_segments(entry);
        if (entry_segments.empty())
            continue;
        // Both directions are tried because either side may carry extra leading folders: the entry
        // "Pack/Data" selects the candidate "Data", and the entry "Data" selects "Pack/Data".
        // "Data/Textures" does not select "Data", since the two end differently.
        if (ends_with_segments(entry_segments, wanted) || ends_with_segments(wanted, entry_segments))
            return true;
        selected = false;
    }
    return selected;
}

// The match points into `rules`, so it is valid only while that vector lives unchanged. The last
// segment is tried like the others, so a rule can also match a file's own name.
std::optional<FolderRuleMatch> match_folder_rule(std::vector<std::string> const& segments,
    std::vector<model::ImportFolderRule> const& rules, std::vector<std::string> const& selection)
{
    std::optional<FolderRuleMatch> best;
    for (auto const& rule : rules) {
        auto name = trim_text(rule.folder_name);
        if (name.empty() || name == "*")
            continue;
        for (std::size_t j = 0; j < segments.size(); ++j) {
            if (!segments_equal(segments[j], name))
                continue;
            // The selection is asked about the path down to and including the matched segment, so
            // of two folders with the same name one can be chosen and the other passed over.
            if (!rule_path_selected(selection, join_segments(segments, 0, j + 1)))
                continue;
            // The strict comparison keeps the earlier rule on equal depth. In
            // Pack/Data/Textures/a.dds, rules for Data and Textures match at 1 and 2, and Textures
            // wins whichever is listed first.
            if (!best || j > best->index)
                best = FolderRuleMatch {&rule, j};
        }
    }
    return best;
}

std::string join_rule_relative(std::string_view target_dir, std::string_view relative)
{
    auto a = normalize_rel_path(target_dir);
    auto b = normalize_rel_path(relative);
    if (!a.empty() && !b.empty())
        return a + "/" + b;
    return a.empty() ? b : a;
}

// With the target "Data", the path "Data/data/mods/x.pak" loses two repeats and then "mods",
// leaving "x.pak". The order matters: "mods/Data/x.pak" loses just "mods", because repeats of the
// target are not looked for again afterwards.
std::string wildcard_rule_tail(std::string_view target_dir, std::string_view relative)
{
    auto rest = rel_path_segments(relative);
    auto target = rel_path_segments(target_dir);
    std::size_t from = 0;
    // The test for an empty target is what ends this loop: an empty head would match each time and
    // move `from` by nothing.
    while (!target.empty() && begins_with_segments(rest, target, from))
        from += target.size();
    while (from < rest.size() && segments_equal(rest[from], "mods"))
        ++from;
    return join_segments(rest, from, rest.size());
}

// Both parts are checked for another system's form before anything is joined, so such a text fails
// instead of being treated as a relative name.
Result<std::string> resolve_rule_target_dir(std::string_view target_dir, std::string_view relative,
    std::string_view path_type, std::optional<std::string> const& absolute_base, PathFlavour flavour)
{
    TRY(refuse_foreign_path(target_dir, flavour));
    TRY(refuse_foreign_path(relative, flavour));
    // A part that is already absolute keeps its place: joining a folder with
    // an absolute path gives that path, in either mode.
    auto relative_text = trim_text(relative);
    if (is_absolute_path_text(relative_text, flavour))
        return with_separators(relative_text, flavour);
    if (games::normalize_path_type(path_type) != "absolute")
        return join_rule_relative(target_dir, relative);
    auto trimmed = trim_text(target_dir);
    std::string folder;
    if (is_absolute_path_text(trimmed, flavour)) {
        folder = with_separators(trimmed, flavour);
    } else if (absolute_base) {
        // The base is checked here, where it is used, so an unsuitable base does not fail rules
        // that do not need it.
        TRY(refuse_foreign_path(*absolute_base, flavour));
        folder = join_path_text(*absolute_base, normalize_rel_path(trimmed), flavour);
    } else {
        // Without a base, an "absolute" rule with a relative folder still gives a relative text,
        // which callers read as lying below the install folder.
        folder = normalize_rel_path(trimmed);
    }
    auto tail = normalize_rel_path(relative);
    // An empty tail means the matched folder itself is the target, so the folder is returned
    // without a join.
    if (tail.empty())
        return folder;
    return join_path_text(folder, tail, flavour);
}

Result<std::string> folder_rule_target(std::string_view target_dir, std::string_view segment, std::string_view tail,
    std::string_view path_type, std::optional<std::string> const& absolute_base, PathFlavour flavour)
{
    auto matched = normalize_rel_path(segment);
    std::string relative;
    if (matched.empty()) {
        relative = normalize_rel_path(tail);
    } else {
        auto target_segments = rel_path_segments(target_dir);
        // Keeps the folder from appearing twice. Target "Game/Data" with segment "data" and tail
        // "x.esp" gives Game/Data/x.esp in the rule's spelling; target "Game" keeps the segment
        // and gives Game/data/x.esp in the mod's spelling.
        bool rule_is_matched_folder = !target_segments.empty() && segments_equal(target_segments.back(), matched);
        relative = rule_is_matched_folder ? normalize_rel_path(tail) : join_rule_relative(matched, tail);
    }
    return resolve_rule_target_dir(target_dir, relative, path_type, absolute_base, flavour);
}

// Each stage returns as soon as it finds a rule, so the order of the blocks is the precedence. A
// failure in the chosen rule is returned as such and does not fall through to the next stage.
Result<std::optional<std::string>> resolve_file_install_target(std::string_view relative_path,
    model::ImportInstallRules const& rules, std::vector<std::string> const& selection,
    std::optional<std::string> const& absolute_base, std::optional<std::string> const& default_root,
    PathFlavour flavour)
{
    if (rules.folder_rules.empty() && rules.extension_rules.empty()) {
        // Without rules every file lies below the default root, and its text
        // need not be taken apart (nor copied, when in normal form already).
        if (!default_root)
            return std::nullopt;
        if (is_normal_rel_path(relative_path))
            return join_path_text(*default_root, relative_path, flavour);
        auto normal = normalize_rel_path(relative_path);
        if (normal.empty())
            return std::nullopt;
        return join_path_text(*default_root, normal, flavour);
    }
    auto segments = rel_path_segments(relative_path);
    if (segments.empty())
        return std::nullopt;
    // Segments above the matched one are dropped: for Pack/Data/x.esp matched at Data, "Pack"
    // leaves no trace in the target.
    if (auto match = match_folder_rule(segments, rules.folder_rules, selection)) {
        return TRY(folder_rule_target(match->rule->target_dir, segments[match->index],
            join_segments(segments, match->index + 1, segments.size()), match->rule->path_type, absolute_base,
            flavour));
    }
    if (auto extension = rules.extension_rules.empty() ? std::nullopt : lowered_extension(segments)) {
        for (auto const& rule : rules.extension_rules) {
            auto wanted = trim_text(rule.extension);
            // Leading dots are dropped so that "pak" and ".pak" mean the same rule. A rule of
            // nothing but dots becomes empty and matches no file, since the extension here is not
            // empty.
            auto first = wanted.find_first_not_of('.');
            wanted = first == std::string::npos ? std::string() : wanted.substr(first);
            if (ascii_iequals(wanted, *extension))
                return TRY(resolve_rule_target_dir(
                    rule.target_dir, segments.back(), rule.path_type, absolute_base, flavour));
        }
    }
    // The first wildcard rule takes whatever got this far, so a second one has no effect.
    for (auto const& rule : rules.folder_rules) {
        if (!is_wildcard(rule))
            continue;
        auto tail = wildcard_rule_tail(rule.target_dir, relative_path);
        return TRY(resolve_rule_target_dir(rule.target_dir, tail, rule.path_type, absolute_base, flavour));
    }
    if (!default_root)
        return std::nullopt;
    return join_path_text(*default_root, normalize_rel_path(relative_path), flavour);
}

Result<std::optional<std::string>> resolve_install_target_dir(
    model::GameView const& game, model::SidecarModMetadata const& mod, PathFlavour flavour)
{
    // An absolute quick path is used without the saves folder; a relative one needs it, and
    // without it there is no root.
    auto quick = trimmed_or_none(mod.quick_app_path);
    if (quick) {
        TRY(refuse_foreign_path(*quick, flavour));
        if (is_absolute_path_text(*quick, flavour))
            return with_separators(*quick, flavour);
        if (!game.saves_dir)
            return std::nullopt;
        TRY(refuse_foreign_path(*game.saves_dir, flavour));
        return join_path_text(*game.saves_dir, normalize_rel_path(*quick), flavour);
    }
    if (!game.saves_dir)
        return std::nullopt;
    TRY(refuse_foreign_path(*game.saves_dir, flavour));
    return *game.saves_dir;
}

Result<std::optional<std::string>> absolute_type_target(model::SidecarModMetadata const& mod, PathFlavour flavour)
{
    if (games::normalize_path_type(mod.install_path_type) != "absolute")
        return std::nullopt;
    auto target = trimmed_or_none(mod.install_target_dir);
    if (!target)
        return std::nullopt;
    // The type says "absolute" but the text may still be relative; mod_install_target_root tests
    // that itself.
    TRY(refuse_foreign_path(*target, flavour));
    return target;
}

Result<std::optional<std::string>> mod_install_target_root(
    model::SidecarModMetadata const& mod, std::optional<std::string> const& explicit_folder, PathFlavour flavour)
{
    // The explicit folder is returned as given before the record is looked at, so a foreign path
    // in the record cannot fail the call.
    if (explicit_folder)
        return explicit_folder;
    auto target = TRY(absolute_type_target(mod, flavour));
    if (!target)
        return std::nullopt;
    auto text = canonical_target_text(*target, flavour);
    if (text.empty() || !is_absolute_path_text(text, flavour))
        return std::nullopt;
    return text;
}

std::string canonical_target_text(std::string_view target, PathFlavour flavour)
{
    auto trimmed = trim_text(target);
    if (is_absolute_path_text(trimmed, flavour))
        return with_separators(trimmed, flavour);
    return normalize_rel_path(trimmed);
}

}
