/*
 * Turns the host document's JSON text into a HostMessage and builds the two messages sent to it.
 * Decoding asks the parser not to throw, so malformed text fails the object check and, like every
 * other misfit, becomes std::monostate.
 */
#include "shell/web/host_wire.hpp"

#include "shell/web/bridge_wire.hpp"

namespace shell::web {

HostMessage decode_host_message(std::string_view text) {
    Json msg = Json::parse(text, nullptr, false);
    if (!msg.is_object()) return {};
    auto kind = msg.find("kind");
    if (kind == msg.end() || !kind->is_string()) return {};
    if (*kind == "loaded") {
        auto label = msg.find("label");
        if (label == msg.end() || !label->is_string()) return {};
        return HostLoaded{label->get<std::string>()};
    }
    if (*kind == "size") {
        auto w = msg.find("width");
        auto h = msg.find("height");
        if (w == msg.end() || h == msg.end() || !w->is_number() || !h->is_number()) return {};
        double width = w->get<double>();
        double height = h->get<double>();
        // Written as a negated conjunction so any value failing a comparison is refused; a width
        // of 0 or 100000 is refused, 1280 by 720 passes.
        if (!(width > 0 && width < 1e5 && height > 0 && height < 1e5)) return {};
        return HostSize{width, height};
    }
    return {};
}

std::string encode_views(const ViewList& views) {
    Json list = Json::array();
    for (auto& v : views.views())
        list.push_back(Json{{"label", v.label}, {"address", v.address}, {"visible", v.visible}});
    auto front = views.front();
    Json msg = Json::object();
    msg["kind"] = "views";
    msg["views"] = std::move(list);
    // Null whenever every view is hidden.
    msg["front"] = front ? Json(*front) : Json(nullptr);
    // The sequence's current value, so the host can tell a view raised again from some other
    // change.
    msg["raised"] = views.raised();
    return dump_json(msg);
}

std::string encode_open(std::string_view address) {
    Json msg = Json::object();
    msg["kind"] = "open";
    msg["address"] = std::string(address);
    return dump_json(msg);
}

}  // namespace shell::web
