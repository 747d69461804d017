#pragma once
// Which addresses a page may have opened with the system's default handler:
// mail, phone and web links only; anything else (file:, custom schemes) is
// refused. Both the core's `open_external` and the backends' link handling
// apply this one rule.
#include <string>

namespace shell {

bool is_external_link(const std::string& address);

}  // namespace shell
