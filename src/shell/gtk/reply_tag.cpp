#include "shell/gtk/reply_tag.hpp"

namespace shell::gtk {

std::string tag_reply(const base::Json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        std::string text;
        text.reserve(s.size() + 1);
        text += 's';
        text += s;
        return text;
    }
    return "j" + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace shell::gtk
