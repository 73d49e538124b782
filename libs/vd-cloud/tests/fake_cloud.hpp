#pragma once
// The fake cloud service (tests/cloud/fake_cloud.py) for one test: HTTPS on
// a free loopback port with a certificate of the test's CA, answering from a
// script, and the requests it saw.

#include "vd_net_test/test_ca.hpp"
#include "vd_testsupport/process.hpp"
#include "vd_testsupport/temp_dir.hpp"

#include "vd_base/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd_cloud::test {

struct SeenRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name (any case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// The test CA, made once per test process.
const vd_net::testing::TestCa& test_ca();

class FakeCloud {
public:
    // `script` is the JSON list of answers the fake gives; `port` 0 takes a
    // free one; `broker` the plan of its broker WebSocket (fake_agent.py).
    explicit FakeCloud(const std::string& script, std::uint16_t port = 0,
                       const std::optional<std::string>& broker = std::nullopt);
    std::uint16_t port() const { return port_; }
    std::string origin() const;
    // Every request seen so far, in order.
    std::vector<SeenRequest> requests() const;
    std::string output() const { return process_->output(); }
    // Waits until the output holds `text`.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
        return process_->wait_for_output(text, timeout);
    }

private:
    vd_testsupport::TempDir dir_{"vd-fake-cloud"};
    std::uint16_t port_ = 0;
    std::optional<vd_testsupport::Process> process_;
};

// One answer of the script as JSON.
std::string answer(std::string_view method, std::string_view path, int status, std::string_view body);

}  // namespace vd_cloud::test
