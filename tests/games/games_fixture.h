#pragma once

// A storage context over a temp tree with a home folder of its own, plus
// helpers that lay out Steam libraries and games the way Steam does.

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "games/user_games.h"
#include "library/game_view.h"
#include "storage/storage_fixture.h"

namespace korvel::games::test_support {

class GamesFixture : public storage::test_support::StorageFixture {
protected:
    GamesFixture()
    {
        m_env["HOME"] = home().string();
        std::filesystem::create_directories(home());
    }

    // A PNG signature: what the picture checks of covers look at.
    static inline std::string const kPngHead = std::string("\x89PNG\r\n\x1a\n", 8);

    std::filesystem::path home() const { return m_tree.path("home"); }
    // Edits answer the view with mod details, as the commands do.
    GameViewOf with_mod_details() const
    {
        return [this](model::UserGame const& game) { return library::build_game_view(m_context, game); };
    }
    std::filesystem::path file(std::filesystem::path const& path, std::string const& content = "x")
    {
        write(path, content);
        return path;
    }
    std::filesystem::path folder(std::filesystem::path const& path)
    {
        std::filesystem::create_directories(path);
        return path;
    }
    std::filesystem::path executable_script(std::filesystem::path const& path, std::string const& body)
    {
        write(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // A manifest of one app; an empty name leaves the "name" line out.
    void manifest(std::filesystem::path const& library, std::string const& app_id, std::string const& name,
        std::string const& install_dir)
    {
        std::string text = "\"AppState\"\n{\n\t\"appid\"\t\t\"" + app_id + "\"\n";
        if (!name.empty())
            text += "\t\"name\"\t\t\"" + name + "\"\n";
        text += "\t\"installdir\"\t\t\"" + install_dir + "\"\n}\n";
        write(library / "steamapps" / ("appmanifest_" + app_id + ".acf"), text);
    }
};

}
