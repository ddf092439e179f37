/*
 * Carries out outgoing HTTP requests with libcurl. Client::send parses the address and loops over
 * redirect hops, calling perform once for each hop. perform builds a fresh easy handle attached to
 * the shared detail::Pool, turns headers, body and options into libcurl settings, and runs the
 * transfer. While the transfer runs, the on_header, on_write and on_progress callbacks fill the
 * Response held in a Transfer, or divert its body, and watch the abort flag. Afterwards a sink
 * failure is rethrown first, any other libcurl failure is mapped onto a net::Error kind, and
 * otherwise the status and the answering address are recorded.
 */
#include "agent/net/http.hpp"

#include <curl/curl.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <algorithm>
#include <mutex>

#include "agent/base/text.hpp"

namespace lumar::net {

namespace {

// These deleters let unique_ptr own libcurl objects, so any throw inside perform still frees the
// easy handle, the header lists and the mime body.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// curl_global_init runs once per process, whichever thread constructs the first Client; call_once
// also makes a concurrent first construction wait until it has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII-only lowering that does not depend on the locale; bytes outside A-Z pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Case-insensitive header-name match, so "content-type" equals "Content-Type"; names of different
// length never match.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool has_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (same_name(h.name, name)) return true;
    return false;
}

// curl_slist_append returns the list head, or null and leaves the old list intact. Releasing
// before the reset keeps the node from being freed when grown is the same head the list already
// owns.
void append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

bool is_redirect(int status) { return status >= 300 && status < 400; }

// Maps a libcurl failure to our kinds. The text is libcurl's fixed description of the
// code, which never quotes the address or a header.
Error transport_error(CURLcode code, long os_errno) {
    std::string text = curl_easy_strerror(code);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Error(Failure::dns, text);
        // libcurl reports both a refused connection and other connect failures as
        // CURLE_COULDNT_CONNECT; only the OS errno ECONNREFUSED separates them.
        case CURLE_COULDNT_CONNECT:
            return Error(os_errno == ECONNREFUSED ? Failure::refused : Failure::connect, text);
        case CURLE_OPERATION_TIMEDOUT:
            return Error(Failure::timeout, text);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return Error(Failure::tls, text);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return Error(Failure::reset, text);
        case CURLE_PARTIAL_FILE:
            return Error(Failure::short_read, text);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
        case CURLE_UNSUPPORTED_PROTOCOL:  // an answer that is not HTTP at all
            return Error(Failure::protocol, text);
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR:
            return Error(Failure::aborted, text);
        case CURLE_URL_MALFORMAT:
        case CURLE_READ_ERROR:
        case CURLE_FILE_COULDNT_READ_FILE:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return Error(Failure::invalid, text);
        // Any code not listed above becomes a protocol failure, which retryable() counts as worth
        // another try.
        default:
            return Error(Failure::protocol, text);
    }
}

// Joins the fields as name=value pairs separated by '&', with both sides percent-encoded:
// {{"a","1"},{"b","2"}} gives "a=1&b=2". An empty form gives an empty string.
std::string form_text(const Form& form) {
    std::string out;
    for (const auto& [name, value] : form.fields) {
        if (!out.empty()) out += '&';
        out += text::percent_encode(name);
        out += '=';
        out += text::percent_encode(value);
    }
    return out;
}

// CURLOPT_RESOLVE entry "host:port:address" for the request's host, when mapped.
std::optional<std::string> resolve_entry(const ClientOptions& options, const boost::urls::url_view& url) {
    if (options.resolve.empty()) return std::nullopt;
    std::string host;
    // The host is lowered before lookup, so only lowercase keys in options.resolve can ever match.
    for (char c : url.encoded_host()) host += lower(c);
    auto it = options.resolve.find(host);
    if (it == options.resolve.end()) return std::nullopt;
    std::string port = url.has_port() ? std::string(url.port()) : (url.scheme() == "https" ? "443" : "80");
    std::string address = it->second;
    // A bare IPv6 address is bracketed for CURLOPT_RESOLVE: host "a", port 443 and address "::1"
    // give "a:443:[::1]".
    if (address.find(':') != std::string::npos && address.front() != '[') address = "[" + address + "]";
    return host + ":" + port + ":" + address;
}

// State handed to the callbacks through their user pointer; it lives on perform's stack, so it
// outlives the curl_easy_perform call that uses it.
struct Transfer {
    CURL* easy = nullptr;
    const Request* request = nullptr;
    Response response;
    std::exception_ptr sink_failure;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a 100 Continue): its headers replace the old ones.
        t->response.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Lines without a colon, such as the blank line that ends the headers, are skipped. Values
        // are trimmed, and names are kept as sent.
        std::string_view value = text::trim(line.substr(colon + 1));
        t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view chunk(data, size * count);
    long status = 0;
    // The status is read again for each chunk because only a 2xx body goes to on_body; a 404 body
    // still lands in response.body even when a sink is set.
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (t->request->on_body && status >= 200 && status < 300) {
        try {
            t->request->on_body(chunk);
        } catch (...) {
            // The sink's exception is kept and CURL_WRITEFUNC_ERROR ends the transfer; perform
            // rethrows it, so the caller sees the sink's own error.
            t->sink_failure = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        t->response.body.append(chunk);
    }
    return chunk.size();
}

