// The SDP reader. It reads what the offers of common WebRTC stacks carry and
// keeps going past attributes it does not know; a line that is not SDP at
// all, or a number that does not read, refuses the whole text.

#include "vd_rtc/offer.hpp"

#include "vd_base/log.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vd_rtc {

namespace {

constexpr std::string_view log_target = "vd_rtc::sdp";

// Any other word, holdconn among them, gives nullopt, which both attribute readers turn into a
// refusal of the whole offer.
std::optional<Setup> read_setup(std::string_view value) {
    if (value == "actpass") return Setup::ActPass;
    if (value == "active") return Setup::Active;
    if (value == "passive") return Setup::Passive;
    return std::nullopt;
}

// Turns "SHA-256 AB:CD" into the algorithm "sha-256" and the bytes 171, 205. The name is lowered
// so that later comparisons need not care about case.
std::expected<Fingerprint, std::string> read_fingerprint(std::string_view value) {
    auto fields = text::split_whitespace(value);
    if (fields.size() != 2) return std::unexpected("a fingerprint needs an algorithm and a digest");
    Fingerprint f;
    f.algorithm = text::lower(fields[0]);
    auto digest = fields[1];
    std::size_t i = 0;
    // One pass takes two hex digits and, if text is left, a colon. For "AB:CD" i goes 0, 2, 3, 5
    // and the loop ends; "ABCD" is refused at i = 2, where a colon has to stand.
    while (i < digest.size()) {
        // Keeps digest[i + 1] in range when one digit is left over, as in "AB:C".
        if (i + 2 > digest.size()) return std::unexpected("bad fingerprint digest");
        auto hi = text::hex_value(digest[i]);
        auto lo = text::hex_value(digest[i + 1]);
        if (hi < 0 || lo < 0) return std::unexpected("bad fingerprint digest");
        f.digest.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
        if (i < digest.size()) {
            if (digest[i] != ':') return std::unexpected("bad fingerprint digest");
            ++i;
            // Without this test "AB:" would leave the loop as a good digest of one byte.
            if (i == digest.size()) return std::unexpected("bad fingerprint digest");
        }
    }
    if (f.digest.empty()) return std::unexpected("empty fingerprint digest");
    return f;
}

// The pointer goes into rtp_formats, so it holds only until the next push_back there. Null means
// that no line has named this payload type yet.
OfferedFormat* format_of(OfferedMedia& m, std::uint8_t pt) {
    for (auto& f : m.rtp_formats)
        if (f.payload_type == pt) return &f;
    return nullptr;
}

// a=fmtp and a=rtcp-fb may come before their a=rtpmap.
OfferedFormat& format_for(OfferedMedia& m, std::uint8_t pt) {
    if (auto* f = format_of(m, pt)) return *f;
    // Just the payload type is known here; encoding and clock rate stay unset until an a=rtpmap
    // for the same number fills them in, and for good if none comes.
    m.rtp_formats.push_back(OfferedFormat{pt, {}, 0, {}, {}});
    return m.rtp_formats.back();
}

// Holds the offer as it grows, line by line. Whether offer.media is empty is the whole parsing
// state: before the first m-line attributes belong to the session, after it to the last media
// section.
struct Reader {
    Offer offer;
    std::size_t line_number = 0;

    std::unexpected<std::string> fail(std::string_view what) const {
        return std::unexpected(fmt::format("line {}: {}", line_number, what));
    }

