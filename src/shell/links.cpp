#include "shell/links.hpp"

#include <regex>

namespace shell {

bool is_external_link(const std::string& address) {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(address, pattern);
}

}  // namespace shell
