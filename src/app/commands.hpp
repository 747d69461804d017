#pragma once
// The command table: names → functions of one argument object.
//
// A backend hands every page call to `CommandTable::invoke` on its UI thread.
// `invoke` never blocks: a known name is run as its own task on the worker
// pool and its result is handed to `done` from that worker thread (the backend
// hops back to its UI thread to deliver it). Every call settles exactly once:
// an unknown name, a failure or a thrown exception all come back as a failure
// text.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/json_args.hpp"
#include "base/result.hpp"

namespace rdb {
class CancelSignal;
}

namespace app {

// The basics every part of the assembly uses, by their short names.
using base::arg_integer;
using base::arg_object;
using base::arg_string;
using base::argument_error;
using base::envelope;
using base::fail;
using base::find_member;
using base::Json;
using base::ok;
using base::Result;
using base::Status;

class WorkerPool;

// Who is calling: the label of the web view the call came from; for a
// `request`, the signal that ends its wait once the page is gone.
struct CallContext {
    std::string label;
    rdb::CancelSignal* cancel = nullptr;
};

using CommandResult = Result<Json>;
using CommandFn = std::function<CommandResult(const CallContext&, const Json& args)>;
using CommandDone = std::function<void(CommandResult)>;

class CommandTable {
public:
    explicit CommandTable(WorkerPool& pool) : pool_(pool) {}

    // Fixed while the program is assembled; not safe to call once pages run.
    void add(std::string name, CommandFn fn);
    bool has(const std::string& name) const { return fns_.count(name) != 0; }

    void invoke(CallContext ctx, const std::string& name, Json args, CommandDone done) const;

    // Runs a command on the calling thread (tests, and code already on a worker).
    CommandResult call(const CallContext& ctx, const std::string& name, const Json& args) const;

private:
    WorkerPool& pool_;
    std::map<std::string, CommandFn, std::less<>> fns_;
};

std::string unknown_command_text(const std::string& name);

}  // namespace app
