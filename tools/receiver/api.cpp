/*
 * Serves the receiver's HTTP status API as JSON through httplib. It lists and looks up paths and
 * RTMP connections, reads a path's recording settings, and switches recording on or off. Api owns
 * its server through Impl: the constructor registers the handlers, bind opens the port, and serve
 * then runs on it, so bind must come first. Each request passes the pre-routing check against the
 * configured users before a handler reads the Hub and renders ordered_json, which keeps keys in
 * the order written.
 */
#include "tools/receiver/api.hpp"

#include "tools/receiver/access.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace lumar::tools {
namespace {

using nlohmann::ordered_json;

void answer(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void error(httplib::Response& res, int status, const std::string& text) {
    answer(res, status, ordered_json{{"status", "error"}, {"error", text}});
}

// Applies itemsPerPage and page as the receiver's list requests do.
ordered_json page_of(const httplib::Request& req, ordered_json items) {
    // The defaults are 100 items per page, with the first page numbered 0. With 250 items,
    // itemsPerPage=100 and page=2, the answer has pageCount 3 and items 200 to 249. A page past
    // the end gives an empty list with the same counts.
    size_t per_page = 100;
    size_t page = 0;
    try {
        if (req.has_param("itemsPerPage")) per_page = std::stoul(req.get_param_value("itemsPerPage"));
        if (req.has_param("page")) page = std::stoul(req.get_param_value("page"));
    } catch (const std::exception&) {
        // An unreadable number becomes invalid_argument, which list() turns into a 400 answer.
        throw std::invalid_argument("bad paging");
    }
    // Zero per page is refused because the page count below divides by it.
    if (per_page == 0) throw std::invalid_argument("bad paging");
    size_t count = items.size();
    size_t pages = (count + per_page - 1) / per_page;
    ordered_json chosen = ordered_json::array();
    for (size_t i = page * per_page; i < count && i < (page + 1) * per_page; ++i) chosen.push_back(items[i]);
    return ordered_json{{"itemCount", count}, {"pageCount", pages}, {"items", chosen}};
}

}  // namespace

struct Api::Impl {
    Impl(Hub& h, ApiOptions o) : hub(h), options(o) {}

    Hub& hub;
    ApiOptions options;
    httplib::Server server;

    // old_counter_names switches the byte counter keys in both path and connection JSON to the
    // older names.
    const char* in_name() const { return options.old_counter_names ? "bytesReceived" : "inboundBytes"; }
    const char* out_name() const { return options.old_counter_names ? "bytesSent" : "outboundBytes"; }

    ordered_json path_json(const PathInfo& p) const {
        ordered_json readers = ordered_json::array();
        for (const auto& id : p.reader_ids) readers.push_back({{"type", "rtmpConn"}, {"id", id}});
        // A path that is not ready has a null source and a null readyTime. confName repeats name.
        return ordered_json{
            {"name", p.name},
            {"confName", p.name},
            {"source", p.ready ? ordered_json{{"type", "rtmpConn"}, {"id", p.source_id}} : ordered_json(nullptr)},
            {"ready", p.ready},
            {"readyTime", p.ready ? ordered_json(p.ready_time) : ordered_json(nullptr)},
            {"tracks", p.tracks},
            {in_name(), p.bytes_in},
            {out_name(), p.bytes_out},
            {"readers", readers},
        };
    }

    ordered_json conn_json(const ConnInfo& c) const {
        return ordered_json{
            {"id", c.id},     {"created", c.created}, {"remoteAddr", c.remote_addr}, {"state", c.state},
            {"path", c.path}, {"query", c.query},     {in_name(), c.bytes_in},       {out_name(), c.bytes_out}};
    }

    static ordered_json path_config_json(const PathConfig& p) {
        return ordered_json{{"name", p.name},
                            {"record", p.record},
                            {"recordPath", p.record_path},
                            {"recordFormat", p.record_format},
                            {"recordSegmentDuration", p.record_segment_duration},
                            {"recordDeleteAfter", p.record_delete_after}};
    }