    // The section is built in a local and joins offer.media at the end, so that a refused m-line
    // adds nothing.
    std::expected<void, std::string> media_line(std::string_view value) {
        auto fields = text::split_whitespace(value);
        if (fields.size() < 4) return fail("an m-line needs a media type, port, protocol and format");
        OfferedMedia m;
        m.kind = std::string{fields[0]};
        auto port = fields[1];
        // A port may carry a count, as in "5004/2"; the part from the slash on is dropped and 5004
        // is read.
        if (auto slash = port.find('/'); slash != std::string_view::npos) port = port.substr(0, slash);
        if (!text::read_number(port, m.port)) return fail("bad port in the m-line");
        m.protocol = std::string{fields[2]};
        for (std::size_t i = 3; i < fields.size(); ++i) m.formats.emplace_back(fields[i]);
        // Upper case is for the comparison alone; m.protocol keeps the spelling of the offer.
        auto protocol = text::upper(m.protocol);
        // The newer data-channel form is known from the m-line itself. The older one, with a port
        // number as its format, is recognised later through a=sctpmap.
        if ((protocol == "UDP/DTLS/SCTP" || protocol == "TCP/DTLS/SCTP") && m.formats.size() == 1 &&
            m.formats[0] == "webrtc-datachannel") {
            m.is_data_channel = true;
        }
        offer.media.push_back(std::move(m));
        return {};
    }

    // A name not listed falls through to success. A repeated ice-ufrag, ice-pwd or setup replaces
    // the earlier one, while fingerprints and groups add up.
    std::expected<void, std::string> session_attribute(std::string_view name, std::string_view value) {
        if (name == "ice-lite") offer.ice_lite = true;
        else if (name == "ice-ufrag") offer.ice_ufrag = std::string{value};
        else if (name == "ice-pwd") offer.ice_pwd = std::string{value};
        else if (name == "fingerprint") {
            auto f = read_fingerprint(value);
            if (!f) return fail(f.error());
            offer.fingerprints.push_back(std::move(*f));
        } else if (name == "setup") {
            offer.setup = read_setup(value);
            if (!offer.setup) return fail("unknown a=setup value");
        } else if (name == "group") {
            auto fields = text::split_whitespace(value);
            // "BUNDLE 0 1" gives the group {"0", "1"}; other kinds of group are passed over.
            if (!fields.empty() && fields[0] == "BUNDLE") {
                std::vector<std::string> mids;
                for (std::size_t i = 1; i < fields.size(); ++i) mids.emplace_back(fields[i]);
                offer.bundle_groups.push_back(std::move(mids));
            }
        }
        return {};
    }

