/*
 * The constructor does all the work: it picks the ports, builds the argument list, writes the
 * certificate files if TLS is wanted, starts the server and waits until its ports accept TCP
 * connections. From then on the object only reports addresses and the server's output. The server
 * process and its folder are members, so both last as long as the object, and the users a test
 * connects should not outlive it.
 */
#pragma once
// A real TURN server for the tests: Debian's coturn on loopback, configured
// on its command line only (no configuration file), with long-term
// credentials, free ports and every file in its own temporary folder.

#include "vd_net/socket_address.hpp"

#include "vd_testsupport/net.hpp"
#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vd_turn::testing {

// turn_user and turn_password go both into the server's --user argument and into the test clients,
// so a change here keeps the two sides in step.
inline constexpr const char* turn_user = "alice";
inline constexpr const char* turn_password = "s3cret";
inline constexpr const char* turn_realm = "vorn.test";

// PEM texts, not paths: the constructor writes them to files because coturn is given file names.
struct CoturnTls {
    std::string cert_pem;
    std::string key_pem;
};

class Coturn {
public:
    // A server that does not come up is recorded as a test failure, not thrown: the object is
    // still built and the test runs on to its own assertions.
    explicit Coturn(std::vector<std::string> extra = {}, std::optional<CoturnTls> tls = std::nullopt)
        : dir_("vd-coturn") {
        // One number for UDP and TCP, since address() serves clients of both transports; the TLS
        // listener needs a stream port only.
        port_ = vd_testsupport::free_port_both();
        tls_port_ = vd_testsupport::free_port(SOCK_STREAM);
        std::vector<std::string> argv = {
            "turnserver", "-n",
            "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
            "--listening-port=" + std::to_string(port_), "--tls-listening-port=" + std::to_string(tls_port_),
            "--lt-cred-mech", std::string{"--user="} + turn_user + ":" + turn_password,
            std::string{"--realm="} + turn_realm,
            "--allow-loopback-peers", "--no-cli", "--no-rfc5780", "--no-dtls", "--relay-threads=1",
            "--userdb=" + (dir_.path() / "turndb").string(), "--pidfile=" + (dir_.path() / "turnserver.pid").string(),
            "--log-file=stdout", "--simple-log", "--verbose",
        };
        if (tls) {
            auto cert = dir_.path() / "relay.crt";
            auto key = dir_.path() / "relay.key";
            // Each stream is a temporary, closed at the end of its statement, so the files are
            // complete before the server starts and reads them.
            std::ofstream{cert} << tls->cert_pem;
            std::ofstream{key} << tls->key_pem;
            argv.push_back("--cert=" + cert.string());
            argv.push_back("--pkey=" + key.string());
        } else {
            argv.push_back("--no-tls");
        }
        for (auto& e : extra) argv.push_back(std::move(e));
        process_.emplace(vd_testsupport::Process::start(argv));
        // The TLS port is awaited only with a certificate; under --no-tls nothing listens there
        // and the wait would run its full 10 s.
        bool up = vd_testsupport::wait_for_tcp(port_, std::chrono::seconds{10}) &&
                  (!tls || vd_testsupport::wait_for_tcp(tls_port_, std::chrono::seconds{10}));
        if (!up) ADD_FAILURE() << "coturn did not start:\n" << process_->output();
    }

    vd_net::SocketAddress address() const { return {vd_net::IpAddress::v4(127, 0, 0, 1), port_}; }
    vd_net::SocketAddress tls_address() const { return {vd_net::IpAddress::v4(127, 0, 0, 1), tls_port_}; }
    std::string output() const { return process_->output(); }

private:
    // Declared before process_ and so destroyed after it: the folder object outlives the process
    // that uses its files.
    vd_testsupport::TempDir dir_;
    std::uint16_t port_ = 0;
    std::uint16_t tls_port_ = 0;
    // Optional because the process can start only in the constructor's body, once the ports and
    // files exist.
    std::optional<vd_testsupport::Process> process_;
};

}  // namespace vd_turn::testing
