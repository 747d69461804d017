#pragma once
// Platform keys: the names a release manifest gives its files under
// `platforms`, one per operating system and processor, such as
// "linux-x86_64" and "linux-aarch64". The updater takes only the file of the
// platform it was built for: a program for another processor would install,
// verify, and then fail to start.
//
// A key is the system's name and the processor's, in lower case, joined by
// "-". Processor names are those `uname -m` gives on Linux; the other names
// some tools use for the same two processors are read as those: "amd64" and
// "x64" as x86_64, "arm64" as aarch64. scripts/release-sign names the files
// it signs by the same rule.
#include <string>
#include <string_view>

namespace update {

std::string platform_key(std::string_view system, std::string_view processor);

// The key of the platform this program was built for (the build's system
// and processor).
std::string build_platform();

}  // namespace update
