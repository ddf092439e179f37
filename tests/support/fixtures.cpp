/*
 * Helpers for tests: temporary directories, file modes, sizes and growth, polling with a deadline,
 * running a coroutine to completion under a time limit, capturing formatted log lines, and picking
 * or occupying loopback ports.
 */
#include "tests/support/fixtures.hpp"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "agent/base/log.hpp"

namespace lumar::testing {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place and creates the directory; failure throws, so a TempDir
// always names a directory it created.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lumar-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A failed stat is reported as a non-fatal expectation and yields 0 from the zeroed struct. Mode
// 0100644 gives 0644.
unsigned file_mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Polls every 10 ms. At the deadline done() is checked once more, so a condition that became true
// during the last sleep still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The completion handler records any exception. It is rethrown before the timeout check, so a
// coroutine that threw reports its own error rather than a timeout.
void run(std::function<boost::asio::awaitable<void>()> make, std::chrono::seconds limit) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    bool finished = false;
    boost::asio::co_spawn(io, make(), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
    });
    io.run_for(limit);
    if (failure) std::rethrow_exception(failure);
    if (!finished) throw std::runtime_error("coroutine did not finish in time");
}

// base_sink holds its mutex_ around sink_it_, and lines() takes the same mutex, so copying is safe
// against concurrent logging.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        // The formatter ends each message with a newline; it is dropped so each stored line is the
        // message alone.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// The sink stays registered exactly as long as this LogCapture lives.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

// Each line gets its newline back, so contains() can match across line ends.
std::string LogCapture::text() const {
    std::string all;
    for (const auto& line : lines()) all += line + "\n";
    return all;
}

bool LogCapture::contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing or unreadable file counts as size 0.
std::uintmax_t size_of(const fs::path& p) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    return ec ? 0 : size;
}

// The baseline is taken at the call, and the file must exceed it by more than by bytes. From 100
// bytes with by 10, it needs 111.
bool grows(const fs::path& p, std::uintmax_t by, std::chrono::milliseconds limit) {
    auto start = size_of(p);
    return wait_for([&] { return size_of(p) > start + by; }, limit);
}

// Binding to port 0 lets the kernel choose; getsockname reads the choice back. The socket is
// closed, so the port is returned unheld.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Binds and listens so the port stays occupied. On any failure the socket is closed and fd_ is not
// set.
PortHolder::PortHolder(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 1) == 0) {
        fd_ = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

PortHolder::~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
}

// LUMAR_BIN_DIR and LUMAR_SOURCE_DIR are macros supplied by the build.
fs::path built_program(const std::string& name) { return fs::path(LUMAR_BIN_DIR) / name; }

fs::path source_dir() { return LUMAR_SOURCE_DIR; }

}  // namespace lumar::testing