    // m is the section opened by the latest m-line. The four direction names write the same field,
    // so the last one read counts.
    std::expected<void, std::string> media_attribute(OfferedMedia& m, std::string_view name, std::string_view value) {
        if (name == "mid") m.mid = std::string{value};
        else if (name == "bundle-only") m.bundle_only = true;
        else if (name == "sendrecv") m.direction = Direction::SendRecv;
        else if (name == "sendonly") m.direction = Direction::SendOnly;
        else if (name == "recvonly") m.direction = Direction::RecvOnly;
        else if (name == "inactive") m.direction = Direction::Inactive;
        else if (name == "ice-ufrag") m.ice_ufrag = std::string{value};
        else if (name == "ice-pwd") m.ice_pwd = std::string{value};
        else if (name == "rtcp-mux") m.rtcp_mux = true;
        else if (name == "rtcp-rsize") m.rtcp_rsize = true;
        else if (name == "end-of-candidates") m.end_of_candidates = true;
        else if (name == "fingerprint") {
            auto f = read_fingerprint(value);
            if (!f) return fail(f.error());
            m.fingerprints.push_back(std::move(*f));
        } else if (name == "setup") {
            m.setup = read_setup(value);
            if (!m.setup) return fail("unknown a=setup value");
        } else if (name == "candidate") {
            // line() cut the value at the first colon and so took "candidate:" off; it is put back
            // because the parser is given the full attribute form.
            auto c = Candidate::parse(fmt::format("candidate:{}", value));
            if (!c) {
                // A candidate that does not parse costs only itself: the rest of the offer can
                // still lead to a connection.
                vd_base::log::debug(log_target, "skipping offered candidate on line {}: {}", line_number, c.error());
            } else {
                m.candidates.push_back(std::move(*c));
            }
        } else if (name == "rtpmap") {
            auto fields = text::split_whitespace(value);
            std::uint8_t pt = 0;
            // RTP payload types have seven bits, hence the limit of 127 although pt could hold
            // 255.
            if (fields.size() != 2 || !text::read_number(fields[0], pt) || pt > 127) return fail("bad a=rtpmap");
            auto parts = text::split(fields[1], '/');
            // "opus/48000/2" gives the encoding opus and the clock rate 48000; the channel count
            // is not kept. The size test has to come first, as it guards parts[1], and the number
            // is read straight into the format's entry.
            if (parts.size() < 2 || !text::read_number(parts[1], format_for(m, pt).clock_rate)) return fail("bad a=rtpmap");
            format_for(m, pt).encoding = std::string{parts[0]};
        } else if (name == "fmtp") {
            auto space = value.find(' ');
            std::uint8_t pt = 0;
            if (space == std::string_view::npos || !text::read_number(value.substr(0, space), pt) || pt > 127) {
                // The old data-channel form writes "a=fmtp:webrtc-datachannel max-message-size=N".
                if (m.is_data_channel || value.starts_with("webrtc-datachannel")) return {};
                return fail("bad a=fmtp");
            }
            auto& format = format_for(m, pt);
            // "96 apt=97; x=1;" yields two parameters: the pieces are trimmed, and the empty one
            // after the last semicolon is skipped.
            for (auto parameter : text::split(value.substr(space + 1), ';')) {
                parameter = text::trim(parameter);
                if (parameter.empty()) continue;
                auto eq = parameter.find('=');
                // A piece without "=", such as "0-15" for telephone events, becomes a key with an
                // empty value. Otherwise the cut is at the first "=", so a value may contain more
                // of them. Keys are lowered, values keep their case.
                if (eq == std::string_view::npos) format.parameters[text::lower(parameter)] = "";
                else format.parameters[text::lower(text::trim(parameter.substr(0, eq)))] = std::string{text::trim(parameter.substr(eq + 1))};
            }
        } else if (name == "rtcp-fb") {
            auto space = value.find(' ');
            if (space == std::string_view::npos) return fail("bad a=rtcp-fb");
            auto which = value.substr(0, space);
            auto feedback = std::string{text::trim(value.substr(space + 1))};
            // A wildcard also covers formats whose lines are still to come, so it is set aside
            // here and spread by read_offer once the text is read.
            if (which == "*") {
                m.rtcp_fb_all.push_back(feedback);
            } else {
                std::uint8_t pt = 0;
                if (!text::read_number(which, pt) || pt > 127) return fail("bad a=rtcp-fb");
                format_for(m, pt).feedback.push_back(feedback);
            }
        } else if (name == "extmap") {
            auto fields = text::split_whitespace(value);
            if (fields.size() < 2) return fail("bad a=extmap");
            auto id_text = fields[0];
            // "3/sendonly" is read as id 3, and the direction is dropped.
            if (auto slash = id_text.find('/'); slash != std::string_view::npos) id_text = id_text.substr(0, slash);
            std::uint8_t id = 0;
            if (!text::read_number(id_text, id) || id < 1) return fail("bad a=extmap id");
            m.extensions[id] = std::string{fields[1]};
        } else if (name == "ssrc") {
            // The number ends at a space or colon: "1234 cname:x" gives 1234. With neither
            // present, end is npos and the whole value is read.
            auto end = value.find_first_of(" :");
            std::uint32_t ssrc = 0;
            if (!text::read_number(value.substr(0, end), ssrc)) return fail("bad a=ssrc");
            // An SSRC usually has several lines, one per source attribute; it is listed once, in
            // order of first appearance.
            if (std::find(m.ssrcs.begin(), m.ssrcs.end(), ssrc) == m.ssrcs.end()) m.ssrcs.push_back(ssrc);
        } else if (name == "ssrc-group") {
            auto fields = text::split_whitespace(value);
            // FID ties a stream to its retransmission stream, so exactly two numbers are wanted,
            // and their order is kept. Other semantics, such as SIM, are ignored.
            if (!fields.empty() && fields[0] == "FID") {
                std::uint32_t a = 0, b = 0;
                if (fields.size() != 3 || !text::read_number(fields[1], a) || !text::read_number(fields[2], b))
                    return fail("bad a=ssrc-group:FID");
                m.fid_groups.emplace_back(a, b);
            }
        } else if (name == "sctp-port") {
            std::uint16_t port = 0;
            if (!text::read_number(value, port)) return fail("bad a=sctp-port");
            m.sctp_port = port;
        } else if (name == "sctpmap") {
            auto fields = text::split_whitespace(value);
            std::uint16_t port = 0;
            if (fields.size() < 2 || !text::read_number(fields[0], port)) return fail("bad a=sctpmap");
            // The older form: "5000 webrtc-datachannel 1024" makes this section a data channel on
            // SCTP port 5000. The stream count is not read.
            if (fields[1] == "webrtc-datachannel") {
                m.is_data_channel = true;
                m.sctp_port = port;
            }
        } else if (name == "max-message-size") {
            std::uint64_t size = 0;
            if (!text::read_number(value, size)) return fail("bad a=max-message-size");
            m.max_message_size = size;
        }
        return {};
    }

