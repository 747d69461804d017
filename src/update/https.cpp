/*
 * Fetches an HTTPS address with libcurl, streaming the body of a 2xx response to the caller's
 * handlers and returning the final status code. `https_get` configures one easy handle and a
 * `Transfer` that the write callback reaches through its user pointer. `Transfer::start` runs
 * once, on the first body chunk or after the transfer when the body was empty, and is the only
 * caller of `on_start`. Bodies of other statuses are read and dropped, so the caller sees only the
 * status; a size limit aborts the transfer from inside the callback.
 */
#include "update/https.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/identity.hpp"

namespace update {

namespace {

struct Transfer {
    CURL* curl = nullptr;
    const FetchOptions* options = nullptr;
    const FetchHandlers* handlers = nullptr;
    bool started = false;
    bool success_status = false;
    std::uint64_t received = 0;
    // Set by `write_body` when the limit is crossed, so `https_get` can report the size rather
    // than libcurl's write error.
    bool too_large = false;

    // Decides, once the final response has begun, whether its body is ours.
    void start() {
        if (started) return;
        started = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        success_status = status >= 200 && status <= 299;
        if (!success_status) return;
        curl_off_t length = -1;
        // A length of -1 means the server gave none; `on_start` then gets no total.
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> total;
        if (length >= 0) total = static_cast<std::uint64_t>(length);
        if (handlers->on_start) handlers->on_start(total);
    }
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->start();
    if (!t->success_status) return n;  // an error page: read and dropped
    t->received += n;
    // A `max_bytes` of 0 means no limit. The count includes the chunk that crosses the limit, and
    // that chunk is never passed on.
    if (t->options->max_bytes && t->received > t->options->max_bytes) {
        t->too_large = true;
        // Returning fewer bytes than were given makes libcurl stop with a write error.
        return 0;  // aborts the transfer
    }
    if (t->handlers->on_data) t->handlers->on_data(std::string_view(data, n));
    return n;
}

void global_init() {
    // A function-local static is initialized once even under concurrent first calls, so
    // `curl_global_init` runs a single time.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)code;
}

}  // namespace

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

base::Result<long> https_get(const std::string& url, const FetchOptions& options, const FetchHandlers& handlers) {
    if (!is_https_url(url)) return base::fail("refused to fetch " + url + ": not an HTTPS address");
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return base::fail("couldn't fetch " + url + ": the transfer library could not start");

    Transfer t{curl.get(), &options, &handlers};
    char error[CURL_ERROR_SIZE] = {0};
    const std::string agent = std::string(base::kProductName) + "/" + base::kVersion;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // With both the first request and every redirect restricted to HTTPS, a redirect to another
    // scheme ends with CURLE_UNSUPPORTED_PROTOCOL, explained below.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // Level 2 also checks that the certificate names the host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty `ca_file` keeps libcurl's default certificate store.
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // commands run on worker threads
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer ends after a minute without a byte; a slow one may
    // take as long as it needs.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Less than 1 byte per second for 60 seconds aborts the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // `error` lives until the function returns, past `curl_easy_perform`, which writes its
    // detailed message there.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode code = curl_easy_perform(c);
    // Checked before `code`, since the size abort surfaces as a write error.
    if (t.too_large)
        return base::fail("couldn't fetch " + url + ": it is larger than " + std::to_string(options.max_bytes) +
                          " bytes");
    if (code != CURLE_OK) {
        // Prefers libcurl's detailed message, falling back to the generic text for the code.
        std::string why = error[0] ? error : curl_easy_strerror(code);
        if (code == CURLE_UNSUPPORTED_PROTOCOL) why += " (only HTTPS is allowed, redirects included)";
        return base::fail("couldn't fetch " + url + ": " + why);
    }
    t.start();  // an empty body: the status is known only now
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A status outside 2xx is still returned as a success; the caller decides what it means.
    return status;
}

}  // namespace update
