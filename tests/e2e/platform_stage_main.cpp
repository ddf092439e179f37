// A program that plays the three platforms (YouTube, RUTUBE, VK) for whole-program
// tests, in a process of its own: their fakes share no binary with the service's fake.
// Usage: platform_stage HOME OUT. Binds all three in the vault of HOME, writes
// OUT/hosts.json (host name -> loopback address, and the authority to trust), then
// keeps OUT/seen.json current (the title each create call carried, the platforms that
// took a cover, the keys issued) until SIGTERM.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/secrets/vault.hpp"
#include "tests/platforms/fake_rutube.hpp"
#include "tests/platforms/fake_vk.hpp"
#include "tests/platforms/fake_youtube.hpp"

namespace {

using nlohmann::json;
using namespace lumar::testing;
namespace fs = std::filesystem;

volatile std::sig_atomic_t stopping = 0;

void on_term(int) { stopping = 1; }

void write_whole(const fs::path& path, const json& value) {
    fs::path next = path.string() + ".new";
    std::ofstream(next) << value.dump();
    fs::rename(next, path);
}

json seen(FakeYouTube& youtube, FakeRutube& rutube, FakeVk& vk, const fs::path& home) {
    json titles = json::object();
    for (const auto& r : youtube.requests())
        if (r.method == "POST" && r.path == "/youtube/v3/liveBroadcasts")
            titles["youtube"] = json::parse(r.body)["snippet"].value("title", "");
    for (const auto& r : rutube.requests())
        if (r.path == "/api/v2/video/create/stream/") titles["rutube"] = json::parse(r.body).value("title", "");
    for (const auto& r : vk.requests())
        if (r.path == "/method/video.startStreaming") titles["vk"] = r.param("name");
    int covers = int(youtube.thumbnails().size()) + rutube.count("POST", "/api/video/") + (vk.thumb_saved() ? 1 : 0);
    json keys = {{"vk", "vk-live-key"}};
    try {
        auto record = lumar::secrets::Vault(home).get("youtube");
        if (record && !record->value("stream_id", "").empty())
            keys["youtube"] = youtube.stream_key(record->value("stream_id", ""));
    } catch (const std::exception&) {
    }
    return {{"titles", titles}, {"covers", covers}, {"keys", keys}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const fs::path home = argv[1], out = argv[2];
    std::signal(SIGTERM, on_term);
    FakeYouTube youtube;
    FakeRutube rutube;
    FakeVk vk;
    youtube.start();
    rutube.start();
    vk.start();
    {
        lumar::secrets::Vault vault(home);
        vault.put("youtube", {{"token", youtube.token_record(false)}});
        vault.put("rutube", {{"cookies", rutube.login(10 * 86400)}});
        vault.put("vk", {{"token", FakeVk::TOKEN}, {"group_id", "123"}, {"mode", "token"}});
    }
    lumar::net::ClientOptions names;
    youtube.map_into(names);
    rutube.map_into(names);
    vk.map_into(names);
    names.resolve["a.rtmp.youtube.com"] = "127.0.9.1";
    names.resolve["rtmp-lb.rutube.test"] = "127.0.9.2";
    names.resolve["ovsu.okcdn.ru"] = "127.0.9.3";
    write_whole(out / "hosts.json", {{"hosts", names.resolve}, {"ca_file", platform_ca().ca_file().string()}});
    while (!stopping) {
        write_whole(out / "seen.json", seen(youtube, rutube, vk, home));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return 0;
}
