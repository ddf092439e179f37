#include "agent/covers/kie_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "agent/base/log.hpp"
#include "agent/base/text.hpp"
#include "agent/base/utf8.hpp"
#include "agent/covers/texts.hpp"
#include "agent/covers/tool.hpp"

namespace lumar::covers {

namespace {

constexpr std::string_view KIE_LOG = "lumar.kie";

using nlohmann::json;

std::optional<long long> code_of(const json& envelope) {
    auto it = envelope.find("code");
    if (it == envelope.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number()) return static_cast<long long>(it->get<double>());
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::string text_of(const json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool public_v4(const boost::asio::ip::address_v4::bytes_type& b) {
    const bool private_range = b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
    const bool shared_range = b[0] == 100 && (b[1] & 0xc0) == 64;
    const bool link_local = b[0] == 169 && b[1] == 254;
    // 192.0.0.0/24 protocol assignments, 192.0.2.0/24, 198.51.100.0/24 and 203.0.113.0/24
    // documentation, 192.88.99.0/24 the old 6to4 relays, 198.18.0.0/15 benchmarking.
    const bool special = (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) ||
                         (b[0] == 192 && b[1] == 88 && b[2] == 99) || (b[0] == 198 && (b[1] & 0xfe) == 18) ||
                         (b[0] == 198 && b[1] == 51 && b[2] == 100) || (b[0] == 203 && b[1] == 0 && b[2] == 113);
    return !(b[0] == 0 || b[0] == 127 || b[0] >= 224 || private_range || shared_range || link_local || special);
}

boost::asio::ip::address_v4::bytes_type v4_at(const boost::asio::ip::address_v6::bytes_type& b, int from) {
    return {b[from], b[from + 1], b[from + 2], b[from + 3]};
}

// Only an address anyone on the internet reaches alike may be fetched: never this
// computer, its network, or a range set aside, in any of the IPv6 forms that carry an
// IPv4 address inside (mapped, compatible, NAT64, 6to4), which reach the same machines.
bool public_address(const boost::asio::ip::address& a) {
    if (a.is_v4()) return public_v4(a.to_v4().to_bytes());
    const auto b = a.to_v6().to_bytes();
    auto starts = [&](std::initializer_list<unsigned char> prefix) {
        return std::equal(prefix.begin(), prefix.end(), b.begin());
    };
    const bool first_80_zero = std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; });
    // ::ffff:a.b.c.d (mapped), ::a.b.c.d (compatible; :: and ::1 among them) and
    // ::ffff:0:a.b.c.d (translated).
    const bool zero_64 = std::all_of(b.begin(), b.begin() + 8, [](unsigned char c) { return c == 0; });
    if (first_80_zero && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0))) return public_v4(v4_at(b, 12));
    if (zero_64 && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0) return public_v4(v4_at(b, 12));
    // 64:ff9b::/96, the well-known NAT64 prefix, holds the IPv4 address in its last 32 bits.
    if (starts({0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0})) return public_v4(v4_at(b, 12));
    // 2002::/16, 6to4, holds it right after the prefix.
    if (starts({0x20, 0x02})) return public_v4(v4_at(b, 2));
    const bool local_nat64 = starts({0x00, 0x64, 0xff, 0x9b, 0x00, 0x01});          // 64:ff9b:1::/48
    const bool discard = starts({0x01, 0x00, 0, 0, 0, 0, 0, 0});                      // 100::/64
    const bool protocol = b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02;               // 2001::/23, Teredo within
    // 2001:db8::/32 and 3fff::/20.
    const bool documentation = starts({0x20, 0x01, 0x0d, 0xb8}) || (b[0] == 0x3f && b[1] == 0xff && b[2] < 0x10);
    const bool segment_ids = b[0] == 0x5f && b[1] == 0x00;                            // 5f00::/16
    const bool unique_local = (b[0] & 0xfe) == 0xfc;                                  // fc00::/7
    const bool link_or_site_local = b[0] == 0xfe && (b[1] & 0x80) == 0x80;           // fe80::/10, fec0::/10
    const bool multicast = b[0] == 0xff;
    return !(local_nat64 || discard || protocol || documentation || segment_ids || unique_local ||
             link_or_site_local || multicast);
}

}  // namespace

std::string api_hint(long long code) {
    switch (code) {
        case 401: return std::string(HINT_401);
        case 402: return std::string(HINT_402);
        case 404: return std::string(HINT_404);
        case 422: return std::string(HINT_422);
        case 429: return std::string(HINT_429);
        case 455: return std::string(HINT_455);
        case 500: return std::string(HINT_500);
        case 501: return std::string(HINT_501);
        default: return fmt::format(HINT_OTHER, code);
    }
}

std::optional<std::string> result_address(std::string_view url, const net::ClientOptions& options) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || parsed->scheme() != "https" || parsed->has_userinfo() || parsed->encoded_host().empty())
        return std::nullopt;
    boost::system::error_code ec;
    switch (parsed->host_type()) {
        case boost::urls::host_type::ipv4:
        case boost::urls::host_type::ipv6: {
            const auto a = boost::asio::ip::make_address(parsed->host_address(), ec);
            if (ec || !public_address(a)) return std::nullopt;
            return a.to_string();
        }
        case boost::urls::host_type::name: break;
        default: return std::nullopt;
    }
    std::string host;
    for (char c : parsed->encoded_host()) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto it = options.resolve.find(host); it != options.resolve.end()) return it->second;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::optional<std::string> first;
    bool all_public = true;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        const auto a = boost::asio::ip::make_address(text, ec);
        if (ec || !public_address(a)) all_public = false;
        if (!first) first = a.to_string();
    }
    freeaddrinfo(found);
    if (!all_public) return std::nullopt;
    return first;
}

