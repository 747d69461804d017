/*
 * Makes sure only one copy of the program runs per identifier and folder. The first launch takes
 * an exclusive flock on a lock file and listens on a Unix socket beside it. Later launches find
 * the lock held, connect, send one JSON line with their arguments and working folder, and wait for
 * "ok". The primary answers only well-formed lines from the same user, then calls the launch
 * handler, or counts the hand-over until one is set. Destroying Impl cancels pending reads, so
 * their callbacks close their sessions without touching it.
 */
#include "shell/gtk/gtk_single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "base/json_args.hpp"
#include "base/log.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kLogTarget = "keyvale::single_instance";

// Takes ownership of `error` and frees it, so callers must not use it afterwards; a null error
// gives just `what`.
std::string error_text(GError* error, const std::string& what) {
    std::string text = what + (error ? std::string(": ") + error->message : std::string());
    if (error) g_error_free(error);
    return text;
}

}  // namespace

// Owned by the primary's SingleInstance; holds the lock descriptor for its whole life, so the lock
// lasts exactly as long as this object.
struct SingleInstance::Impl {
    int lock_fd = -1;
    std::string socket_path;
    GSocketService* service = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    std::function<void()> handler;
    // set_launch_handler replays these, one handler call each.
    int waiting = 0;  // hand-overs that came before the handler

    // Cancelling first makes every outstanding line read finish with G_IO_ERROR_CANCELLED, which
    // on_line treats as the sign not to touch this object.
    ~Impl() {
        g_cancellable_cancel(cancellable);
        if (service) {
            g_socket_service_stop(service);
            g_socket_listener_close(G_SOCKET_LISTENER(service));
            g_object_unref(service);
            ::unlink(socket_path.c_str());
        }
        g_object_unref(cancellable);
        // The lock file stays: removing it could let two launches lock two
        // different files of the same name.
        if (lock_fd >= 0) ::close(lock_fd);
    }

    // Runs on the thread of the main context the socket service dispatches on.
    void deliver() {
        base::log_write(base::LogLevel::info, kLogTarget, "another launch was handed over to this copy");
        if (handler)
            handler();
        else
            ++waiting;
    }
};

namespace {

// One accepted connection, owned by itself and freed by end_session once its single line is
// handled.
struct Session {
    SingleInstance::Impl* impl;
    GSocketConnection* connection;
    GDataInputStream* in;
};

void end_session(Session* s) {
    g_io_stream_close(G_IO_STREAM(s->connection), nullptr, nullptr);
    g_object_unref(s->in);
    g_object_unref(s->connection);
    delete s;
}

// Reads exactly one line per connection; any further input is ignored when the stream closes.
void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* s = static_cast<Session*>(data);
    GError* error = nullptr;
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, &error);
    bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled) {  // the running copy is ending; `impl` is gone
        g_free(line);
        end_session(s);
        return;
    }
    // The launch's arguments and folder are read to keep the exchange well
    // formed; the program opens nothing from them.
    bool well_formed = line && base::Json::parse(line, nullptr, false).is_object();
    g_free(line);
    if (well_formed) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(s->connection));
        g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
    }
    // Read before end_session deletes the session; the handler runs only after the connection is
    // closed and freed.
    SingleInstance::Impl* impl = s->impl;
    end_session(s);
    if (well_formed) impl->deliver();
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* impl = static_cast<SingleInstance::Impl*>(data);
    GCredentials* peer = g_socket_get_credentials(g_socket_connection_get_socket(connection), nullptr);
    // Peers whose credentials cannot be read are refused too. Returning TRUE stops other handlers;
    // since no reference is taken, the connection is dropped.
    bool same_user = peer && g_credentials_get_unix_user(peer, nullptr) == ::getuid();
    if (peer) g_object_unref(peer);
    if (!same_user) {
        base::log_write(base::LogLevel::warn, kLogTarget, "refused a hand-over from another user");
        return TRUE;
    }
    // The connection is referenced because the read outlives this handler.
    auto* s = new Session{impl, G_SOCKET_CONNECTION(g_object_ref(connection)),
                          g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))};
    g_data_input_stream_read_line_async(s->in, G_PRIORITY_DEFAULT, impl->cancellable, on_line, s);
    return TRUE;
}

