/*
 * Registers ssh_trust_host, which reads host, port and fingerprint, all as strings (the port too),
 * and hands them to the tunnel module.
 */
#include "app/ssh_commands.hpp"

#include "rdb/ssh_tunnel.hpp"

namespace app {

void add_ssh_commands(CommandTable& table) {
    table.add("ssh_trust_host", [](const CallContext&, const Json& args) -> CommandResult {
        constexpr const char* kName = "ssh_trust_host";
        auto host = arg_string(args, kName, "host");
        if (!host) return fail(host.error());
        auto port = arg_string(args, kName, "port");
        if (!port) return fail(port.error());
        auto fingerprint = arg_string(args, kName, "fingerprint");
        if (!fingerprint) return fail(fingerprint.error());
        if (auto trusted = rdb::trust_ssh_host(*host, *port, *fingerprint); !trusted)
            return fail(trusted.error().description);
        return envelope(nullptr);
    });
}

}  // namespace app
