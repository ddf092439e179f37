/*
 * Runs nginx with its RTMP module as a child process, configured from a file written into the
 * test's folder. The constructor writes the config, starts nginx and polls its port for up to five
 * seconds; listening() asks again later, and error_log() reads nginx's own log file. port_open
 * probes a loopback port with a short HTTP request.
 */
#include "tests/e2e/rtmp_platform.hpp"

#include <httplib.h>

#include <fstream>
#include <sstream>

#include "tests/support/fixtures.hpp"

namespace lumar::testing {

namespace fs = std::filesystem;

RtmpPlatform::RtmpPlatform(const fs::path& dir, uint16_t port) : dir_(dir), port_(port) {
    fs::create_directories(dir_ / "rec");
    // "daemon off" and "master_process off" keep nginx in the one child process; "record_unique
    // off" names each recording by its key alone, which recording(key) relies on.
    std::ofstream(dir_ / "nginx.conf")
        << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\ndaemon off;\nmaster_process off;\npid "
        << (dir_ / "nginx.pid").string() << ";\nerror_log " << (dir_ / "error.log").string() << " warn;\n"
        << "events { worker_connections 64; }\nrtmp { server { listen 127.0.0.1:" << port
        << "; application app { live on; record all; record_unique off; record_path " << (dir_ / "rec").string()
        << "; } application closed { live on; deny publish all; } } }\n";
    nginx_ = std::make_unique<Child>(std::vector<std::string>{"nginx", "-p", dir_.string(), "-e",
                                                              (dir_ / "error.log").string(), "-c",
                                                              (dir_ / "nginx.conf").string()},
                                     dir_ / "nginx.out");
    // The wait's result is dropped: an nginx that never binds shows up as false from listening().
    wait_for([this] { return port_open(port_); }, std::chrono::seconds(5));
}

bool RtmpPlatform::listening() const { return port_open(port_); }

std::string RtmpPlatform::url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/app"; }

std::string RtmpPlatform::error_log() const {
    std::ifstream in(dir_ / "error.log");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool port_open(uint16_t port) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(0, 200000);
    c.set_read_timeout(0, 200000);
    auto r = c.Get("/");
    // Any outcome but a connection error counts as open, so an RTMP port that answers HTTP with
    // garbage or runs past the 0.2-second read timeout still proves that something accepted the
    // connection.
    return r || r.error() != httplib::Error::Connection;
}

}  // namespace lumar::testing
