// The window state file: round trip with members in their order, and files
// that are missing, broken or partly malformed read as "nothing saved" for
// the windows concerned.
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class WindowStateFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test uses its own folder under the temp directory, named by process id and test
        // name, so parallel runs and other tests share no files.
        root_ = fs::temp_directory_path() / ("keyvale-ws-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes leftovers of an earlier run before the test starts.
        fs::remove_all(root_);
        // The file sits two folders below root_, which do not exist yet, so a successful first
        // write shows that the folders are created.
        path_ = root_ / "config" / "org.keyvale.app" / ".window-state.json";
    }
    void TearDown() override { fs::remove_all(root_); }
    void put(const std::string& text) {
        fs::create_directories(path_.parent_path());
        // Binary mode keeps the given bytes unchanged, with no newline conversion.
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string text() {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root_, path_;
};

TEST_F(WindowStateFile, RoundTripKeepsEveryMemberInOrder) {
    // Members in declaration order: width, height, x, y, prev_x, prev_y, then the four flags; x =
    // -40 checks that negative positions survive.
    shell::WindowState main{1720, 1200, -40, 30, 100, 120, true, false, false, true};
    ASSERT_TRUE(shell::write_window_states(path_, {{"main", main}}));
    EXPECT_EQ(text(),
              R"({"main":{"width":1720,"height":1200,"x":-40,"y":30,"prev_x":100,"prev_y":120,)"
              R"("maximized":true,"visible":false,"decorated":false,"fullscreen":true}})");
    auto states = shell::read_window_states(path_);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states["main"], main);
    // Writing again replaces the file and leaves no temporary behind.
    main.width = 900;
    ASSERT_TRUE(shell::write_window_states(path_, {{"main", main}}));
    EXPECT_EQ(shell::read_window_states(path_)["main"].width, 900u);
    // After the second write the folder holds only the state file, so no temporary file was left
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(WindowStateFile, MissingOrBrokenFilesReadAsNothingSaved) {
    // `{"width":` is 9 characters long, so replace(9, 3, ...) swaps the 900 for -90, for
    // 4294967296 (2^32, one past 32 bits) or for the string "9".
    const std::string good = R"({"width":900,"height":700,"x":1,"y":2,"prev_x":1,"prev_y":2,)"
                             R"("maximized":false,"visible":true,"decorated":false,"fullscreen":false})";
    struct {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::string> labels;
    } table[] = {
        {"missing", std::nullopt, {}},
        {"empty", "", {}},
        {"not json", "{\"main\":", {}},
        {"not an object", "[1,2]", {}},
        {"member missing", R"({"main":{"width":900}})", {}},
        {"negative width", R"({"main":)" + std::string(good).replace(9, 3, "-90") + "}", {}},
        {"width past 32 bits", R"({"main":)" + std::string(good).replace(9, 3, "4294967296") + "}", {}},
        {"wrong type", R"({"main":)" + std::string(good).replace(9, 3, "\"9\"") + "}", {}},
        {"one good entry of two", R"({"other":3,"main":)" + good + "}", {"main"}},
    };
    for (auto& c : table) {
        SCOPED_TRACE(c.name);
        // Each case starts with no folder at all, then writes its file if it has one.
        fs::remove_all(root_);
        if (c.file) put(*c.file);
        auto states = shell::read_window_states(path_);
        std::vector<std::string> labels;
        // Only labels are compared: an entry with any bad member is dropped, while a good entry
        // next to a non-object one is kept.
        for (auto& [label, state] : states) labels.push_back(label);
        EXPECT_EQ(labels, c.labels);
    }
}

TEST_F(WindowStateFile, WritingIntoAnUnusableFolderFails) {
    fs::create_directories(root_);
    // A plain file named config stands where a folder has to be created, so the write reports
    // failure instead of throwing.
    std::ofstream(root_ / "config") << "a file where a folder should be";
    EXPECT_FALSE(shell::write_window_states(path_, {{"main", {}}}));
}

}  // namespace
