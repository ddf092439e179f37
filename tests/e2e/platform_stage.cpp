/*
 * Starts the platform_stage program on the agent's home and its own folder, waits up to 10 s for
 * it to write hosts.json, and reads that file once. hosts and ca_file answer from this stored
 * copy, while seen rereads seen.json on every call. A missing or unparsable hosts.json leaves a
 * discarded JSON value, which ready rejects, so hosts comes back empty and ca_file comes back as
 * an empty path.
 */
#include "tests/e2e/platform_stage.hpp"

#include <fstream>
#include <sstream>

#include "tests/support/fixtures.hpp"

namespace lumar::testing {

namespace {

nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    // With exceptions off, a bad or empty file yields a discarded value instead of throwing.
    return nlohmann::json::parse(s.str(), nullptr, false);
}

}  // namespace

PlatformStage::PlatformStage(const std::filesystem::path& home, const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(home);
    program_ = std::make_unique<Child>(std::vector<std::string>{PLATFORM_STAGE, home.string(), dir_.string()},
                                       dir_ / "stage.out");
    // The result of the wait is not checked; read_json and ready cover the case where the file
    // never appears.
    wait_for([this] { return std::filesystem::exists(dir_ / "hosts.json"); }, std::chrono::seconds(10));
    hosts_ = read_json(dir_ / "hosts.json");
}

std::map<std::string, std::string> PlatformStage::hosts() const {
    return ready() ? hosts_["hosts"].get<std::map<std::string, std::string>>() : std::map<std::string, std::string>{};
}

std::filesystem::path PlatformStage::ca_file() const { return ready() ? hosts_.value("ca_file", "") : ""; }

nlohmann::json PlatformStage::seen() const { return read_json(dir_ / "seen.json"); }

}  // namespace lumar::testing
