// The browser mode's window: which views it holds, which are shown, which one
// is in front, and the sequence that tells the host document to focus it.
#include <gtest/gtest.h>

#include <string>

#include "shell/web/view_list.hpp"

using shell::web::ViewList;

namespace {

// "main 7- 8": the labels in order, a hidden view marked with '-'.
std::string listing(const ViewList& list) {
    std::string out;
    for (const auto& v : list.views()) out += (out.empty() ? "" : " ") + v.label + (v.visible ? "" : "-");
    return out;
}

}  // namespace

TEST(ViewList, FrontIsTheVisibleViewRaisedLast) {
    struct Step {
        const char* op;
        std::string label;
        const char* error;  // part of the failure text, or nullptr
        const char* front;  // "" when every view is hidden
        std::uint64_t raised;
        const char* views;
    };
    const Step steps[] = {
        {"create", "7", nullptr, "7", 2, "main 7"},
        {"create", "8", nullptr, "8", 3, "main 7 8"},
        // Hiding the front view uncovers the one raised before it.
        {"hide", "8", nullptr, "7", 3, "main 7 8-"},
        {"show", "main", nullptr, "main", 4, "main 7 8-"},
        {"hide", "main", nullptr, "7", 4, "main- 7 8-"},
        {"hide", "7", nullptr, "", 4, "main- 7- 8-"},
        {"show", "8", nullptr, "8", 5, "main- 7- 8"},
        // Failures change nothing.
        {"create", "7", "a webview with label `7` already exists", "8", 5, "main- 7- 8"},
        {"create", "", "a webview needs a label", "8", 5, "main- 7- 8"},
        {"show", "9", "webview not found: 9", "8", 5, "main- 7- 8"},
        {"hide", "9", "webview not found: 9", "8", 5, "main- 7- 8"},
        {"close", "9", "webview not found: 9", "8", 5, "main- 7- 8"},
        {"close", "main", "the main webview cannot be closed", "8", 5, "main- 7- 8"},
        {"close", "8", nullptr, "", 5, "main- 7-"},
        {"show", "8", "webview not found: 8", "", 5, "main- 7-"},
        // A label closed before may come back, at the end of the list.
        {"create", "8", nullptr, "8", 6, "main- 7- 8"},
        {"show", "7", nullptr, "7", 7, "main- 7 8"},
        // Showing a view that is already visible raises it again.
        {"show", "8", nullptr, "8", 8, "main- 7 8"},
        {"show", "8", nullptr, "8", 9, "main- 7 8"},
    };
    ViewList list;
    EXPECT_EQ(list.front(), "main");
    EXPECT_EQ(list.raised(), 1u);
    EXPECT_EQ(listing(list), "main");
    int n = 0;
    for (const auto& s : steps) {
        ++n;
        std::string op = s.op;
        base::Status done = op == "create" ? list.create(s.label, "/#/tab/" + s.label)
                            : op == "show" ? list.show(s.label)
                            : op == "hide" ? list.hide(s.label)
                                           : list.close(s.label);
        if (s.error) {
            ASSERT_FALSE(done) << "step " << n;
            EXPECT_EQ(done.error(), s.error) << "step " << n;
        } else {
            EXPECT_TRUE(done) << "step " << n << ": " << done.error();
        }
        EXPECT_EQ(list.front().value_or(""), s.front) << "step " << n;
        EXPECT_EQ(list.raised(), s.raised) << "step " << n;
        EXPECT_EQ(listing(list), s.views) << "step " << n;
    }
    EXPECT_EQ(list.labels(), (std::vector<std::string>{"main", "7", "8"}));
    EXPECT_EQ(list.views()[0].address, "/#/");
    EXPECT_EQ(list.views()[2].address, "/#/tab/8");
}