// libcurl calls this repeatedly during the transfer; a nonzero return ends it with
// CURLE_ABORTED_BY_CALLBACK, which maps to Failure::aborted.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->request->abort && t->request->abort->load() ? 1 : 0;
}

// Any option libcurl refuses becomes Failure::invalid, so a refused setting stops the call instead
// of being ignored.
template <class T>
void set(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw Error(Failure::invalid, "HTTP client option refused");
}

// Only absolute http or https addresses with a non-empty host pass; relative references and other
// schemes throw Failure::invalid.
boost::urls::url parse_address(const std::string& text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http") || parsed->encoded_host().empty())
        throw Error(Failure::invalid, "bad address");
    return boost::urls::url(*parsed);
}

bool is_loopback(const boost::urls::url_view& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4:
            // Every 127.x.x.x address counts as loopback: the top byte of the IPv4 value must be
            // 127.
            return (url.host_ipv4_address().to_uint() >> 24) == 127;
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        default:
            // Only the exact name "localhost" counts; any other registered name is treated as
            // remote.
            return url.host() == "localhost";
    }
}

// Applied before every hop of a followed download, the first included: plain http, user info, or a
// refusal from allow ends the download.
void check_follow_address(const boost::urls::url_view& url, const Follow& follow) {
    if (url.scheme() != "https" || url.has_userinfo() || url.encoded_host().empty() ||
        (follow.allow && !follow.allow(url)))
        throw Error(Failure::invalid, "address not allowed for download");
}

// Header lines are built from caller values; a line break or NUL there would let a
// value smuggle in a header of its own.
void check_header(const Header& header) {
    auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    // A name must also hold no colon and no space, either of which would break the "name: value"
    // line that perform builds.
    bool name_ok = !header.name.empty() && header.name.find(':') == std::string::npos &&
                   std::none_of(header.name.begin(), header.name.end(), [&](char c) { return bad(c) || c == ' '; });
    if (!name_ok || std::any_of(header.value.begin(), header.value.end(), bad))
        throw Error(Failure::invalid, "header not allowed");
}

}  // namespace