KieClient::KieClient(KieOptions options, std::string key)
    : options_(std::move(options)), key_(std::move(key)), client_(options_.net) {}

json KieClient::job_call(const net::Request& request, std::string_view what) const {
    net::Response response;
    try {
        response = client_.send(request);
    } catch (const net::Error&) {
        throw ToolError(std::string(SERVICE_UNAVAILABLE));
    }
    // The service's answers are JSON whatever content type they are labelled with.
    json envelope = json::parse(response.body, nullptr, false);
    if (!envelope.is_object()) {
        if (!response.ok()) throw ToolError(std::string(SERVICE_UNAVAILABLE));
        return json::object();
    }
    const std::optional<long long> code = code_of(envelope);
    if (code && *code != 200) {
        std::string msg = utf8::cut(utf8::repair(text_of(envelope, "msg")), 300);
        if (!key_.empty())
            for (auto at = msg.find(key_); at != std::string::npos; at = msg.find(key_)) msg.replace(at, key_.size(), "***");
        log::warning(KIE_LOG, LOG_API_ERROR, what, *code, msg);
        throw ToolError(fmt::format(API_FAILED, api_hint(*code)));
    }
    if (!code && !response.ok()) throw ToolError(std::string(SERVICE_UNAVAILABLE));
    return envelope;
}

std::string KieClient::create_task(std::string_view model, const json& input) const {
    net::Request request;
    request.method = "POST";
    request.url = options_.api_origin + "/api/v1/jobs/createTask";
    request.headers = {{"Authorization", "Bearer " + key_}};
    request.body = net::json_body(json{{"model", model}, {"input", input}});
    request.timeout = std::chrono::seconds(60);
    const json envelope = job_call(request, LOG_WHAT_CREATE);
    auto data = envelope.find("data");
    std::string id = data != envelope.end() && data->is_object() ? text_of(*data, "taskId") : std::string();
    if (id.empty()) throw ToolError(std::string(TASK_NOT_STARTED));
    return id;
}

TaskState KieClient::task_state(const std::string& task_id) const {
    net::Request request;
    request.url = options_.api_origin + "/api/v1/jobs/recordInfo?taskId=" + text::percent_encode(task_id);
    request.headers = {{"Authorization", "Bearer " + key_}};
    request.timeout = std::chrono::seconds(30);
    const json envelope = job_call(request, LOG_WHAT_STATUS);
    auto data = envelope.find("data");
    if (data == envelope.end() || !data->is_object()) throw ToolError(std::string(SERVICE_UNAVAILABLE));
    return {text_of(*data, "state"), text_of(*data, "resultJson"), text_of(*data, "failMsg"),
            text_of(*data, "failCode")};
}

void KieClient::download(const std::string& url, const std::filesystem::path& dest) const {
    const ToolError failed{std::string(RESULT_NOT_FETCHED)};
    const std::optional<std::string> address = result_address(url, options_.net);
    if (!address) {
        log::warning(KIE_LOG, "Kie: адрес результата отклонён");
        throw failed;
    }
    // The address checked is the address connected to; and this request carries no key:
    // the result host is not the service's own.
    net::ClientOptions pinned = options_.net;
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (parsed->host_type() == boost::urls::host_type::name) {
        std::string host;
        for (char c : parsed->encoded_host()) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        pinned.resolve[host] = *address;
    }
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out) throw failed;
    std::uintmax_t written = 0;
    net::Request request;
    request.url = url;
    request.timeout = std::chrono::seconds(120);
    request.on_body = [&](std::string_view chunk) {
        written += chunk.size();
        if (written > options_.max_download) throw failed;
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    };
    bool ok = false;
    try {
        ok = net::Client(pinned).send(request).status == 200;
        out.close();
        ok = ok && out.good();
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(dest, ec);
        throw failed;
    }
}

std::string KieClient::upload_file(const std::filesystem::path& path, std::string_view upload_path) const {
    const ToolError failed{std::string(REFERENCE_NOT_UPLOADED)};
    net::Request request;
    request.method = "POST";
    request.url = options_.upload_origin + "/api/file-stream-upload";
    request.headers = {{"Authorization", "Bearer " + key_}};
    request.body = net::Multipart{{{.name = "file", .file = path, .filename = path.filename().string()},
                                   {.name = "uploadPath", .data = std::string(upload_path)}}};
    request.timeout = std::chrono::seconds(120);
    net::Response response;
    try {
        response = client_.send(request);
    } catch (const net::Error&) {
        throw failed;
    }
    const json envelope = json::parse(response.body, nullptr, false);
    if (!envelope.is_object()) throw failed;
    auto data = envelope.find("data");
    if (data == envelope.end() || !data->is_object()) throw failed;
    for (const char* key : {"downloadUrl", "fileUrl", "url"}) {
        auto it = data->find(key);
        if (it != data->end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
    for (const auto& [key, value] : data->items())
        if (value.is_string() && value.get<std::string>().rfind("http", 0) == 0) return value.get<std::string>();
    throw failed;
}

}  // namespace lumar::covers
