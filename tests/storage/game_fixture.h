#pragma once

// A storage context whose root is the test's own "store" folder, with a game
// builder and one mods folder per game.

#include <filesystem>
#include <string>

#include "model/game_records.h"
#include "storage/storage_fixture.h"

namespace korvel::storage::test_support {

class GameFixture : public StorageFixture {
protected:
    void SetUp() override { m_env[std::string(kStorageDirEnv)] = m_tree.path("store").string(); }

    static model::UserGame game(std::string id)
    {
        model::UserGame g;
        g.id = std::move(id);
        g.name = "Game " + g.id;
        return g;
    }
    std::filesystem::path mods(std::string const& name) const { return m_tree.path("mods-" + name); }
};

}
