/*
 * Supplies the page tests with a locked log of agent calls, a context whose every function records
 * its call and answers plainly, a splitter for the page's URL, and a raw-socket client for
 * requests cpp-httplib cannot form. PageFixture starts a SettingsPage on a free port and keeps the
 * port and secret from its URL. It builds a fresh client for each get or post, and adds the secret
 * header to posts. Raw answers are parsed into a status, lower-cased headers and the remaining
 * text as body.
 */
#include "tests/local/page_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace lumar::local::testing {

void CallLog::add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so a test can compare it while calls may still be added.
std::vector<std::string> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

PageContext recording_context(std::shared_ptr<CallLog> log, nlohmann::json status) {
    PageContext context;
    // The same status JSON is returned on every read, and reads are not logged.
    context.status = [status] { return status; };
    context.pair_code = [log](const std::string& code) {
        log->add("pair_code:" + code);
        return std::string("Компьютер привязан.");
    };
    context.do_update = [log] {
        log->add("do_update");
        return std::string("Обновлений нет.");
    };
    context.keys_put = [log](const std::string& kind, const std::map<std::string, std::string>& fields) {
        std::string call = "keys_put:" + kind;
        // The map iterates in key order, so fields {"token":"t","group":"g"} for "vk" log as
        // "keys_put:vk group=g token=t".
        for (const auto& [name, value] : fields) call += " " + name + "=" + value;
        log->add(call);
        return PageAnswer{"Принято."};
    };
    context.connect = [log](const std::string& name) {
        log->add("connect:" + name);
        return PageAnswer{"Готово."};
    };
    context.hold = [log](const std::string& name, bool stop) {
        log->add("hold:" + name + (stop ? ":stop" : ":go"));
        return std::string("Готово.");
    };
    context.lock_recover = [log](const std::string& code) {
        log->add("lock_recover:" + code);
        return std::string("Замок снят.");
    };
    context.lock_reset = [log] {
        log->add("lock_reset");
        return std::string("Замок сброшен.");
    };
    return context;
}

bool RawAnswer::has_header_starting(const std::string& prefix) const {
    for (const auto& [name, value] : headers) {
        // A starts-with test; names are stored lower-cased, so the prefix has to be lower case to
        // match.
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

Address parse_address(const std::string& url) {
    const std::string head = "http://127.0.0.1:";
    auto path = url.find("/?k=");
    if (url.rfind(head, 0) != 0 || path == std::string::npos) throw std::runtime_error("not a page address");
    return {std::stoi(url.substr(head.size(), path - head.size())), url.substr(path + 4)};
}

namespace {

std::string lower(std::string s) {
    // Goes through unsigned char, since std::tolower on a negative char is undefined.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

RawAnswer parse_answer(const std::string& text) {
    RawAnswer answer;
    auto end = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) throw std::runtime_error("no answer: " + text);
    answer.status = std::stoi(text.substr(9, 3));
    std::size_t at = text.find("\r\n") + 2;
    while (at < end) {
        auto eol = text.find("\r\n", at);
        std::string line = text.substr(at, eol - at);
        auto colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // The multimap keeps a repeated header twice; the body below is everything after the blank
        // line, not cut to Content-Length.
        answer.headers.emplace(lower(line.substr(0, colon)), value);
        at = eol + 2;
    }
    answer.body = text.substr(end + 4);
    return answer;
}

}  // namespace

RawAnswer raw_request(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reads until the server closes (recv gives 0 or an error) or five seconds pass.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0) {
            // The server keeps a connection whose request it could not read open for more;
            // an answer that is complete by its Content-Length is enough.
            auto end = text.find("\r\n\r\n");
            // An empty 404 with "Content-Length: 0" among its headers ends the read after one
            // quiet 200 ms poll; the match is on that exact spelling.
            if (end != std::string::npos && text.find("Content-Length: 0") < end) break;
            continue;
        }
        auto got = ::recv(fd, buf, sizeof buf, 0);
        if (got <= 0) break;
        text.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parse_answer(text);
}

PageFixture::PageFixture(PageContext context, SettingsPageOptions options) {
    // Port 0 whatever the options say, so each fixture binds a free port instead of a fixed one.
    options.port = 0;
    page_ = std::make_unique<SettingsPage>(std::move(options));
    address_ = parse_address(page_->start(std::move(context)));
}

httplib::Result PageFixture::get(const std::string& target, const httplib::Headers& headers) {
    httplib::Client client("127.0.0.1", address_.port);
    return client.Get(target.c_str(), headers);
}

httplib::Result PageFixture::post(const std::string& path, const std::string& body, httplib::Headers headers) {
    httplib::Client client("127.0.0.1", address_.port);
    // Every post carries the right secret, so a test that needs it missing or wrong has to use
    // raw_request or its own client.
    headers.emplace("X-Lumar-Key", address_.secret);
    return client.Post(path.c_str(), headers, body, "application/json");
}

}  // namespace lumar::local::testing
