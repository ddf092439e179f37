// Shared test helpers: a temporary folder that is removed afterwards, bounded waiting,
// running a coroutine to completion, and a log sink that records every finished line.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumar::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The permission bits of a file or folder (0600, 0700, ...); a failed look is a test failure.
unsigned file_mode(const std::filesystem::path& path);

// Polls `done` every 10 ms until it is true or `limit` passed; returns its last value.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs the coroutine on a fresh io_context until it finishes; rethrows its failure.
template <class T>
T run(std::function<boost::asio::awaitable<T>()> make, std::chrono::seconds limit = std::chrono::seconds(30)) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    std::optional<T> value;
    boost::asio::co_spawn(io, make(), [&](std::exception_ptr e, T v) {
        failure = e;
        if (!e) value = std::move(v);
    });
    io.run_for(limit);
    if (failure) std::rethrow_exception(failure);
    if (!value) throw std::runtime_error("coroutine did not finish in time");
    return std::move(*value);
}
void run(std::function<boost::asio::awaitable<void>()> make, std::chrono::seconds limit = std::chrono::seconds(30));

// Records every redacted line written to any logger while it is installed.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    std::string text() const;
    bool contains(const std::string& fragment) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

// The file's whole content; empty while it does not exist.
std::string read_text(const std::filesystem::path& p);
// The file's size; 0 while it does not exist.
std::uintmax_t size_of(const std::filesystem::path& p);
// Whether the file grows by more than `by` bytes within the limit: a stream still recorded.
bool grows(const std::filesystem::path& p, std::uintmax_t by, std::chrono::milliseconds limit);

// A port on 127.0.0.1 that nothing listens on (bound for a moment, then closed).
std::uint16_t free_port();

// Another program's listener on 127.0.0.1:port, held until it goes out of scope. It sets
// SO_REUSEADDR because earlier cases may have left closed connections waiting on the port.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool holding() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Path of a program built by this project (build/bin/NAME), fixed at build time.
std::filesystem::path built_program(const std::string& name);
// The project's source folder.
std::filesystem::path source_dir();

}  // namespace lumar::testing
