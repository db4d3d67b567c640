/*
 * Checks that the English and Italian message files are present, then builds the loader.
 */
#include <gtest/gtest.h>

#include "qv_workspace/loader.hpp"

TEST(WorkspaceMessages, DomainLoadsInBothLanguages) {
  const auto& files = qv_workspace::assets();
  EXPECT_TRUE(files.get("en/qv-workspace.ftl").has_value());
  EXPECT_TRUE(files.get("it/qv-workspace.ftl").has_value());
  (void)qv_workspace::loader();
}
