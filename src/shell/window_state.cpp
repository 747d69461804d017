/*
 * Converts window states between the `WindowState` struct and JSON, and reads and writes the whole
 * file of them, keyed by label. Reading is lenient at the file level: each entry must have every
 * member with its exact type and range or that entry is dropped, and a file that fails to open or
 * parse yields an empty map. Writing builds the whole JSON object first and moves it into place
 * through a temporary file that is renamed over the target.
 */
#include "shell/window_state.hpp"

#include <fstream>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "base/xdg_paths.hpp"

namespace shell {

using base::fail;
using base::Json;
using base::ok;
using base::Result;
using base::Status;

namespace {

// Accepts only JSON integers that fit `T`. Unsigned values are checked first, since a number above
// the int64 range can only be read as uint64. Example: a width of -1 takes the signed branch and
// fails against the uint32 minimum 0; an x of 3000000000 is unsigned and fails against the int32
// maximum. A float such as 1720.0 is not an integer and fails.
template <typename T>
bool read_integer(const Json& json, const char* key, T& out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(v);
        return true;
    }
    auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(v);
    return true;
}

bool read_bool(const Json& json, const char* key, bool& out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

}  // namespace

std::filesystem::path default_window_state_path() { return base::config_folder() / kWindowStateFile; }

Json window_state_to_json(const WindowState& s) {
    Json j = Json::object();
    j["width"] = s.width;
    j["height"] = s.height;
    j["x"] = s.x;
    j["y"] = s.y;
    j["prev_x"] = s.prev_x;
    j["prev_y"] = s.prev_y;
    j["maximized"] = s.maximized;
    j["visible"] = s.visible;
    j["decorated"] = s.decorated;
    j["fullscreen"] = s.fullscreen;
    return j;
}

Result<WindowState> window_state_from_json(const Json& j) {
    WindowState s;
    if (!j.is_object()) return fail("a window state must be an object");
    // The chain stops at the first bad member; the partly filled `s` is then discarded with the
    // failure.
    bool ok = read_integer(j, "width", s.width) && read_integer(j, "height", s.height) && read_integer(j, "x", s.x) &&
              read_integer(j, "y", s.y) && read_integer(j, "prev_x", s.prev_x) &&
              read_integer(j, "prev_y", s.prev_y) && read_bool(j, "maximized", s.maximized) &&
              read_bool(j, "visible", s.visible) && read_bool(j, "decorated", s.decorated) &&
              read_bool(j, "fullscreen", s.fullscreen);
    if (!ok) return fail("a window state member is missing or out of range");
    return s;
}

WindowStates read_window_states(const std::filesystem::path& path) {
    WindowStates states;
    std::ifstream in(path, std::ios::binary);
    if (!in) return states;
    // Parsing without exceptions turns broken text into a discarded value, which is not an object,
    // so it reads as nothing saved.
    Json file = Json::parse(in, nullptr, false);
    if (!file.is_object()) return states;
    for (auto& [label, value] : file.items()) {
        auto state = window_state_from_json(value);
        // Only the malformed entry is skipped; the other labels keep their states.
        if (state) states.emplace(label, *state);
    }
    return states;
}

Status write_window_states(const std::filesystem::path& path, const WindowStates& states) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
    }
    Json file = Json::object();
    for (auto& [label, state] : states) file[label] = window_state_to_json(state);
    auto temporary = path;
    // The process id in the name keeps two running programs from writing the same temporary file.
    temporary += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << file.dump();
        out.flush();
        // Checked after the flush so that an error which only appears on flushing is still caught
        // before the rename.
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return fail("cannot write " + temporary.string());
        }
    }
    // The old file stays whole until this rename swaps in the complete new one.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        // The leftover temporary is removed so no stray file stays beside the target.
        std::filesystem::remove(temporary, ec);
        return fail("cannot replace " + path.string() + ": " + ec.message());
    }
    return ok();
}

}  // namespace shell
