#pragma once
// A message's text, encoded once and shared by every connection it goes to
// (an event reaches every page; a large one is not copied per page).
#include <memory>
#include <string>

namespace shell::web {

using Text = std::shared_ptr<const std::string>;

inline Text make_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

}  // namespace shell::web
