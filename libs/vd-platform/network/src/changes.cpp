/*
 * Turns raw rtnetlink messages into notices, then decides which of them change the usable network.
 * Parsing keeps no state; ChangeFilter remembers the links it has seen and the usable addresses,
 * and reports a notice only when it differs from that memory. Notices must therefore be fed in the
 * order they arrived.
 */
#include "vd_platform/network/changes.hpp"

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace vd_platform::network {

namespace {

AddressNotice address_notice(const nlmsghdr* h) {
    AddressNotice n;
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    n.index = static_cast<int>(ifa->ifa_index);
    n.family = ifa->ifa_family;
    n.prefix = ifa->ifa_prefixlen;
    n.removed = h->nlmsg_type == RTM_DELADDR;
    // The header has room for only eight flag bits. When the message carries IFA_FLAGS, its 32-bit
    // value replaces these in the loop below.
    std::uint32_t flags = ifa->ifa_flags;
    std::vector<std::uint8_t> local;
    std::vector<std::uint8_t> address;
    int len = static_cast<int>(IFA_PAYLOAD(h));
    for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(a));
        const auto size = static_cast<std::size_t>(RTA_PAYLOAD(a));
        if (a->rta_type == IFA_LOCAL) local.assign(data, data + size);
        if (a->rta_type == IFA_ADDRESS) address.assign(data, data + size);
        if (a->rta_type == IFA_FLAGS && size >= sizeof(std::uint32_t)) std::memcpy(&flags, data, sizeof flags);
    }
    // On a point-to-point link IFA_ADDRESS is the peer's; IFA_LOCAL is ours.
    n.address = local.empty() ? std::move(address) : std::move(local);
    const bool scope_ok = ifa->ifa_scope == RT_SCOPE_UNIVERSE || ifa->ifa_scope == RT_SCOPE_SITE;
    n.usable = scope_ok && !(flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED));
    return n;
}

}  // namespace

std::vector<Notice> parse_notices(std::span<const std::uint8_t> bytes) {
    std::vector<Notice> out;
    // The buffer comes from recv into aligned storage; netlink messages are 4-byte aligned within it.
    auto len = static_cast<unsigned>(bytes.size());
    // NLMSG_OK checks that a whole message fits in what is left, and NLMSG_NEXT lowers len as it
    // advances, so a cut message at the end stops the loop.
    for (auto* h = reinterpret_cast<const nlmsghdr*>(bytes.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        switch (h->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK: {
                // A message too short for its fixed header is skipped, and the loop goes on with
                // the next one.
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) break;
                const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
                const bool up = (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & IFF_RUNNING);
                out.emplace_back(LinkNotice{ifi->ifi_index, up, h->nlmsg_type == RTM_DELLINK});
                break;
            }
            case RTM_NEWADDR:
            case RTM_DELADDR:
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) break;
                out.emplace_back(address_notice(h));
                break;
            default:
                break;
        }
    }
    return out;
}

bool ChangeFilter::take(const Notice& notice) {
    if (const auto* link = std::get_if<LinkNotice>(&notice)) {
        auto it = links_.find(link->index);
        // An unknown link counts as down. One first seen up is a change, one first seen down is
        // not, and removing a link is a change only if it was up.
        const bool was_up = it != links_.end() && it->second;
        if (link->removed) {
            if (it != links_.end()) links_.erase(it);
            return was_up;
        }
        links_[link->index] = link->up;
        return was_up != link->up;
    }
    const auto& a = std::get<AddressNotice>(notice);
    // The interface and prefix length are part of the key, so the same address on two links makes
    // two entries.
    AddressKey key{a.index, a.family, a.prefix, a.address};
    const bool known = usable_.contains(key);
    if (!a.removed && a.usable) {
        usable_.insert(std::move(key));
        // A refreshed lifetime brings the same key again and returns false. A new address still in
        // duplicate detection returns false below, and true here once it becomes usable.
        return !known;
    }
    // Removed, or no longer usable.
    usable_.erase(key);
    // True only if the address had been usable, so a removal that follows a deprecation is not
    // reported twice.
    return known;
}

}  // namespace vd_platform::network
