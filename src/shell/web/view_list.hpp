#pragma once
// The browser mode's window as the core sees it: its web views in creation
// order, which of them are shown, and which one is in front. The host
// document draws it; nothing here knows about sockets or threads (the
// server keeps the list behind its own mutex).
//
// Raise order: every creation and every show raises a view, stamping it
// with the next number of one sequence. The front view is the visible view
// raised last; hiding the front one uncovers the visible view raised before
// it. The sequence's current value travels to the host document too, so it
// can tell "raised again" (take the focus) from "the list changed".
//
//   create 7        → front 7   (main is behind it)
//   hide 7          → front main
//   show 7          → front 7, raised grows
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace shell::web {

struct View {
    std::string label;
    std::string address;
    bool visible = true;
    std::uint64_t raised = 0;  // sequence number of its last creation or show
};

class ViewList {
public:
    // Holds "main" at "/#/", shown and raised once.
    ViewList();

    // Creating an empty label or one that exists fails; so does closing "main".
    base::Status create(const std::string& label, const std::string& address);
    base::Status show(const std::string& label);
    base::Status hide(const std::string& label);
    base::Status close(const std::string& label);

    const std::vector<View>& views() const { return views_; }
    std::vector<std::string> labels() const;
    // The visible view raised last; nothing when every view is hidden.
    std::optional<std::string> front() const;
    // Grows with every creation and show.
    std::uint64_t raised() const { return raise_seq_; }

private:
    View* find(const std::string& label);

    std::vector<View> views_;
    std::uint64_t raise_seq_ = 1;
};

}  // namespace shell::web
