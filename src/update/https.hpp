#pragma once
// One HTTPS GET, blocking, over libcurl. Only https: addresses are fetched,
// and a redirect is followed only to another https: address. The server's
// certificate is checked against the system's trusted authorities, plus the
// authorities in `ca_file` when one is given (tests use their own).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace update {

struct FetchOptions {
    std::filesystem::path ca_file;
    std::uint64_t max_bytes = 0;  // a longer body fails the fetch; 0: no limit
};

struct FetchHandlers {
    // Once, before the first bytes of a 2xx body (or at its end when it is
    // empty): the total size when the server gave it.
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    // Each piece of a 2xx body as it arrives.
    std::function<void(std::string_view bytes)> on_data;
};

// Whether `url` is an https: address (the scheme in any case).
bool is_https_url(std::string_view url);

// Fetches `url` and answers the final status code. A body of a status
// outside 2xx is not handed over. Fails with a text that names the address
// when the transfer does not complete.
base::Result<long> https_get(const std::string& url, const FetchOptions& options, const FetchHandlers& handlers);

}  // namespace update
