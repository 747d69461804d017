// Platform keys: the build's system and processor → the manifest's name for
// the files of that platform.
#include "update/platform.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>
#include <vector>

namespace {

TEST(PlatformKey, TableOfSystemsAndProcessors) {
    struct Case {
        std::string system, processor, key;
    };
    const std::vector<Case> cases = {
        {"Linux", "x86_64", "linux-x86_64"},
        {"Linux", "aarch64", "linux-aarch64"},
        // The other names of the same two processors.
        {"Linux", "AMD64", "linux-x86_64"},
        {"Linux", "amd64", "linux-x86_64"},
        {"Linux", "x64", "linux-x86_64"},
        {"Linux", "arm64", "linux-aarch64"},
        {"Linux", "ARM64", "linux-aarch64"},
        // Others as uname names them.
        {"Linux", "riscv64", "linux-riscv64"},
        {"Linux", "ppc64le", "linux-ppc64le"},
        {"Linux", "armv7l", "linux-armv7l"},
        {"Linux", "i686", "linux-i686"},
    };
    for (const auto& c : cases) EXPECT_EQ(update::platform_key(c.system, c.processor), c.key) << c.processor;
}

// A build made here (not cross-compiled) names this machine's platform.
TEST(PlatformKey, TheBuildsIsThisMachines) {
    struct utsname machine;
    ASSERT_EQ(::uname(&machine), 0);
    EXPECT_EQ(update::build_platform(), update::platform_key(machine.sysname, machine.machine));
}

}  // namespace
