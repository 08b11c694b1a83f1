#pragma once
// A settings home of the test's own: a fresh directory on POSIX, a fresh key
// under HKEY_CURRENT_USER on Windows, removed again afterwards. The user's
// own settings are never read or touched.

#include <gtest/gtest.h>

#include <string>

#include "gui/settings/profile_store_testing.h"
#ifdef _WIN32
#include "tests/support/registry.h"
#else
#include "tests/support/sim_process.h"
#endif

namespace zev::testing {

class ProfileRootTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProfileRootForTesting(m_root); }
  void TearDown() override {
    SetProfileRootForTesting("");
#ifdef _WIN32
    DeleteRegistryTree(m_root);
#endif
  }

#ifdef _WIN32
  std::string m_root = FreshRegistryRoot();
#else
  TempDir m_dir;
  std::string m_root = m_dir.Path();
#endif
};

}  // namespace zev::testing
