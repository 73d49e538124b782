/*
 * Formats a negotiated answer as SDP text with CRLF line ends. write_answer emits the session
 * lines, picks one default address from the candidates, then appends a block per section in the
 * order given, since an SDP answer matches its offer by position. Taken sections repeat the same
 * ICE, DTLS and candidate lines because they share one transport. Their mid is dereferenced
 * without a check, so it must be set before the description gets here.
 */
#include "answer.hpp"

#include <fmt/format.h>

namespace vd_rtc {
namespace {

void write_transport(std::string& out, const AnswerDescription& a) {
    out += fmt::format("a=ice-ufrag:{}\r\na=ice-pwd:{}\r\n", a.ice_ufrag, a.ice_pwd);
    // "active" means we open the DTLS handshake, "passive" that we wait for the host, so this has
    // to agree with the role the DTLS transport is given.
    out += fmt::format("a=fingerprint:{}\r\na=setup:{}\r\n", a.fingerprint, a.dtls_client ? "active" : "passive");
}

void write_candidates(std::string& out, const AnswerDescription& a) {
    for (const auto& c : a.candidates) out += fmt::format("a={}\r\n", c.to_string());
    // Tells the host that nothing more will trickle in, so its checks can conclude on this list.
    out += "a=end-of-candidates\r\n";
}

// The default candidate of the m-line and c-line (RFC 8839 4.2.1.3), or the discard port.
std::string connection_line(const AnswerDescription& a, std::uint16_t& port) {
    for (const auto& c : a.candidates) {
        // A host name gives no socket address and a TCP candidate cannot stand on a UDP m-line, so
        // both are passed over. The first one left wins, which makes the order of the candidates
        // matter.
        if (auto address = c.socket_address(); address && c.is_udp()) {
            port = address->port();
            return fmt::format("c=IN {} {}\r\n", address->ip().is_v4() ? "IP4" : "IP6", address->ip().to_string());
        }
    }
    port = 9;
    return "c=IN IP4 0.0.0.0\r\n";
}

void write_rejected(std::string& out, const AnswerSection& s) {
    // The zero port is what marks the rejection. The offered formats are still listed because an
    // m-line needs at least one.
    out += fmt::format("m={} 0 {}", s.media, s.protocol);
    for (const auto& f : s.formats) out += " " + f;
    out += "\r\nc=IN IP4 0.0.0.0\r\n";
    if (s.mid) out += fmt::format("a=mid:{}\r\n", *s.mid);
}

void write_data(std::string& out, const AnswerDescription& a, const AnswerSection& s, std::uint16_t port,
                const std::string& connection) {
    // The old form has the SCTP port as the m-line's format and explains it in a=sctpmap; the new
    // one moves it to a=sctp-port. With port 9 and SCTP port 5000 the old line reads
    // "m=application 9 DTLS/SCTP 5000".
    if (s.legacy_sctp) out += fmt::format("m=application {} DTLS/SCTP {}\r\n", port, s.sctp_port);
    else out += fmt::format("m=application {} {} webrtc-datachannel\r\n", port, s.protocol);
    out += connection;
    write_transport(out, a);
    out += fmt::format("a=mid:{}\r\n", *s.mid);
    if (s.legacy_sctp) out += fmt::format("a=sctpmap:{} webrtc-datachannel 1024\r\n", s.sctp_port);
    else out += fmt::format("a=sctp-port:{}\r\n", s.sctp_port);
    out += fmt::format("a=max-message-size:{}\r\n", local_max_message_size);
    write_candidates(out, a);
}

void write_video(std::string& out, const AnswerDescription& a, const AnswerSection& s, std::uint16_t port,
                 const std::string& connection) {
    out += fmt::format("m=video {} {}", port, s.protocol);
    for (const auto& c : s.codecs) {
        // Each retransmission type follows its codec: 102 with rtx 103, then 104 without, gives
        // "102 103 104".
        out += fmt::format(" {}", c.payload_type);
        if (c.rtx_payload_type) out += fmt::format(" {}", *c.rtx_payload_type);
    }
    out += "\r\n" + connection;
    write_transport(out, a);
    out += fmt::format("a=mid:{}\r\n", *s.mid);
    for (auto id : s.mid_extensions) out += fmt::format("a=extmap:{} {}\r\n", id, mid_extension_uri);
    out += s.receiving ? "a=recvonly\r\n" : "a=inactive\r\n";
    out += "a=rtcp-mux\r\n";
    if (s.rtcp_rsize) out += "a=rtcp-rsize\r\n";
    for (std::size_t k = 0; k < s.codecs.size(); ++k) {
        const auto& c = s.codecs[k];
        out += fmt::format("a=rtpmap:{} H264/90000\r\n", c.payload_type);
        if (s.nack) out += fmt::format("a=rtcp-fb:{} nack\r\n", c.payload_type);
        if (s.pli) out += fmt::format("a=rtcp-fb:{} nack pli\r\n", c.payload_type);
        std::string fmtp;
        // A list shorter than the codecs counts as false for the rest.
        if (k < s.level_asymmetry.size() && s.level_asymmetry[k]) fmtp += "level-asymmetry-allowed=1;";
        // Six digits keep leading zeros, so 0x0a001f is written as 0a001f.
        fmtp += fmt::format("packetization-mode={};profile-level-id={:06x}", c.packetization_mode_1 ? 1 : 0,
                            c.profile_level_id);
        out += fmt::format("a=fmtp:{} {}\r\n", c.payload_type, fmtp);
        if (c.rtx_payload_type) {
            out += fmt::format("a=rtpmap:{} rtx/90000\r\n", *c.rtx_payload_type);
            // apt ties the retransmission type to the codec it repeats.
            out += fmt::format("a=fmtp:{} apt={}\r\n", *c.rtx_payload_type, c.payload_type);
        }
    }
    write_candidates(out, a);
}

}  // namespace

std::string write_answer(const AnswerDescription& a) {
    std::string out;
    out += "v=0\r\n";
    out += fmt::format("o=- {} 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", a.session_id);
    if (a.bundle) {
        std::string group = "a=group:BUNDLE";
        for (const auto& mid : *a.bundle) group += " " + mid;
        out += group + "\r\n";
    }
    out += "a=msid-semantic: WMS\r\n";
    std::uint16_t port = 9;
    // Sets port through its reference, so it has to run before any section is written.
    const std::string connection = connection_line(a, port);
    for (const auto& s : a.sections) {
        switch (s.kind) {
            case AnswerSection::Kind::Rejected: write_rejected(out, s); break;
            case AnswerSection::Kind::Data: write_data(out, a, s, port, connection); break;
            case AnswerSection::Kind::Video: write_video(out, a, s, port, connection); break;
        }
    }
    return out;
}

}  // namespace vd_rtc
