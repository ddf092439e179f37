/*
 * Builds a sandbox where the real agent binary runs against loopback fakes, then drives and
 * observes it. The constructor writes a hosts file, a certificate bundle and a fake opener into a
 * temporary folder, and routes the fake server's requests through the passage. start() launches
 * the agent under "unshare -m", so those files are bind-mounted over the system ones inside its
 * namespace only, which is why map_hosts must run first. Tests then push Telegram updates or page
 * requests and poll the log, the opener file or the sendMessage requests seen by the fake
 * Telegram. The free functions read fields out of those seen requests and read memory figures from
 * /proc.
 */
#include "tests/e2e/agent_world.hpp"

#include <httplib.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "tests/support/test_ca.hpp"
#include "tests/telegram/html_check.hpp"

namespace lumar::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The system bundle is copied first, so the agent keeps trusting the usual authorities as well as
// the test one added after it.
constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
// The agent reaches its own name only inside the namespace: the bind mounts vanish
// with it, and nothing outside changes.
constexpr const char* IN_NAMESPACE =
    "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/ssl/certs/ca-certificates.crt && exec \"$3\"";

// Any write failure throws, so a broken setup stops the test before the agent starts on an
// incomplete file.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The page's secret: the value of `k` in its address.
std::string secret_of(const std::string& address) {
    auto at = address.find("k=");
    if (at == std::string::npos) return {};
    auto end = address.find('&', at);
    return address.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
}

}  // namespace

// passage_ is declared after telegram_ and server_, so both already exist when it is built; it
// accepts only keys the fake server knows.
AgentWorld::AgentWorld(BotMode mode)
    : mode_(mode), passage_(telegram_, [this](const std::string& key) { return server_.knows(key); }) {
    server_.pass([this](const httplib::Request& req, httplib::Response& res) { return passage_.serve(req, res); });
    fs::create_directories(dir_ / "bin");
    fs::create_directories(home());
    write_text(dir_ / "hosts", std::string("127.0.0.1 localhost\n::1 localhost\n127.0.0.1 ") + FakeServer::HOST + "\n");
    write_text(dir_ / "ca-bundle.crt", read_text(SYSTEM_BUNDLE) + "\n" + read_text(TestCa::shared().ca_file()));
    // The "browser": every address the agent opens lands in a file, one per line.
    fs::path opener = dir_ / "bin" / "xdg-open";
    write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "opened.txt").string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
}

AgentWorld::~AgentWorld() {
    // The agent goes first, so the passage is torn down only after nothing is still sending to it.
    stop();
    // The passage refers to the world; no request may reach it once the world goes, and
    // a long poll still passing through it ends now rather than at its time limit.
    server_.pass(nullptr);
    telegram_.release_polls();
}

// Only appends to both files, so calling it twice adds duplicate lines; the files are read only
// when start() mounts them.
void AgentWorld::map_hosts(const std::map<std::string, std::string>& names, const fs::path& ca_file) {
    std::string hosts = read_text(dir_ / "hosts");
    for (const auto& [name, address] : names) hosts += address + " " + name + "\n";
    write_text(dir_ / "hosts", hosts);
    write_text(dir_ / "ca-bundle.crt", read_text(dir_ / "ca-bundle.crt") + "\n" + read_text(ca_file));
}

EnvVars AgentWorld::relay_env() {
    return {{"LUMAR_MEDIAMTX", built_program("lumar-receiver").string()}, {"LUMAR_FFMPEG", "ffmpeg"}};
}