namespace detail {

// libcurl's shared cache of connections, TLS sessions and lookups, locked per kind of data.
struct Pool {
    // The lock callbacks find this Pool through USERDATA, so it must never move; copying is
    // deleted, and Client holds it behind a shared_ptr.
    Pool() : share(curl_share_init()) {
        if (!share) throw std::bad_alloc();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Pool() { curl_share_cleanup(share); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Each kind of shared data, indexed by curl_lock_data, has its own mutex; shared and exclusive
    // requests take the same exclusive lock.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->mutexes[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Pool*>(user)->mutexes[data].unlock(); }

    CURLSH* share;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

}  // namespace detail

// dump(-1) gives compact text, ensure_ascii false leaves UTF-8 unescaped, and invalid UTF-8 is
// replaced instead of throwing.
Raw json_body(const nlohmann::json& value) {
    return Raw{.data = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
               .content_type = "application/json"};
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers)
        if (same_name(h.name, name)) return h.value;
    return std::nullopt;
}

// Copies of a Client share pool_, and so reuse the same connections and lookups.
Client::Client(ClientOptions options) : options_(std::move(options)) {
    global_init();
    pool_ = std::make_shared<detail::Pool>();
}

Response Client::send(const Request& request) const {
    // Following is allowed only for a GET with no body; any other request asking to follow throws
    // Failure::invalid before any network call.
    const bool following = request.follow.max_hops > 0;
    if (following && (request.method != "GET" || !std::holds_alternative<std::monostate>(request.body)))
        throw Error(Failure::invalid, "only a plain GET may follow redirects");
    boost::urls::url url = parse_address(request.url);
    Headers headers = request.headers;
    // Trace with max_hops 2: at hops 0 and 1 a 3xx with a Location is followed, and a third 3xx at
    // hop 2 throws status_error. With max_hops 0, the first 3xx throws.
    for (int hop = 0;; ++hop) {
        if (following) check_follow_address(url, request.follow);
        Response response = perform(request, std::string(url.buffer()), headers);
        if (!is_redirect(response.status)) return response;
        auto location = response.header("Location");
        if (hop >= request.follow.max_hops || !location) throw status_error(response.status);
        // A relative Location is resolved against the current hop's address; an unparsable or
        // unresolvable one throws the 3xx as a status error.
        auto reference = boost::urls::parse_uri_reference(*location);
        if (!reference) throw status_error(response.status);
        boost::urls::url next;
        if (!boost::urls::resolve(url, *reference, next)) throw status_error(response.status);
        next.remove_fragment();
        url = std::move(next);
        // Later hops send none of the caller's headers, so credentials reach only the first
        // address.
        headers.clear();
    }
}

Response Client::perform(const Request& request, const std::string& url, const Headers& headers) const {
    // A raised abort flag stops the call before any handle or connection is made.
    if (request.abort && request.abort->load()) throw Error(Failure::aborted, "aborted");
    // Every header is validated before anything is sent; a bad one throws Failure::invalid.
    for (const auto& header : headers) check_header(header);
    // Held for the call, so the pool outlives the handle that uses it.
    std::shared_ptr<detail::Pool> pool = pool_;
    Easy easy(curl_easy_init());
    if (!easy) throw Error(Failure::invalid, "HTTP client could not start");
    CURL* h = easy.get();
    Transfer transfer{.easy = h, .request = &request, .response = {}, .sink_failure = nullptr};

    set(h, CURLOPT_SHARE, pool->share);
    set(h, CURLOPT_URL, url.c_str());
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
    // Only a positive connect limit is passed; zero leaves the connection bounded by the overall
    // timeout alone.
    if (request.connect_timeout.count() > 0)
        set(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout.count()));
    if (!options_.ca_file.empty()) set(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    set(h, CURLOPT_USERAGENT, options_.user_agent.c_str());

    // The address text is parsed again here so the loopback and resolve checks see the exact hop
    // being sent.
    boost::urls::url address = parse_address(url);
    // The machine's own services are reached directly, whatever proxy the environment names.
    if (is_loopback(address)) set(h, CURLOPT_NOPROXY, "*");
    // The resolve list, header_list, form and mime stay alive until perform returns, because
    // libcurl reads them during the transfer; POSTFIELDS keeps only a pointer to the bytes.
    List resolve;
    if (auto entry = resolve_entry(options_, address)) {
        append(resolve, *entry);
        set(h, CURLOPT_RESOLVE, resolve.get());
    }

    List header_list;
    for (const auto& header : headers) append(header_list, header.name + ": " + header.value);
    // No "Expect: 100-continue" pause before bodies.
    append(header_list, "Expect:");

    std::string form;
    Mime mime;
    if (request.method == "GET") {
        set(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        set(h, CURLOPT_NOBODY, 1L);
    } else {
        // POSTFIELDS implies POST; any other method, such as PUT, is named explicitly.
        if (request.method != "POST") set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (const auto* raw = std::get_if<Raw>(&request.body)) {
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(raw->data.size()));
            set(h, CURLOPT_POSTFIELDS, raw->data.data());
            // A Content-Type header from the caller takes precedence over raw.content_type, so the
            // type is never sent twice.
            if (!raw->content_type.empty() && !has_header(headers, "Content-Type"))
                append(header_list, "Content-Type: " + raw->content_type);
        } else if (const auto* fields = std::get_if<Form>(&request.body)) {
            form = form_text(*fields);
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(form.size()));
            set(h, CURLOPT_POSTFIELDS, form.data());
            if (!has_header(headers, "Content-Type"))
                append(header_list, "Content-Type: application/x-www-form-urlencoded");
        } else if (const auto* multipart = std::get_if<Multipart>(&request.body)) {
            mime.reset(curl_mime_init(h));
            for (const auto& part : multipart->parts) {
                curl_mimepart* p = curl_mime_addpart(mime.get());
                curl_mime_name(p, part.name.c_str());
                // A file part is streamed from disk; a file libcurl cannot use fails here as
                // Failure::invalid, before the transfer starts.
                if (!part.file.empty()) {
                    if (curl_mime_filedata(p, part.file.c_str()) != CURLE_OK)
                        throw Error(Failure::invalid, "upload file unreadable");
                } else {
                    curl_mime_data(p, part.data.data(), part.data.size());
                }
                // Empty filename and content_type leave those attributes unset on the part.
                if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
                if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
            }
            set(h, CURLOPT_MIMEPOST, mime.get());
        } else {
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
            set(h, CURLOPT_POSTFIELDS, "");
        }
    }
    set(h, CURLOPT_HTTPHEADER, header_list.get());

    set(h, CURLOPT_HEADERFUNCTION, on_header);
    set(h, CURLOPT_HEADERDATA, &transfer);
    set(h, CURLOPT_WRITEFUNCTION, on_write);
    set(h, CURLOPT_WRITEDATA, &transfer);
    set(h, CURLOPT_NOPROGRESS, 0L);
    set(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(h, CURLOPT_XFERINFODATA, &transfer);

    CURLcode code = curl_easy_perform(h);
    // The sink's exception is checked first, because the same transfer also ends with
    // CURLE_WRITE_ERROR, which would otherwise read as aborted.
    if (transfer.sink_failure) std::rethrow_exception(transfer.sink_failure);
    if (code != CURLE_OK) {
        long os_errno = 0;
        // The OS errno lets transport_error tell a refused connection from other connect failures.
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
        throw transport_error(code, os_errno);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The status is taken once the transfer has finished; until then the callbacks have filled
    // only the headers and body.
    transfer.response.status = int(status);
    // url is this hop's address, so after a followed download the response shows where it ended.
    transfer.response.url = url;
    return std::move(transfer.response);
}

// Returns the same object, so it can wrap a send call within a single expression.
const Response& expect_ok(const Response& response) {
    if (!response.ok()) throw status_error(response.status);
    return response;
}

}  // namespace lumar::net
