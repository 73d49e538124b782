#pragma once
// A certificate authority made on the spot for tests of TLS peers (a wss
// server, a TURN server over TLS): its root and the leaf certificates it
// issues, as PEM text and, for programs that want files, written to a folder.

#include <filesystem>
#include <string>
#include <vector>

namespace vd_net::testing {

struct Issued {
    std::string cert_pem;
    std::string key_pem;
    // Writes "<stem>.crt" and "<stem>.key" into `dir`; gives the two paths.
    std::pair<std::filesystem::path, std::filesystem::path> write(const std::filesystem::path& dir,
                                                                  const std::string& stem) const;
};

class TestCa {
public:
    explicit TestCa(const std::string& common_name = "Vorn Test CA");
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    ~TestCa();

    const std::string& cert_pem() const { return cert_pem_; }
    // A server certificate for these DNS names and IP addresses, valid for a day.
    Issued issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips = {}) const;

private:
    struct Impl;
    Impl* impl_;
    std::string cert_pem_;
};

}  // namespace vd_net::testing
