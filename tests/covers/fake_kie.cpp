/*
 * Serves a fake image-generation service from one loopback server, telling its API, upload and
 * result hosts apart by the Host header. The constructor renders one PNG, registers four handlers
 * and only then starts the server. Each handler first records the request, then checks the host,
 * the bearer key and the body, in that order. Task creation resets the reading counter, and each
 * later record read returns the next scripted state; a success points at the result route that
 * serves the PNG. mutex_ guards the script, the counter and the request log, because handlers run
 * on server threads.
 */
#include "tests/covers/fake_kie.hpp"

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "agent/covers/raster.hpp"

namespace lumar::testing {

namespace {

using nlohmann::json;

// Sets no status, so the service's own outcome travels only in the body's code field.
void answer(httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); }

// Builds the service's {code, msg, data} envelope; data defaults to JSON null, so error replies
// carry no data.
void envelope(httplib::Response& res, int code, const std::string& msg, const json& data = nullptr) {
    answer(res, json{{"code", code}, {"msg", msg}, {"data", data}});
}

// Drops any port, so "api.lumar.test:4433" compares equal to API_HOST; a request with no Host
// header gives an empty host, which matches none of the hosts.
std::string host_of(const httplib::Request& r) {
    std::string host = r.get_header_value("Host");
    return host.substr(0, host.find(':'));
}

// A flat dark 1376 x 768 backdrop with a 420 x 560 noise block pasted at (880, 208), reaching the
// bottom edge, so the sharp figure sits in the right part of the frame.
std::string make_png() {
    covers::start_vips();
    const vips::VImage backdrop = vips::VImage::black(1376, 768, vips::VImage::option()->set("bands", 3)) +
                                  std::vector<double>{28, 32, 48};
    const vips::VImage noise =
        vips::VImage::gaussnoise(420, 560, vips::VImage::option()->set("mean", 90)->set("sigma", 40));
    // Repeats the one noise band three times, so the figure is grey and has the same three bands
    // as the backdrop it is inserted into.
    const vips::VImage figure = vips::VImage::bandjoin(std::vector<vips::VImage>{noise, noise, noise});
    // Cast to 8-bit before saving, since the sums and the noise are not 8-bit samples; the
    // returned blob holds a reference that must be released.
    VipsBlob* blob = backdrop.insert(figure, 880, 208).cast(VIPS_FORMAT_UCHAR).pngsave_buffer();
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    // The bytes are copied out before the blob's reference is dropped on the next line.
    std::string out(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

}  // namespace

// Handlers capture this; record takes the lock on its own, and each handler takes it again only
// around the script and the counter.
FakeKie::FakeKie() : png_(make_png()) {
    auto& http = server_.http();
    http.Post("/api/v1/jobs/createTask", [this](const httplib::Request& r, httplib::Response& res) {
        record(r);
        // Requests on the wrong host are still recorded, so a test can see a client that mixed up
        // its hosts.
        if (host_of(r) != API_HOST) return envelope(res, 404, "not found");
        if (!authorised(r, res)) return;
        // Parsing with exceptions off yields a discarded value for bad JSON, which fails is_object
        // below and ends in a 422 instead of throwing on a server thread.
        const json body = json::parse(r.body, nullptr, false);
        // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" also passes.
        const bool typed = r.get_header_value("Content-Type").rfind("application/json", 0) == 0;
        // The model must start with "nano-banana" and input must be an object with a non-empty
        // prompt; image_input may be absent, but if present it must be an array.
        const bool valid = typed && body.is_object() && body.value("model", "").rfind("nano-banana", 0) == 0 &&
                           body.contains("input") && body["input"].is_object() &&
                           !body["input"].value("prompt", "").empty() &&
                           (!body["input"].contains("image_input") || body["input"]["image_input"].is_array());
        if (!valid) return envelope(res, 422, "input is invalid");
        std::lock_guard lock(mutex_);
        // The scripted code is applied only to valid requests, and a refusal leaves readings_
        // unchanged.
        if (script_.create_code != 200) return envelope(res, script_.create_code, "refused by script");
        // Each created task restarts the state sequence at its first entry.
        readings_ = 0;
        // Only this one task id exists; the record route answers 404 for any other.
        envelope(res, 200, "success", json{{"taskId", "task-0001"}});
    });
    http.Get("/api/v1/jobs/recordInfo", [this](const httplib::Request& r, httplib::Response& res) {
        record(r);
        if (host_of(r) != API_HOST) return envelope(res, 404, "not found");
        if (!authorised(r, res)) return;
        // Checked before the script, so an unknown id gets 404 even when status_code is scripted
        // to fail.
        if (r.get_param_value("taskId") != "task-0001") return envelope(res, 404, "record is null");
        std::lock_guard lock(mutex_);
        if (script_.status_code != 200) return envelope(res, script_.status_code, "refused by script");
        // The post-increment counts reads and the min pins the index to the last state, so the
        // default states read as waiting, generating, success, success and so on.
        const std::string state = script_.states[std::min(readings_++, script_.states.size() - 1)];
        json data = {{"taskId", "task-0001"}, {"state", state}};
        // resultJson is a JSON string holding JSON, not an object; when the script leaves it
        // empty, it points at result_url(), which is on RESULT_HOST.
        if (state == "success")
            data["resultJson"] = script_.result_json.empty()
                                     ? json{{"resultUrls", {result_url()}}}.dump()
                                     : script_.result_json;
        if (state == "fail") {
            data["failMsg"] = script_.fail_msg;
            data["failCode"] = script_.fail_code;
        }
        envelope(res, 200, "success", data);
    });
    http.Post("/api/file-stream-upload", [this](const httplib::Request& r, httplib::Response& res) {
        record(r);
        if (host_of(r) != UPLOAD_HOST) return envelope(res, 404, "not found");
        if (!authorised(r, res)) return;
        // Both parts must be multipart fields: a file with a name and non-empty content, and an
        // uploadPath whose value is read from its content.
        if (!r.has_file("file") || r.get_file_value("file").filename.empty() || !r.has_file("uploadPath") ||
            r.get_file_value("file").content.empty())
            return envelope(res, 400, "file and uploadPath are required");
        const std::string name = r.get_file_value("uploadPath").content + "/" + r.get_file_value("file").filename;
        // This reply has its own shape, with a success flag beside code, instead of the envelope.
        answer(res, json{{"success", true},
                         {"code", 200},
                         {"msg", "File uploaded successfully"},
                         {"data",
                          {{"fileName", r.get_file_value("file").filename},
                           {"downloadUrl", "https://" + std::string(UPLOAD_HOST) + "/" + name}}}});
    });
    // This route checks neither host nor key, so the picture can be fetched from any host without
    // credentials.
    http.Get(R"(/results/(.+))", [this](const httplib::Request& r, httplib::Response& res) {
        record(r);
        std::lock_guard lock(mutex_);
        res.status = script_.picture_status;
        // An empty script picture falls back to the generated PNG; replaced bytes are still
        // labelled image/png.
        res.set_content(script_.picture.empty() ? png_ : script_.picture, "image/png");
    });
    // Started last, so no request can reach a route before every route is registered.
    server_.start();
}

// Stopping here ends the handlers before the members they reach through this are destroyed.
FakeKie::~FakeKie() { server_.stop(); }

std::string FakeKie::api_origin() const { return server_.origin(API_HOST); }
std::string FakeKie::upload_origin() const { return server_.origin(UPLOAD_HOST); }
// The picture URL always names RESULT_HOST, a host distinct from the API and upload hosts.
std::string FakeKie::result_url(const std::string& name) const { return server_.origin(RESULT_HOST) + "/results/" + name; }

// Moved in under the lock, so a change made mid-run takes effect at the next request.
void FakeKie::set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

// Returns a copy, so callers can read it while handlers keep appending.
std::vector<FakeKie::Seen> FakeKie::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// Matches the path exactly; the query is not part of it, so every recordInfo read matches whatever
// its taskId.
std::vector<FakeKie::Seen> FakeKie::seen_at(const std::string& path) const {
    std::vector<Seen> out;
    for (const Seen& s : seen())
        if (s.path == path) out.push_back(s);
    return out;
}

// Called first in every handler, before any check, so refused and misdirected requests are logged
// too.
void FakeKie::record(const httplib::Request& r) {
    std::lock_guard lock(mutex_);
    seen_.push_back({r.method, host_of(r), r.path, r.get_header_value("Authorization"), r.body});
}

// Requires exactly "Bearer " followed by KEY; on a mismatch it writes the 401 envelope itself, and
// the caller only returns.
bool FakeKie::authorised(const httplib::Request& r, httplib::Response& res) {
    if (r.get_header_value("Authorization") == std::string("Bearer ") + KEY) return true;
    envelope(res, 401, "You do not have access permissions");
    return false;
}

}  // namespace lumar::testing