    bool authorised(const httplib::Request& req) const {
        // Without a user list, every request passes. With one, a request is refused if its
        // Authorization header is missing or unreadable, or if parse_ipv4 cannot read its remote
        // address.
        if (!hub.config().users) return true;
        auto who = basic_credentials(req.get_header_value("Authorization"));
        auto ip = parse_ipv4(req.remote_addr);
        return who && ip && allowed(hub.config(), "api", "", *who, *ip);
    }

    void routes() {
        // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let a
        // second receiver share a taken port instead of refusing to start.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // Unhandled lets httplib go on to the route. Handled ends the request with the 401
            // written below, whose WWW-Authenticate header asks clients for Basic credentials.
            if (authorised(req)) return httplib::Server::HandlerResponse::Unhandled;
            res.set_header("WWW-Authenticate", "Basic realm=\"receiver\"");
            error(res, 401, "authentication error");
            return httplib::Server::HandlerResponse::Handled;
        });
        server.Get("/v3/paths/list", [this](const httplib::Request& req, httplib::Response& res) {
            ordered_json items = ordered_json::array();
            for (const auto& p : hub.paths()) items.push_back(path_json(p));
            list(req, res, std::move(items));
        });
        server.Get("/v3/paths/get/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
            // The (.+) capture takes the rest of the URL, slashes included, so
            // /v3/paths/get/live/cam looks up "live/cam".
            auto p = hub.path(req.matches[1]);
            if (!p) return error(res, 404, "path not found");
            answer(res, 200, path_json(*p));
        });
        server.Get("/v3/rtmpconns/list", [this](const httplib::Request& req, httplib::Response& res) {
            ordered_json items = ordered_json::array();
            for (const auto& c : hub.connections()) items.push_back(conn_json(c));
            list(req, res, std::move(items));
        });
        server.Get("/v3/rtmpconns/get/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
            for (const auto& c : hub.connections())
                if (c.id == req.matches[1]) return answer(res, 200, conn_json(c));
            error(res, 404, "connection not found");
        });
        server.Get("/v3/config/paths/get/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
            auto p = hub.path_config(req.matches[1]);
            if (!p) return error(res, 404, "path configuration not found");
            answer(res, 200, path_config_json(*p));
        });
        server.Patch("/v3/config/paths/patch/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
            std::string name = req.matches[1];
            if (!hub.path_config(name)) return error(res, 404, "path configuration not found");
            // Parsing without exceptions turns bad JSON into a discarded value. That value is not
            // an object, so it gets the 400 below.
            ordered_json body = ordered_json::parse(req.body, nullptr, false);
            if (!body.is_object()) return error(res, 400, "the body must be a JSON object");
            // Only a boolean "record" is accepted. Any other key, or a record of another type,
            // refuses the whole patch before anything changes; an empty object succeeds and does
            // nothing.
            for (const auto& [key, value] : body.items())
                if (key != "record" || !value.is_boolean()) return error(res, 400, "unsupported field " + key);
            if (body.contains("record")) hub.set_record(name, body["record"].get<bool>());
            // Success is a 200 with an empty body.
            res.status = 200;
        });
    }

    void list(const httplib::Request& req, httplib::Response& res, ordered_json items) const {
        try {
            answer(res, 200, page_of(req, std::move(items)));
        } catch (const std::invalid_argument& e) {
            // Only invalid_argument is caught here; other exception types pass on to httplib.
            error(res, 400, e.what());
        }
    }
};

// routes() runs once, in the constructor, so every handler is in place before bind.
Api::Api(Hub& hub, ApiOptions options) : impl_(std::make_unique<Impl>(hub, options)) { impl_->routes(); }

Api::~Api() = default;

void Api::bind(const ListenAddress& address) {
    // Binding is kept apart from serving, so a taken port reaches the caller as an exception
    // before serving starts.
    if (!impl_->server.bind_to_port(address.host, address.port))
        throw std::runtime_error("cannot listen on " + address.host + ":" + std::to_string(address.port));
}

// Runs httplib's accept loop on the port already bound, returning only when the server stops.
void Api::serve() { impl_->server.listen_after_bind(); }

}  // namespace lumar::tools
