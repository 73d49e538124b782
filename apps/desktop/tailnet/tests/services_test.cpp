// The launcher's commands reach the tailnet's bodies.

#include "vd_launcher/computers/services.hpp"

#include "tailnet_fixture.hpp"

#include <gtest/gtest.h>

namespace VornDesktop::computers {
namespace {

TEST(TailnetServices, FillTheCommandsBodies) {
    testing::Tailnet net;
    net.hosts.start();
    // The hosts are already started, so the options carry their port.
    auto options = std::make_shared<Options>(net.options(testing::status_json({"desk", "100.64.0.1"}, {})));
    Services services;
    provide(services, options);

    // False asks the cloud, and no account is set: an empty list without an error.
    EXPECT_EQ(services.list_computers(false), R"({"computers":[],"error":null})");
    // Only the beginning is compared, because the row's address holds a port that changes.
    EXPECT_TRUE(services.list_computers(true).starts_with(R"({"computers":[{"name":"desk","ip":"100.64.0.1",)"));
    EXPECT_EQ(services.wake("100.64.0.9"), std::unexpected("This Mac never told us how to wake it."));
    // Spaces are trimmed, the brackets stay and port 7400 is added.
    EXPECT_EQ(services.connect_target(" [fd7a:115c:a1e0::1] "), "[fd7a:115c:a1e0::1]:7400");
    EXPECT_EQ(services.connect_target("vdcloud:dev-1"),
              std::unexpected("vdcloud:dev-1 isn't on your tailnet. Vorn Desktop only connects over Tailscale "
                              "(100.x addresses or *.ts.net names)."));
    // The address says 7400 and the field says 7401; neither wins.
    EXPECT_EQ(services.normalize_address("100.64.0.7:7400", 7401),
              std::unexpected("The port in the address differs from the Port field. Use just one port."));
}

}  // namespace
}  // namespace VornDesktop::computers
