#pragma once
// The page's built files, compiled into the program Brotli-compressed, and
// the answer the program's own scheme (or the browser mode's HTTP server)
// gives for a path.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct Asset {
    const char* path;                 // "/index.html", "/assets/index-abc.js", …
    const unsigned char* brotli;      // compressed bytes
    std::size_t brotli_size;
    std::size_t size;                 // decoded size
};

// The generated table (tools/pack_assets.cpp writes it at build time).
extern const Asset kAssets[];
extern const std::size_t kAssetCount;

struct ServedAsset {
    int status = 200;                 // 200, or 404 for an unknown path
    std::string mime;
    std::string body;
};

// The Content-Security-Policy sent with every page document: only the
// program's own origin, plus blob: workers for the key tree.
std::string_view content_security_policy();

struct HeaderField {
    std::string_view name;
    std::string_view value;
};

// The headers both backends send with every file of the page, in this order:
// the policy above, no type sniffing, and revalidation on every load (the
// files change with each build while their names, index.html among them,
// may not). Content-Type is the asset's own and not part of the list; a
// backend adds what only its own setting needs.
std::span<const HeaderField> page_response_headers();

std::string_view mime_type_for(std::string_view path);

// Serves `path` (no query, no fragment; "/" and "" mean "/index.html").
ServedAsset serve_asset(std::string_view path);

}  // namespace shell
