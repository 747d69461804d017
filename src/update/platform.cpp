/*
 * Builds platform keys by lower-casing the system and processor names and mapping a few processor
 * aliases. The build's own key comes from two names that must be defined at compile time.
 */
#include "update/platform.hpp"

#include <algorithm>

#ifndef KEYVALE_SYSTEM_NAME
#error "KEYVALE_SYSTEM_NAME and KEYVALE_SYSTEM_PROCESSOR name the platform the program is built for"
#endif

namespace update {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

}  // namespace

std::string platform_key(std::string_view system, std::string_view processor) {
    std::string cpu = lower(processor);
    // For ("Linux", "AMD64") this gives "linux-x86_64"; only the processor name is mapped.
    if (cpu == "amd64" || cpu == "x64") cpu = "x86_64";
    else if (cpu == "arm64") cpu = "aarch64";
    return lower(system) + "-" + cpu;
}

std::string build_platform() { return platform_key(KEYVALE_SYSTEM_NAME, KEYVALE_SYSTEM_PROCESSOR); }

}  // namespace update
