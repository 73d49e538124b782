// The SDP reader and the answer writer on arbitrary text.

#include "../../src/answer.hpp"
#include "../session_config.hpp"
#include "vd_rtc/candidate.hpp"
#include "vd_rtc/offer.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Runs the text through the candidate parser first, then through the offer reader; text that reads
// as an offer is negotiated with a fixed configuration and local description, and the answer is
// written out and read back. A refused offer or a failed negotiation ends the run quietly, while
// an unreadable answer traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vd_rtc::Candidate::parse(text);
    auto offer = vd_rtc::read_offer(text);
    if (!offer) return 0;
    static const auto config = vd_rtc::testing::session_config();
    vd_rtc::LocalDescription local;
    local.ice_ufrag = "fuzzufrag";
    local.ice_pwd = "fuzzpasswordfuzzpassword";
    local.fingerprint = "sha-256 00:11";
    local.candidates.push_back(vd_rtc::Candidate::host(*vd_net::SocketAddress::parse("127.0.0.1:5000")));
    auto answer = vd_rtc::negotiate(*offer, config, local);
    // Whatever we answer must read back as SDP.
    if (answer && !vd_rtc::read_offer(vd_rtc::write_answer(answer->answer))) __builtin_trap();
    return 0;
}
