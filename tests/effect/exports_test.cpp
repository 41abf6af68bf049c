// The module's exported symbols; narrow with --gtest_filter='Module.*'.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The dynamic symbols the module defines, by name, as `nm` lists them.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::set<std::string> names;
    const std::string cmd = "nm -D --defined-only '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return names;
    std::array<char, 512> line;
    while (fgets(line.data(), line.size(), p) != nullptr) {
        std::istringstream fields(line.data());
        std::string addr, type, name;
        if (fields >> addr >> type >> name) names.insert(name);
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    return names;
}

// The module shows the host its two C entries and nothing else: no C++
// symbol of the pixel code may leak into the dynamic table, where it could
// clash with another plug-in's.
TEST(Module, ExportsExactlyTheTwoEntries) {
    const std::set<std::string> expected{"EffectMain", "PluginDataEntryFunction2"};
    EXPECT_EQ(DefinedDynamicSymbols(VELORA_MODULE_PATH), expected);
}

}  // namespace