// On failure the returned Impl is destroyed, and its destructor closes `lock_fd`, releasing the
// lock.
base::Result<std::unique_ptr<SingleInstance::Impl>> listen_as_primary(int lock_fd, const std::string& socket_path) {
    auto impl = std::make_unique<SingleInstance::Impl>();
    impl->lock_fd = lock_fd;
    impl->socket_path = socket_path;
    ::unlink(socket_path.c_str());  // left by a copy that crashed
    impl->service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GError* error = nullptr;
    // umask is process-wide: 077 makes the socket file owner-only, and the old mask is restored
    // right after binding.
    mode_t old_mask = ::umask(077);
    gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(impl->service), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    ::umask(old_mask);
    g_object_unref(address);
    if (!added) {
        g_object_unref(impl->service);
        impl->service = nullptr;
        return base::fail(error_text(error, "cannot listen on " + socket_path));
    }
    g_signal_connect(impl->service, "incoming", G_CALLBACK(on_incoming), impl.get());
    g_socket_service_start(impl->service);
    return impl;
}

// One attempt to pass the launch to the running copy.
bool hand_over(const std::string& socket_path, const std::string& message, GError** error) {
    GSocketClient* client = g_socket_client_new();
    // Five seconds bounds the connect and the blocking write and read below, so a stuck primary
    // cannot hang the launch.
    g_socket_client_set_timeout(client, 5);
    GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
    GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, error);
    g_object_unref(address);
    g_object_unref(client);
    if (!connection) return false;
    bool ok = false;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    if (g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, error)) {
        GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
        char* answer = g_data_input_stream_read_line_utf8(in, nullptr, nullptr, error);
        // Only the exact reply "ok" counts; end of stream or a read error gives a null answer and
        // a retry.
        ok = answer && std::strcmp(answer, "ok") == 0;
        g_free(answer);
        g_object_unref(in);
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    return ok;
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

// Any hand-overs that arrived earlier are replayed now, one call each, in place of being lost.
void SingleInstance::set_launch_handler(std::function<void()> handler) {
    impl_->handler = std::move(handler);
    for (; impl_->waiting > 0; --impl_->waiting) impl_->handler();
}

base::Result<SingleInstanceClaim> SingleInstanceClaim::claim(const std::filesystem::path& folder,
                                                            const std::string& identifier,
                                                            const std::vector<std::string>& args,
                                                            std::chrono::milliseconds wait) {
    std::error_code ec;
    // The mode is narrowed only for a folder this call creates; an existing folder keeps its
    // permissions.
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return base::fail("cannot create " + folder.string() + ": " + ec.message());
        ::chmod(folder.c_str(), 0700);
    }
    const std::string lock_path = (folder / (identifier + ".lock")).string();
    const std::string socket_path = (folder / (identifier + ".sock")).string();
    // A longer path would be cut short by the socket layer, silently, and
    // two copies could end up on different sockets.
    if (socket_path.size() >= sizeof(sockaddr_un{}.sun_path))
        return base::fail("the runtime folder " + folder.string() + " is too deep for a Unix socket");

    base::Json message = base::Json::object();
    message["args"] = args;
    // If the current folder cannot be read, the field is an empty string rather than a failure.
    message["cwd"] = std::filesystem::current_path(ec).string();
    // Invalid UTF-8 in arguments is replaced so the dump cannot throw; the newline ends the one
    // line the primary reads.
    const std::string line = message.dump(-1, ' ', false, base::Json::error_handler_t::replace) + "\n";

    auto deadline = std::chrono::steady_clock::now() + wait;
    std::string last_error = "the running copy did not answer";
    for (;;) {
        // Reopened every round; O_CLOEXEC keeps child processes from inheriting the descriptor and
        // with it the lock.
        int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return base::fail("cannot open " + lock_path + ": " + std::strerror(errno));
        // Non-blocking: a held lock fails at once with EWOULDBLOCK instead of waiting. On success
        // the descriptor stays open inside Impl.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            auto impl = listen_as_primary(fd, socket_path);
            if (!impl) return base::fail(impl.error());
            SingleInstanceClaim claim;
            claim.primary.reset(new SingleInstance(std::move(*impl)));
            return claim;
        }
        int saved = errno;
        ::close(fd);
        // Any error other than a held lock is final; retrying would not help.
        if (saved != EWOULDBLOCK) return base::fail("cannot lock " + lock_path + ": " + std::strerror(saved));

        // Another copy holds the lock; it may still be setting up its socket.
        GError* error = nullptr;
        // The primary may hold the lock before its socket listens, so a refused connection here is
        // expected and retried.
        if (hand_over(socket_path, line, &error)) {
            SingleInstanceClaim claim;
            claim.handed_over = true;
            return claim;
        }
        if (error) {
            last_error = error->message;
            g_error_free(error);
        }
        // Checked after each attempt, so even a zero wait tries once; with a wait of 1000 ms and
        // quick refusals, about ten attempts run 100 ms apart.
        if (std::chrono::steady_clock::now() >= deadline) return base::fail("cannot reach the running copy: " + last_error);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace shell::gtk
