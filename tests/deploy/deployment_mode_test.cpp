/*
 * Checks that stored mode text is trimmed and matched without regard to case, while near
 * spellings, unknown modes and empty text give none.
 */
#include <gtest/gtest.h>

#include "deploy/deployment_mode.h"

namespace korvel::deploy {
namespace {

TEST(DeploymentMode, ParsedFromItsStoredText)
{
    EXPECT_EQ(parse_deployment_mode("  Hard_Link  "), DeploymentMode::HardLink);
    EXPECT_EQ(parse_deployment_mode("COPY"), DeploymentMode::Copy);
    EXPECT_EQ(parse_deployment_mode("hardlink"), std::nullopt);
    EXPECT_EQ(parse_deployment_mode("symlink"), std::nullopt);
    EXPECT_EQ(parse_deployment_mode(""), std::nullopt);
}

}
}
