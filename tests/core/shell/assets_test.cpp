// The asset table the program serves its page from.
#include <gtest/gtest.h>

#include "shell/assets.hpp"

// Every entry in the built table must be served with status 200, its full recorded size and a
// specific type; the test is skipped when the table is empty.
TEST(Assets, EveryBuiltFileIsServedWholeWithItsType) {
    if (shell::kAssetCount == 0) GTEST_SKIP() << "built without the page";
    bool has_index = false;
    for (std::size_t i = 0; i < shell::kAssetCount; ++i) {
        const shell::Asset& a = shell::kAssets[i];
        auto served = shell::serve_asset(a.path);
        EXPECT_EQ(served.status, 200) << a.path;
        EXPECT_EQ(served.body.size(), a.size) << a.path;
        EXPECT_NE(served.mime, "application/octet-stream") << a.path;
        has_index |= std::string(a.path) == "/index.html";
    }
    ASSERT_TRUE(has_index);
    auto root = shell::serve_asset("/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.mime, "text/html; charset=utf-8");
    EXPECT_NE(root.body.find("<div id=\"app\">"), std::string::npos);
}

TEST(Assets, UnknownPathsAre404) {
    // These are a missing file, a folder, a trailing slash, a parent-folder step and a path
    // without its leading slash; each must give 404.
    for (const char* path : {"/nope.js", "/assets/", "/index.html/", "/../index.html", "index.html"}) {
        auto served = shell::serve_asset(path);
        EXPECT_EQ(served.status, 404) << path;
    }
}

TEST(Assets, TypesFollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/a.js", "text/javascript; charset=utf-8"},
        {"/assets/a.css", "text/css; charset=utf-8"},
        {"/favicon.ico", "image/x-icon"},
        {"/logo.png", "image/png"},
        {"/assets/f.woff2", "font/woff2"},
        {"/a.svg", "image/svg+xml"},
        {"/dir.js/file", "application/octet-stream"},
        {"/noext", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(shell::mime_type_for(path), mime) << path;
}

TEST(Assets, PolicyAdmitsOnlyTheProgramsOwnOrigin) {
    std::string csp(shell::content_security_policy());
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
    EXPECT_NE(csp.find("worker-src 'self' blob:"), std::string::npos);
    // The policy is checked as text, by the presence or absence of each directive.
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}
