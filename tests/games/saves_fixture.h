/*
 * Gives save tests an isolated storage context by redirecting its folder and environment lookups
 * into a temporary tree. Tests register games first, then pass the context to the code under test
 * and inspect the folders by name.
 */
#pragma once

// A storage root, an app data folder with a game registry and a home folder,
// all inside one temp tree.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/game_registry.h"
#include "storage/storage_root.h"
#include "support/temp_tree.h"
#include "support/test_machine.h"

namespace korvel::games::test_support {

// The tree is declared first because the machine is built from its path; it is also destroyed
// last.
class SavesFixture : public ::testing::Test {
protected:
    SavesFixture()
        : m_machine(m_tree.path("home"))
    {
        std::filesystem::create_directories(m_tree.path("root"));
        m_context = storage::StorageContext::from(m_machine);
        // These lambdas capture the fixture, so a copied context must not outlive it.
        m_context.roaming_app_data_dir = [this]() -> Result<std::filesystem::path> { return m_tree.path("roaming"); };
        // Variables other than the storage one read as unset.
        m_context.env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == storage::kStorageDirEnv)
                return m_tree.path("root").string();
            return std::nullopt;
        };
    }

    // Appends without checking for duplicate ids; a registry that cannot be loaded counts as
    // empty.
    void add_game(std::string const& id, std::string const& name, std::optional<std::string> saves)
    {
        auto games = storage::load_user_games(m_context).value_or(std::vector<model::UserGame> {});
        model::UserGame game;
        game.id = id;
        game.name = name;
        game.saves_dir = std::move(saves);
        games.push_back(game);
        ASSERT_TRUE(storage::save_user_games(m_context, games));
    }

    std::filesystem::path backups(std::string const& id) const { return m_tree.path("root") / "backups" / id; }

    // Sorted, since directory order is unspecified. A missing folder gives an empty list.
    static std::vector<std::string> names_in(std::filesystem::path const& folder)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto const& entry : std::filesystem::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempTree m_tree;
    test::TestMachine m_machine;
    storage::StorageContext m_context;
};

}
