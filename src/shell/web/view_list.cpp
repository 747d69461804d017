/*
 * Keeps the views in a vector in creation order and stamps every creation and show with the next
 * value of raise_seq_. Hide only clears the visible flag and keeps the stamp, so showing again
 * raises the view anew. front scans all views for the visible one with the highest stamp.
 */
#include "shell/web/view_list.hpp"

namespace shell::web {

// main carries stamp 1, the sequence's starting value, so the first create stamps 2 and lands in
// front.
ViewList::ViewList() : views_{{"main", "/#/", true, 1}} {}

View* ViewList::find(const std::string& label) {
    for (auto& v : views_)
        if (v.label == label) return &v;
    return nullptr;
}

base::Status ViewList::create(const std::string& label, const std::string& address) {
    if (label.empty()) return base::fail("a webview needs a label");
    if (find(label)) return base::fail("a webview with label `" + label + "` already exists");
    views_.push_back({label, address, true, ++raise_seq_});
    return base::ok();
}

base::Status ViewList::show(const std::string& label) {
    View* v = find(label);
    if (!v) return base::fail("webview not found: " + label);
    v->visible = true;
    // Showing a view that is already visible still gives it a new stamp, bringing it to the front.
    v->raised = ++raise_seq_;
    return base::ok();
}

base::Status ViewList::hide(const std::string& label) {
    View* v = find(label);
    if (!v) return base::fail("webview not found: " + label);
    v->visible = false;
    return base::ok();
}

base::Status ViewList::close(const std::string& label) {
    View* v = find(label);
    if (!v) return base::fail("webview not found: " + label);
    if (label == "main") return base::fail("the main webview cannot be closed");
    // The pointer is turned back into an index; later views shift down but keep their order.
    views_.erase(views_.begin() + (v - views_.data()));
    return base::ok();
}

std::vector<std::string> ViewList::labels() const {
    std::vector<std::string> out;
    for (auto& v : views_) out.push_back(v.label);
    return out;
}

std::optional<std::string> ViewList::front() const {
    const View* front = nullptr;
    for (auto& v : views_)
        if (v.visible && (!front || v.raised > front->raised)) front = &v;
    if (!front) return std::nullopt;
    return front->label;
}

}  // namespace shell::web
