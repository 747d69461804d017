#pragma once
// The program's identity, set by the build.
namespace base {
inline constexpr const char* kProductName = KEYVALE_PRODUCT_NAME;
inline constexpr const char* kIdentifier = KEYVALE_IDENTIFIER;
inline constexpr const char* kVersion = KEYVALE_VERSION;
}  // namespace base
