// Which netlink notices count as a change of the usable network, from the
// kernel's own message layout.

#include "vd_platform/network/changes.hpp"

#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <string>

namespace {

using namespace vd_platform::network;

// One netlink message as the kernel lays it out.
class Message {
public:
    Message(std::uint16_t type, const void* body, std::size_t size) {
        bytes_.resize(NLMSG_LENGTH(size));
        auto* h = reinterpret_cast<nlmsghdr*>(bytes_.data());
        h->nlmsg_type = type;
        std::memcpy(NLMSG_DATA(h), body, size);
        h->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
    }
    Message& attr(std::uint16_t type, const void* data, std::size_t size) {
        const std::size_t at = NLMSG_ALIGN(bytes_.size());
        bytes_.resize(at + RTA_SPACE(size));
        auto* a = reinterpret_cast<rtattr*>(bytes_.data() + at);
        a->rta_type = type;
        a->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(a), data, size);
        reinterpret_cast<nlmsghdr*>(bytes_.data())->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

Message link(bool removed, int index, unsigned flags) {
    ifinfomsg ifi{};
    ifi.ifi_index = index;
    ifi.ifi_flags = flags;
    return Message{static_cast<std::uint16_t>(removed ? RTM_DELLINK : RTM_NEWLINK), &ifi, sizeof ifi};
}

Message address(bool removed, int index, std::uint8_t last_octet, std::uint8_t scope, std::uint32_t flags) {
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    ifa.ifa_prefixlen = 24;
    ifa.ifa_index = static_cast<std::uint32_t>(index);
    ifa.ifa_scope = scope;
    ifa.ifa_flags = static_cast<std::uint8_t>(flags & 0xFF);
    const std::uint8_t ip[4] = {10, 9, 0, last_octet};
    Message m{static_cast<std::uint16_t>(removed ? RTM_DELADDR : RTM_NEWADDR), &ifa, sizeof ifa};
    m.attr(IFA_ADDRESS, ip, sizeof ip).attr(IFA_LOCAL, ip, sizeof ip).attr(IFA_FLAGS, &flags, sizeof flags);
    return m;
}

constexpr unsigned up = IFF_UP | IFF_RUNNING;

TEST(NetworkChanges, only_usable_addresses_coming_or_going_and_links_going_up_or_down_count) {
    struct Step {
        const char* what;
        Message message;
        bool counts;
    };
    const Step steps[] = {
        {"a link comes up", link(false, 2, up), true},
        {"the same link's statistics move", link(false, 2, up), false},
        {"up without a carrier yet is not up", link(false, 3, IFF_UP), false},
        {"the carrier comes", link(false, 3, up), true},
        {"an address still in duplicate detection", address(false, 2, 5, RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE), false},
        {"it passes detection", address(false, 2, 5, RT_SCOPE_UNIVERSE, IFA_F_PERMANENT), true},
        {"its lifetime is refreshed", address(false, 2, 5, RT_SCOPE_UNIVERSE, IFA_F_PERMANENT), false},
        {"a host-scope address", address(false, 1, 1, RT_SCOPE_HOST, 0), false},
        {"a link-scope address", address(false, 2, 6, RT_SCOPE_LINK, 0), false},
        {"an address that is deprecated can't be used any more",
         address(false, 2, 5, RT_SCOPE_UNIVERSE, IFA_F_DEPRECATED), true},
        {"a removed address that was not usable", address(true, 2, 5, RT_SCOPE_UNIVERSE, 0), false},
        {"a second usable address", address(false, 3, 7, RT_SCOPE_UNIVERSE, 0), true},
        {"and its removal", address(true, 3, 7, RT_SCOPE_UNIVERSE, 0), true},
        {"a link loses its carrier", link(false, 3, IFF_UP), true},
        {"a link that was down goes away", link(true, 3, IFF_UP), false},
        {"a link that was up goes away", link(true, 2, up), true},
    };
    ChangeFilter filter;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        auto notices = parse_notices(s.message.bytes());
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(filter.take(notices[0]), s.counts);
    }
}

TEST(NetworkChanges, a_buffer_holds_several_notices_and_others_are_skipped) {
    std::vector<std::uint8_t> buffer;
    for (const auto& m : {link(false, 2, up), address(false, 2, 5, RT_SCOPE_UNIVERSE, 0)}) {
        buffer.insert(buffer.end(), m.bytes().begin(), m.bytes().end());
    }
    rtmsg route{};
    Message other{RTM_NEWROUTE, &route, sizeof route};
    buffer.insert(buffer.end(), other.bytes().begin(), other.bytes().end());
    buffer.push_back(0);  // a truncated tail is not read
    auto notices = parse_notices(buffer);
    ASSERT_EQ(notices.size(), 2u);
    const auto& a = std::get<AddressNotice>(notices[1]);
    EXPECT_EQ(a.address, (std::vector<std::uint8_t>{10, 9, 0, 5}));
    EXPECT_TRUE(a.usable);
    EXPECT_EQ(std::get<LinkNotice>(notices[0]).index, 2);
}

}  // namespace
