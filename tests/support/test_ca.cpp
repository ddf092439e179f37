/*
 * Builds two unrelated EC certificate authorities in a temporary folder by running the openssl
 * command, signs a server certificate from each for the same names, and copies the trusted
 * authority's certificate to ca.pem for clients. run_program starts commands without a shell,
 * silences their output and reports their exit status.
 */
#include "tests/support/test_ca.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace lumar::testing {

namespace {

void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Any non-zero or failed run throws, naming the openssl subcommand such as "req".
    if (run_program(argv) != 0) throw std::runtime_error("openssl failed: " + args.front());
}

void make_authority(const std::filesystem::path& dir, const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (dir / (name + "-ca.key")).string(), "-out", (dir / (name + "-ca.pem")).string(), "-days", "3",
             "-subj", "/CN=" + name + " test authority", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

void make_server(const std::filesystem::path& dir, const std::string& authority, const std::string& out,
                 const std::vector<std::string>& hosts) {
    std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1";
    for (const auto& host : hosts) san += ",DNS:" + host;
    auto ext = dir / (out + ".ext");
    std::ofstream(ext) << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (dir / (out + ".key")).string(), "-out", (dir / (out + ".csr")).string(), "-subj", "/CN=localhost",
});
    openssl({"x509", "-req", "-in", (dir / (out + ".csr")).string(), "-CA",
             (dir / (authority + "-ca.pem")).string(), "-CAkey", (dir / (authority + "-ca.key")).string(),
             "-CAcreateserial", "-out", (dir / (out + ".pem")).string(), "-days", "3", "-extfile", ext.string()});
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks the program up on PATH; stdout and stderr were redirected to /dev/null
    // above.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // -1 covers a failed spawn, a failed wait and a program ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// dir_ is taken from tmp_, which is declared first and so built first. Authorities must exist
// before the server certificates they sign.
TestCa::TestCa(const std::vector<std::string>& hosts) : dir_(tmp_.path()) {
    make_authority(dir_, "trusted");
    make_authority(dir_, "rogue");
    make_server(dir_, "trusted", "server", hosts);
    make_server(dir_, "rogue", "rogue", hosts);
    std::filesystem::copy_file(dir_ / "trusted-ca.pem", ca_file());
}

const TestCa& TestCa::shared() {
    // Built on the first call; C++ makes that initialization happen once even when threads race to
    // it.
    static const TestCa ca;
    return ca;
}

}  // namespace lumar::testing
