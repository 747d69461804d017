# Libraries the core links: logging, the password store.
find_package(spdlog REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(keyvale_core PUBLIC spdlog::spdlog PkgConfig::SODIUM PkgConfig::SECRET)
