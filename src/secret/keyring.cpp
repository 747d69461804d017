/*
 * Fetches the password key from the Secret Service through libsecret, or stores a new random one
 * there when no item exists. Each libsecret call goes through run_bounded, which iterates a
 * private main context until on_settled records the result or on_deadline fires. On time-out the
 * call is cancelled and given one more second. load_or_create_keyring_key checks for a session bus
 * first and looks up the item by its purpose attribute. It decodes a found value from base64 into
 * a Key; when nothing is found, it stores a fresh key under the same attribute.
 */
#include "secret/keyring.hpp"

#include <cstdlib>
#include <algorithm>
#include <string>

#include <libsecret/secret.h>

#include "base/base64.hpp"
#include "base/identity.hpp"
#include "base/session_bus.hpp"

namespace secret {

namespace {

constexpr const char* kPurposeAttr = "purpose";
constexpr const char* kPurposeValue = "password-key";

// Built once on first use. The entry with a null name ends the attribute list, so lookups and
// stores match on purpose=password-key alone.
const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        .name = base::kIdentifier,
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{kPurposeAttr, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        .reserved = 0,
        .reserved1 = nullptr,
        .reserved2 = nullptr,
        .reserved3 = nullptr,
        .reserved4 = nullptr,
        .reserved5 = nullptr,
        .reserved6 = nullptr,
        .reserved7 = nullptr,
    };
    return &schema;
}

// One asynchronous keyring call, run on a main context of this thread's own
// so that it neither needs nor disturbs the UI thread's loop. Heap-held:
// a call that does not settle after being cancelled is left behind rather
// than freed under a callback that may still come.
struct PendingCall {
    GAsyncResult* result = nullptr;
};

void on_settled(GObject*, GAsyncResult* result, gpointer data) {
    // Takes its own reference so the result outlives the callback; the caller of run_bounded
    // unrefs it after the matching finish call.
    static_cast<PendingCall*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_deadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

template <typename Start>
GAsyncResult* run_bounded(std::chrono::milliseconds timeout, Start start) {
    GMainContext* ctx = g_main_context_new();
    // Made the thread default so that libsecret delivers its callbacks to `ctx`, which only the
    // loops below iterate.
    g_main_context_push_thread_default(ctx);
    GCancellable* cancel = g_cancellable_new();
    auto* call = new PendingCall;
    start(cancel, call);

    bool late = false;
    GSource* deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(deadline, on_deadline, &late, nullptr);
    g_source_attach(deadline, ctx);
    while (!call->result && !late) g_main_context_iteration(ctx, TRUE);
    // Destroying the timer whether or not it fired stops it from writing to `late` after
    // run_bounded returns.
    g_source_destroy(deadline);
    g_source_unref(deadline);

    if (!call->result) {
        // Cancelled calls settle promptly; give them one more second.
        g_cancellable_cancel(cancel);
        bool given_up = false;
        GSource* grace = g_timeout_source_new(1000);
        g_source_set_callback(grace, on_deadline, &given_up, nullptr);
        g_source_attach(grace, ctx);
        while (!call->result && !given_up) g_main_context_iteration(ctx, TRUE);
        g_source_destroy(grace);
        g_source_unref(grace);
    }
    // Null means nothing settled even after the grace second. A non-null result carries the
    // reference taken in on_settled.
    GAsyncResult* result = call->result;
    if (result) delete call;  // else: left behind, see above
    g_main_context_pop_thread_default(ctx);
    g_object_unref(cancel);
    g_main_context_unref(ctx);
    return result;
}

std::string take_error(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

const std::string kTimedOut = "the keyring did not answer in time";

}  // namespace

bool session_bus_present() { return base::session_bus_present(); }

base::Result<Key> load_or_create_keyring_key(std::chrono::milliseconds timeout) {
    if (!session_bus_present()) return base::fail("no session bus");

    // A null result here means the lookup timed out, not that the item is missing.
    GAsyncResult* looked = run_bounded(timeout, [](GCancellable* cancel, PendingCall* call) {
        secret_password_lookup(key_schema(), cancel, on_settled, call, kPurposeAttr, kPurposeValue, nullptr);
    });
    if (!looked) return base::fail(kTimedOut);
    GError* error = nullptr;
    // Without an error, a null return means no item exists, and the code goes on to create a key.
    gchar* found = secret_password_lookup_finish(looked, &error);
    g_object_unref(looked);
    if (error) return base::fail(take_error(error, "the keyring could not be read"));

    if (found) {
        auto bytes = base::from_base64(found);
        secret_password_free(found);
        // A 32-byte key is 44 base64 characters. Any other decoded length is a failure, so an
        // existing item is not replaced here.
        if (!bytes || bytes->size() != Key::size()) return base::fail("the key in the keyring is damaged");
        Key key;
        std::copy(bytes->begin(), bytes->end(), key.data());
        wipe(*bytes);
        return key;
    }

    Key key = Key::random();
    std::string encoded = base::to_base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    const std::string label = std::string(base::kProductName) + " saved passwords key";
    GAsyncResult* stored = run_bounded(timeout, [&](GCancellable* cancel, PendingCall* call) {
        secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), encoded.c_str(), cancel,
                              on_settled, call, kPurposeAttr, kPurposeValue, nullptr);
    });
    // The base64 copy of the key is wiped as soon as the bounded call returns, whatever its
    // outcome.
    wipe(encoded);
    if (!stored) return base::fail(kTimedOut);
    const gboolean ok = secret_password_store_finish(stored, &error);
    g_object_unref(stored);
    if (!ok) return base::fail(take_error(error, "the keyring could not store the key"));
    // The key is returned only after the store succeeded, so a later lookup finds this same key.
    return key;
}

}  // namespace secret
