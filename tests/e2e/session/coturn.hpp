/*
 * Constructing a Coturn picks free ports, starts turnserver with its files in a temporary
 * directory, and returns only when the listeners accept TCP connections. A test can therefore pass
 * url(), user and password on at once. A server that doesn't come up makes the constructor throw,
 * with the server's output in the message.
 */
#pragma once
// A real TURN server for a test: coturn on loopback, on a free port, with one
// long-term user, allowed to relay to loopback peers.

#include "vd_testsupport/net.hpp"
#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace vd_e2e {

class Coturn {
public:
    static constexpr const char* user = "viewer";
    static constexpr const char* password = "relay-secret";

    // PEM text, not file names; start() writes both into the temporary directory.
    struct Tls {
        std::string cert_pem;
        std::string key_pem;
    };

    // With `tls`, a TLS listener on a port of its own as well.
    explicit Coturn(std::optional<Tls> tls = std::nullopt)
        : port_(vd_testsupport::free_port_both()),
          tls_port_(tls ? vd_testsupport::free_port(SOCK_STREAM) : 0),
          process_(start(dir_, port_, tls_port_, tls)) {
        // Each listener gets up to ten seconds of its own. The TLS port is tried only if there is
        // one.
        if (!vd_testsupport::wait_for_tcp(port_, std::chrono::seconds{10}) ||
            (tls && !vd_testsupport::wait_for_tcp(tls_port_, std::chrono::seconds{10})))
            throw std::runtime_error("coturn did not start:\n" + process_.output());
    }

    std::uint16_t port() const { return port_; }
    // 0 when the server was made without TLS.
    std::uint16_t tls_port() const { return tls_port_; }
    std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_); }
    std::string output() const { return process_.output(); }

private:
    static vd_testsupport::Process start(const vd_testsupport::TempDir& dir, std::uint16_t port,
                                         std::uint16_t tls_port, const std::optional<Tls>& tls) {
        const auto d = dir.path().string();
        std::vector<std::string> tls_options{"--no-tls"};
        if (tls) {
            // Each stream closes at the end of its statement, so the files are complete before
            // turnserver starts.
            std::ofstream{d + "/relay.crt"} << tls->cert_pem;
            std::ofstream{d + "/relay.key"} << tls->key_pem;
            tls_options = {"--tls-listening-port=" + std::to_string(tls_port), "--cert=" + d + "/relay.crt",
                           "--pkey=" + d + "/relay.key"};
        }
        std::vector<std::string> argv{
            "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
            "--listening-port=" + std::to_string(port), "--lt-cred-mech",
            std::string{"--user="} + user + ":" + password, "--realm=vorn.test", "--allow-loopback-peers",
            "--no-dtls", "--no-cli", "--no-rfc5780", "--no-stun-backward-compatibility",
            "--userdb=" + d + "/turndb", "--pidfile=" + d + "/turnserver.pid", "--log-file=stdout", "--simple-log",
        };
        argv.insert(argv.end(), tls_options.begin(), tls_options.end());
        return vd_testsupport::Process::start(argv);
    }

    // Members are initialised in this order, and start() reads the first three. Moving process_ up
    // would hand it values not yet set.
    vd_testsupport::TempDir dir_{"vd-coturn"};
    std::uint16_t port_;
    std::uint16_t tls_port_;
    vd_testsupport::Process process_;
};

}  // namespace vd_e2e
