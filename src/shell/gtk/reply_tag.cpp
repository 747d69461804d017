#include "shell/gtk/reply_tag.hpp"

#include <utility>

namespace shell::gtk {

std::string tag_reply(base::Json value) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        // With room for one more byte the tag goes in place; otherwise one
        // copy is made, and the untagged text goes as soon as the call is over.
        if (s.capacity() > s.size()) {
            s.insert(s.begin(), 's');
            return std::move(s);
        }
        std::string text;
        text.reserve(s.size() + 1);
        text += 's';
        text += s;
        return text;
    }
    return "j" + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace shell::gtk
