/*
 * Implements CommandTable. `add` stores a function under its name, replacing any earlier one with
 * that name. `call` runs a function on the calling thread and turns a thrown exception into a
 * failure text. `invoke` posts `call` to the worker pool and hands the result to `done` there.
 */
#include "app/commands.hpp"

#include <exception>

#include "app/worker_pool.hpp"

namespace app {

std::string unknown_command_text(const std::string& name) {
    return "command " + name + " not found";
}

void CommandTable::add(std::string name, CommandFn fn) { fns_[std::move(name)] = std::move(fn); }

CommandResult CommandTable::call(const CallContext& ctx, const std::string& name, const Json& args) const {
    auto it = fns_.find(name);
    if (it == fns_.end()) return fail(unknown_command_text(name));
    try {
        return it->second(ctx, args);
    } catch (const std::exception& e) {
        // The exception's own message becomes the failure text.
        return fail(e.what());
    } catch (...) {
        return fail("command " + name + " failed");
    }
}

void CommandTable::invoke(CallContext ctx, const std::string& name, Json args, CommandDone done) const {
    auto it = fns_.find(name);
    if (it == fns_.end()) {
        // Declined on the calling thread: nothing is started.
        done(fail(unknown_command_text(name)));
        return;
    }
    // The name is copied into the task, since the caller's reference may not outlive it. `this` is
    // captured, so the table must outlive every posted task.
    pool_.post([this, ctx = std::move(ctx), name, args = std::move(args), done = std::move(done)]() mutable {
        done(call(ctx, name, args));
    });
}

}  // namespace app
