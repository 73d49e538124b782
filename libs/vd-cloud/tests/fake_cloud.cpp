/*
 * Starts the Python fake as a child process and talks to it through its command line and its
 * output. The constructor returns only once the fake reports that it is listening, so a client can
 * connect straight away. requests() reads the log lines of that output afresh on each call, so it
 * shows what has been printed up to then.
 */
#include "fake_cloud.hpp"

#include "vd_testsupport/net.hpp"

#include "vd_base/base64.hpp"

#include <chrono>
#include <sstream>
#include <stdexcept>

#include <strings.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace vd_cloud::test {

std::optional<std::string> SeenRequest::header(std::string_view name) const {
    // The lengths are compared first, so "Auth" doesn't match "Authorization" and strncasecmp
    // never reads past either text.
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return std::nullopt;
}

const vd_net::testing::TestCa& test_ca() {
    static const vd_net::testing::TestCa ca{"Vorn Test Cloud CA"};
    return ca;
}

FakeCloud::FakeCloud(const std::string& script, std::uint16_t port, const std::optional<std::string>& broker) {
    port_ = port != 0 ? port : vd_testsupport::free_port(SOCK_STREAM);
    // The certificate covers the address that origin() uses as well as the name localhost.
    auto [crt, key] = test_ca().issue({"localhost"}, {"127.0.0.1"}).write(dir_.path(), "server");
    std::vector<std::string> argv{"/usr/bin/python3", "-u", vd_testsupport::source_path("tests/cloud/fake_cloud.py").string(),
                                  "--port", std::to_string(port_), "--cert", crt.string(), "--key", key.string(),
                                  "--script", script};
    if (broker) {
        argv.emplace_back("--broker");
        argv.push_back(*broker);
    }
    process_.emplace(vd_testsupport::Process::start(std::move(argv)));
    if (!process_->wait_for_output("LISTENING", 20s))
        throw std::runtime_error("fake_cloud.py did not start: " + process_->output());
}

std::string FakeCloud::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<SeenRequest> FakeCloud::requests() const {
    std::vector<SeenRequest> out;
    std::istringstream lines{process_->output()};
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("REQUEST ")) continue;
        // The 8 is the length of "REQUEST ". A line that doesn't parse is skipped.
        auto v = vd_base::json::parse(std::string_view{line}.substr(8));
        if (!v) continue;
        SeenRequest r;
        // A line that parses must have all four fields with these types, as they are dereferenced
        // unchecked.
        r.method = *v->find("method")->as_string();
        r.path = *v->find("path")->as_string();
        for (const auto& h : *v->find("headers")->as_array())
            r.headers.emplace_back(*(*h.as_array())[0].as_string(), *(*h.as_array())[1].as_string());
        auto body = vd_base::base64::decode(*v->find("body_b64")->as_string());
        if (body) r.body.assign(body->begin(), body->end());
        out.push_back(std::move(r));
    }
    return out;
}

// The body is written as a JSON string, so a body that is itself JSON arrives escaped and is
// served as plain text.
std::string answer(std::string_view method, std::string_view path, int status, std::string_view body) {
    vd_base::json::Writer w;
    w.begin_object();
    w.key("method");
    w.string(method);
    w.key("path");
    w.string(path);
    w.key("status");
    w.integer(status);
    w.key("body");
    w.string(body);
    w.end_object();
    return w.take();
}

}  // namespace vd_cloud::test