    // The size test comes first because line[1] and line[0] are read after it. A blank line within
    // the text is refused here too.
    std::expected<void, std::string> line(std::string_view line) {
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') return fail("not an SDP line");
        char type = line[0];
        auto value = line.substr(2);
        // The first line must be exactly "v=0". Nothing else is looked at before that holds.
        if (line_number == 1) {
            if (type != 'v' || value != "0") return fail("an SDP text begins with \"v=0\"");
            return {};
        }
        if (type == 'm') return media_line(value);
        // "o=- 4611 2 IN IP4 host" has six fields, and the second, 4611, is the session id.
        if (type == 'o' && offer.media.empty()) {
            auto fields = text::split_whitespace(value);
            if (fields.size() != 6) return fail("bad o-line");
            offer.session_id = std::string{fields[1]};
            return {};
        }
        if (type != 'a') return {};
        // Only the first colon separates, so a fingerprint keeps its own colons. For a flag such
        // as "a=rtcp-mux" colon is npos, the name is the whole text and the value is empty.
        auto colon = value.find(':');
        auto name = value.substr(0, colon);
        auto attribute_value = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
        if (offer.media.empty()) return session_attribute(name, attribute_value);
        return media_attribute(offer.media.back(), name, attribute_value);
    }
};

}  // namespace

// Candidates come in the order of the media sections, and one offered in two sections appears
// twice.
std::vector<Candidate> Offer::candidates() const {
    std::vector<Candidate> all;
    for (const auto& m : media) all.insert(all.end(), m.candidates.begin(), m.candidates.end());
    return all;
}

std::expected<Offer, std::string> read_offer(std::string_view sdp) {
    Reader reader;
    reader.offer.text = std::string{sdp};
    std::size_t start = 0;
    while (start < sdp.size()) {
        auto end = sdp.find('\n', start);
        // A last line without a newline runs to the end of the text; start then becomes size + 1
        // and the loop stops.
        if (end == std::string_view::npos) end = sdp.size();
        auto line = sdp.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        ++reader.line_number;
        // One blank line at the very end is forgiven, as in a text ending "\n\n". A blank line
        // with more text after it goes on to line() and fails.
        if (line.empty() && start >= sdp.size()) break;
        if (auto ok = reader.line(line); !ok) return std::unexpected(ok.error());
    }
    if (reader.line_number == 0) return std::unexpected("empty SDP text");
    if (reader.offer.media.empty()) return std::unexpected("the offer has no m-line");
    for (auto& m : reader.offer.media) {
        // This waits until all lines are read, since formats can be added up to the last one. The
        // wildcard entries go in front of the format's own.
        for (auto& f : m.rtp_formats) f.feedback.insert(f.feedback.begin(), m.rtcp_fb_all.begin(), m.rtcp_fb_all.end());
        // RFC 8841: without the attribute the other side takes 64 KiB.
        if (m.is_data_channel && !m.max_message_size) m.max_message_size = 65536;
    }
    // The move is needed: offer is a member of a local, not a local itself, so a plain return
    // would copy it.
    return std::move(reader.offer);
}

}  // namespace vd_rtc
