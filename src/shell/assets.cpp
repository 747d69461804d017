/*
 * Serves the page's files from a table of Brotli-compressed assets and supplies the headers sent
 * with them. serve_asset maps an empty path or "/" to "/index.html" and finds the exact path in
 * kAssets. It then picks a MIME type from the extension and decompresses into a body sized to the
 * recorded length. A decode failure gives status 500 and an unknown path gives 404, each with a
 * plain-text body.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace shell {

namespace {

// 'unsafe-inline' styles: the widget kit injects its styles at run time.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; "
    "connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'self'";

// The same three headers for every page response. no-cache makes the browser revalidate before
// reusing a stored copy.
constexpr std::array<HeaderField, 3> kPageResponseHeaders{{
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-cache"},
}};

}  // namespace

std::string_view content_security_policy() { return kContentSecurityPolicy; }

std::span<const HeaderField> page_response_headers() { return kPageResponseHeaders; }

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
    }};
    // The dot must come after the last slash, so "/dir.v2/file" has no extension and gets
    // application/octet-stream. "/app.min.js" matches ".js" because the extension starts at the
    // last dot.
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        auto ext = path.substr(dot);
        // The comparison is exact and case-sensitive: ".PNG" falls through to
        // application/octet-stream.
        for (const auto& [e, type] : kTypes)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

ServedAsset serve_asset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (std::size_t i = 0; i < kAssetCount; ++i) {
        const Asset& a = kAssets[i];
        if (path != a.path) continue;
        ServedAsset out;
        out.mime = std::string(mime_type_for(path));
        out.body.resize(a.size);
        // `decoded` goes in as the buffer's capacity and comes out as the number of bytes written.
        // Any count other than a.size is treated as a decode failure.
        std::size_t decoded = a.size;
        auto rc = BrotliDecoderDecompress(a.brotli_size, a.brotli, &decoded,
                                          reinterpret_cast<uint8_t*>(out.body.data()));
        if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != a.size) {
            out.status = 500;
            out.mime = "text/plain; charset=utf-8";
            out.body = "asset could not be decoded";
        }
        return out;
    }
    // No asset has this exact path.
    return ServedAsset{404, "text/plain; charset=utf-8", "not found"};
}

}  // namespace shell
