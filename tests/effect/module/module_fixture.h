// A host with the module under test loaded, registered, set up and its
// parameters declared, as every test through minihost starts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "minihost/minihost.h"

namespace velora::test {

inline const char* ModulePath() { return VELORA_MODULE_PATH; }

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(host.open(ModulePath()), "") << ModulePath(); }
    minihost::Host host;
};

}  // namespace velora::test
