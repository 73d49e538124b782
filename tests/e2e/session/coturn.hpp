#pragma once
// A real TURN server for a test: coturn on loopback, on a free port, with one
// long-term user, allowed to relay to loopback peers.

#include "vd_testsupport/net.hpp"
#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <sys/socket.h>

#include <stdexcept>
#include <string>

namespace vd_e2e {

class Coturn {
public:
    static constexpr const char* user = "viewer";
    static constexpr const char* password = "relay-secret";

    Coturn() : port_(vd_testsupport::free_port_both()), process_(start(dir_, port_)) {
        if (!vd_testsupport::wait_for_tcp(port_, std::chrono::seconds{10}))
            throw std::runtime_error("coturn did not start:\n" + process_.output());
    }

    std::uint16_t port() const { return port_; }
    std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_); }
    std::string output() const { return process_.output(); }

private:
    static vd_testsupport::Process start(const vd_testsupport::TempDir& dir, std::uint16_t port) {
        const auto d = dir.path().string();
        return vd_testsupport::Process::start({
            "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
            "--listening-port=" + std::to_string(port), "--lt-cred-mech",
            std::string{"--user="} + user + ":" + password, "--realm=vorn.test", "--allow-loopback-peers",
            "--no-tls", "--no-dtls", "--no-cli", "--no-rfc5780", "--no-stun-backward-compatibility",
            "--userdb=" + d + "/turndb", "--pidfile=" + d + "/turnserver.pid", "--log-file=stdout", "--simple-log",
        });
    }

    vd_testsupport::TempDir dir_{"vd-coturn"};
    std::uint16_t port_;
    vd_testsupport::Process process_;
};

}  // namespace vd_e2e
