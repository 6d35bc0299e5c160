// Where ovahost looks for the module when none is named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "module/ModuleLoader.h"

namespace ovahost {
namespace {

namespace fs = std::filesystem;

TEST(ModuleSearch, BesideTheExecutableFirstThenTheInstalledModuleFolder) {
    const fs::path root =
        fs::temp_directory_path() / ("ovahost-search-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    const std::string bin = (root / "bin").string();

    // Nothing anywhere: the answer names the first place looked.
    EXPECT_EQ(FindDefaultModule(bin), bin + "/" + kModuleFileName);

    const std::string installed = FindDefaultModuleInstalledPath(bin);
    fs::create_directories(fs::path(installed).parent_path());
    std::ofstream(installed) << "x";
    EXPECT_EQ(fs::weakly_canonical(FindDefaultModule(bin)), fs::weakly_canonical(installed));

    std::ofstream(bin + "/" + kModuleFileName) << "x";
    EXPECT_EQ(FindDefaultModule(bin), bin + "/" + kModuleFileName);
    fs::remove_all(root);
}

}  // namespace
}  // namespace ovahost