// Shared mode leaves the token and Telegram route empty, so the agent must use the service's
// shared bot through the server.
void AgentWorld::start(const EnvVars& extra) {
    const char* path = std::getenv("PATH");
    EnvVars env = {
        {"LUMAR_HOME", home().string()},
        {"LUMAR_RUN", (dir_ / "run").string()},
        {"LUMAR_SERVER", server_.base()},
        {"LUMAR_BOT_TOKEN", mode_ == BotMode::own ? telegram_.token() : ""},
        // The own bot goes to Telegram by a route fixed in its settings.
        {"LUMAR_TG_API", mode_ == BotMode::own ? telegram_.base() : ""},
        {"LUMAR_SHARED_BOT_TOKEN", ""},
        {"LUMAR_CLOUD", ""},
        {"LUMAR_MEDIAMTX", "mediamtx"},
        {"LUMAR_FFMPEG", "ffmpeg"},
        {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
    };
    // An extra setting replaces every entry of the same name where it stands, or is appended when
    // new; for example {"LUMAR_FFMPEG","x"} overrides "ffmpeg" in place.
    for (const auto& [name, value] : extra) {
        bool replaced = false;
        for (auto& [k, v] : env) {
            if (k == name) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced) env.emplace_back(name, value);
    }
    // In "sh -c", the word after the script becomes $0, so the hosts file, the bundle and the
    // agent become $1, $2 and $3 of IN_NAMESPACE; output and errors go to agent.out.
    agent_ = std::make_unique<Child>(
        std::vector<std::string>{"unshare", "-m", "sh", "-c", IN_NAMESPACE, "sh", (dir_ / "hosts").string(),
                                 (dir_ / "ca-bundle.crt").string(), built_program("agent").string()},
        dir_ / "agent.out", env);
}

std::optional<int> AgentWorld::stop() {
    // Returns no code when the agent was never started.
    if (!agent_) return std::nullopt;
    agent_->stop();
    // stop() has already ended the process, so a zero wait only collects its exit code.
    return agent_->wait(0ms);
}

std::string AgentWorld::log() const { return read_text(home() / "agent.log"); }

std::string AgentWorld::output() const { return read_text(dir_ / "agent.out"); }

std::size_t AgentWorld::count(const std::string& fragment) const {
    std::string text = log();
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

bool AgentWorld::wait_log(const std::string& fragment, std::size_t times, std::chrono::milliseconds limit) const {
    return wait_for([&] { return count(fragment) >= times; }, limit);
}

std::vector<std::string> AgentWorld::opened() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(dir_ / "opened.txt"));
    // Blank lines are skipped, so a trailing newline adds no empty address.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

PageAnswer AgentWorld::pair_on_page(const std::string& code) {
    auto addresses = opened();
    // With no page opened yet, the answer keeps status 0.
    if (addresses.empty()) return {};
    httplib::Client page("127.0.0.1", PAGE_PORT);
    page.set_connection_timeout(2);
    page.set_read_timeout(40);
    // Only the last opened address is used, since each opening can carry a fresh secret.
    httplib::Headers headers = {{"X-Lumar-Key", secret_of(addresses.back())},
                                {"Host", "127.0.0.1:" + std::to_string(PAGE_PORT)}};
    auto answer = page.Post("/pair", headers, json{{"code", code}}.dump(), "application/json");
    if (!answer) return {};
    // Parsing with exceptions off turns a non-JSON body into a discarded value instead of
    // throwing.
    return {answer->status, json::parse(answer->body, nullptr, false)};
}

std::optional<SeenRequest> AgentWorld::reply(std::int64_t chat, std::size_t after, std::chrono::milliseconds limit) const {
    std::optional<SeenRequest> found;
    // The result of wait_for is ignored; an empty optional is what tells the caller that nothing
    // came within the limit.
    wait_for(
        [&] {
            auto sent = telegram_.seen("sendMessage");
            for (std::size_t i = after; i < sent.size(); ++i) {
                if (chat_of(sent[i]) == chat) {
                    found = sent[i];
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

std::optional<SeenRequest> AgentWorld::say(std::int64_t user, const std::string& text) {
    // The mark is taken before the message is pushed, so an earlier answer in the same chat is not
    // taken as the reply.
    std::size_t mark = sent();
    telegram_.push_message(user, user, text);
    return reply(user, mark);
}

std::optional<SeenRequest> AgentWorld::pair_in_chat(const std::string& code) {
    // The redeem answer is set up before the code is sent, so the agent's redeem call already sees
    // the owner's id.
    server_.answer("POST /api/agent/redeem",
                   Answer::json(200, {{"agent_key", server_.agent_key()}, {"tg_id", OWNER}, {"username", "owner"}}));
    return say(OWNER, code);
}

std::optional<SeenRequest> AgentWorld::press(std::int64_t user, const std::string& data) {
    std::size_t mark = sent();
    telegram_.push_callback(user, user, data);
    return reply(user, mark);
}

std::int64_t chat_of(const SeenRequest& message) {
    const auto& chat = message.fields.value("chat_id", json());
    if (chat.is_number_integer()) return chat.get<std::int64_t>();
    if (!chat.is_string()) return 0;
    // A string id is read with stoll, so "123" gives 123 and anything that does not start with a
    // number gives 0.
    try {
        return std::stoll(chat.get<std::string>());
    } catch (const std::exception&) {
        return 0;
    }
}

std::string text_of(const SeenRequest& message) {
    const auto& text = message.fields.value("text", json());
    // A missing text dumps as "null", and other non-string values appear as their JSON.
    return text.is_string() ? text.get<std::string>() : text.dump();
}

std::string visible_text(const SeenRequest& message) {
    if (message.fields.value("parse_mode", json()) != json("HTML")) return text_of(message);
    return html_visible(text_of(message));
}

std::string said(const std::optional<SeenRequest>& message) {
    return message ? text_of(*message) : "(no answer)";
}

json markup_of(const SeenRequest& message) { return message.fields.value("reply_markup", json()); }

std::vector<std::vector<std::string>> keyboard_rows(const SeenRequest& message) {
    std::vector<std::vector<std::string>> rows;
    json markup = markup_of(message);
    // Only reply keyboards are read; markup without "keyboard", such as inline buttons, gives no
    // rows.
    if (!markup.is_object() || !markup.contains("keyboard")) return rows;
    for (const auto& row : markup["keyboard"]) {
        std::vector<std::string> texts;
        for (const auto& button : row) texts.push_back(button.is_string() ? button.get<std::string>()
                                                                          : button.value("text", ""));
        rows.push_back(std::move(texts));
    }
    return rows;
}

std::optional<Memory> memory_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in) return std::nullopt;
    Memory m;
    // Reads a field name, takes its number when the name matters, then skips the rest of the line;
    // Private_Clean 100 and Private_Dirty 20 give private_kb 120.
    for (std::string name; in >> name;) {
        long kb = 0;
        if (name == "Rss:" && in >> kb) m.rss_kb = kb;
        else if ((name == "Private_Clean:" || name == "Private_Dirty:") && in >> kb) m.private_kb += kb;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return m;
}

}  // namespace lumar::testing
