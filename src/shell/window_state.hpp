#pragma once
// The saved state of the program's windows: ".window-state.json" in the
// per-user configuration folder, one member per window label:
//
//   {"main":{"width":1720,"height":1200,"x":40,"y":30,"prev_x":40,"prev_y":30,
//            "maximized":false,"visible":true,"decorated":false,"fullscreen":false}}
//
// Sizes and places are physical pixels; `width` and `height` are the client
// area. Read when a window is created and written when the program exits
// through its event loop. A missing or unreadable file is no error: it reads
// as "nothing saved", and a window whose entry is malformed keeps its
// configured size and place.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/json_args.hpp"
#include "base/result.hpp"

namespace shell {

struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // place before the window was maximized
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = false;
    bool decorated = false;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

inline constexpr const char* kWindowStateFile = ".window-state.json";

std::filesystem::path default_window_state_path();

base::Json window_state_to_json(const WindowState& state);
// Fails on a missing member or a value outside its member's type.
base::Result<WindowState> window_state_from_json(const base::Json& json);

// Every well-formed entry of the file; nothing for a missing or broken file.
WindowStates read_window_states(const std::filesystem::path& path);

// Replaces the file (through a temporary file, so a crash never leaves half
// a file), creating its folder when missing.
base::Status write_window_states(const std::filesystem::path& path, const WindowStates& states);

}  // namespace shell
