#include "net/endpoints.h"

#include <gtest/gtest.h>

#include "support/temp_tree.h"

namespace korvel::net {
namespace {

TEST(Endpoints, TheNexusWebSiteComesFromTheFileElseItsPublicHost)
{
    EXPECT_EQ(nexus_web_url(Endpoints {}), "https://www.nexusmods.com");
    korvel::test::TempTree tree;
    auto file = tree.write("endpoints.json", R"({"nexusWeb": "http://127.0.0.1:8080/", "other": 1})");
    auto endpoints = read_endpoints_file(file);
    ASSERT_TRUE(endpoints) << endpoints.error();
    EXPECT_EQ(nexus_web_url(*endpoints), "http://127.0.0.1:8080");
}

}
}
