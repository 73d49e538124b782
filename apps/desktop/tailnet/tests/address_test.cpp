// Typed and given addresses: the tailnet, the port, the normal form.

#include "vd_launcher/computers/address.hpp"
#include "vd_launcher/computers/computer.hpp"

#include <gtest/gtest.h>

namespace VornDesktop::computers {
namespace {

// The tail of the refusal. The tests put the trimmed address in front of it and compare the whole
// text, so a change of wording must be made here too.
const std::string off = " isn't on your tailnet. Vorn Desktop only connects over Tailscale (100.x addresses or *.ts.net names).";
const std::string magic = "Enter a Tailscale IP or full MagicDNS name, such as my-computer.tail1234.ts.net.";
const std::string clash = "The port in the address differs from the Port field. Use just one port.";
const std::string bad_port = "Enter a port from 1 to 65535.";

TEST(NormalizeAddress, FormsOfTheAddressAndThePortField) {
    // An empty port stands for a Port field left blank, which differs from a field holding 0. The
    // wanted value is either the normal form or the exact error.
    struct Case {
        std::string text;
        std::optional<std::uint16_t> port;
        std::expected<std::string, std::string> want;
    };
    const Case cases[] = {
        {" 100.64.1.2  ", std::nullopt, "100.64.1.2:7400"},
        {" 100.64.1.2  ", 5900, "100.64.1.2:5900"},
        {"100.64.1.2:7400", 5900, std::unexpected(clash)},
        {"100.64.1.2:7400", 7400, "100.64.1.2:7400"},
        {"100.64.1.2:0", std::nullopt, std::unexpected(bad_port)},
        {"100.64.1.2", 0, std::unexpected(bad_port)},
        {"100.64.1.2:99999", std::nullopt, std::unexpected("100.64.1.2:99999" + off)},
        {"100.64.1.2:+7400", std::nullopt, "100.64.1.2:7400"},
        {"100.64.1.2:07400", std::nullopt, "100.64.1.2:7400"},
        {"fd7a:115c:a1e0::1", std::nullopt, "[fd7a:115c:a1e0::1]:7400"},
        {"[fd7a:115c:a1e0::1]", std::nullopt, "[fd7a:115c:a1e0::1]:7400"},
        {"[FD7A:115C:A1E0:0:0:0:0:1]:7400", std::nullopt, "[fd7a:115c:a1e0::1]:7400"},
        {"::ffff:100.64.1.2", std::nullopt, "[::ffff:100.64.1.2]:7400"},
        {"192.168.1.10", std::nullopt, std::unexpected("192.168.1.10" + off)},
        {"100.128.0.1", std::nullopt, std::unexpected("100.128.0.1" + off)},
        {"127.0.0.1", std::nullopt, "127.0.0.1:7400"},
        {"[::1]", std::nullopt, "[::1]:7400"},
        {"LocalHost", std::nullopt, "LocalHost:7400"},
        {"Desk.tail1234.TS.net:+5900", std::nullopt, "Desk.tail1234.TS.net:5900"},
        {"my_desk.tail1234.ts.net", std::nullopt, std::unexpected(magic)},
        {"-desk.tail1234.ts.net", std::nullopt, std::unexpected(magic)},
        {"desk..ts.net", std::nullopt, std::unexpected(magic)},
        {std::string(64, 'a') + ".ts.net", std::nullopt, std::unexpected(magic)},
        {"my_desk.example.com", std::nullopt, std::unexpected("my_desk.example.com" + off)},
        {"", std::nullopt, std::unexpected("Type an address, e.g. 100.101.102.103")},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_address(c.text, c.port), c.want) << c.text;
}

TEST(NormalizeAddress, TheMagicDnsDomainIsASetting) {
    // The setting takes the place of ts.net in the check and in both error texts, so a ts.net name
    // is refused here.
    const vd_tailscale::MagicDns dns{"corp.example"};
    EXPECT_EQ(normalize_address("desk.corp.example", std::nullopt, dns), "desk.corp.example:7400");
    EXPECT_EQ(normalize_address("desk.ts.net", std::nullopt, dns),
              std::unexpected("desk.ts.net isn't on your tailnet. Vorn Desktop only connects over Tailscale "
                              "(100.x addresses or *.corp.example names)."));
    EXPECT_EQ(normalize_address("a_b.corp.example", std::nullopt, dns),
              std::unexpected("Enter a Tailscale IP or full MagicDNS name, such as my-computer.tail1234.corp.example."));
}

// Only the signed-in flag matters to these tests; the other answers are fixed to satisfy the
// interface.
class FakeCloud final : public CloudAccount {
public:
    explicit FakeCloud(bool signed_in) : signed_in_(signed_in) {}
    bool available() override { return signed_in_; }
    std::expected<std::vector<Computer>, std::string> computers() override { return std::vector<Computer>{}; }
    std::expected<std::string, std::string> wake(std::string_view) override { return "woken"; }

private:
    bool signed_in_;
};

TEST(ConnectTarget, CloudAddressesPassOnlyWhileTheCloudIsThere) {
    // No account at all and an account that isn't available are two separate states, and both must
    // refuse a cloud address in the same way.
    Options absent;
    Options signed_out;
    signed_out.cloud = std::make_shared<FakeCloud>(false);
    Options signed_in;
    signed_in.cloud = std::make_shared<FakeCloud>(true);

    EXPECT_EQ(connect_target("  vdcloud:dev-1 ", signed_in), "vdcloud:dev-1");
    // The blank in front is gone from the error, so trimming comes before the refusal.
    for (const auto* o : {&absent, &signed_out})
        EXPECT_EQ(connect_target(" vdcloud:dev-1", *o), std::unexpected("vdcloud:dev-1" + off));
    // Being signed in changes nothing for tailnet addresses, which still get their brackets and
    // default port.
    EXPECT_EQ(connect_target(" fd7a:115c:a1e0::1 ", signed_in), "[fd7a:115c:a1e0::1]:7400");
    EXPECT_EQ(connect_target("100.64.1.2:5900", absent), "100.64.1.2:5900");
}

}  // namespace
}  // namespace VornDesktop::computers
