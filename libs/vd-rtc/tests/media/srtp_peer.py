"""The far end of an SRTP test: libsrtp through pylibsrtp, in its own process,
so that it runs libsrtp's own ciphers whatever the process under test installed.

srtp_peer.py PROFILE MATERIAL_HEX IN OUT
The peer is the DTLS server: it sends with the server's keys and reads with
the client's. IN holds lines "protect-rtp HEX", "protect-rtcp HEX" or
"unprotect-rtcp HEX"; OUT gets one line of HEX (or "error") for each.
"""
import sys

from pylibsrtp import Error, Policy, Session

profiles = {
    "AES128_CM_SHA1_80": (Policy.SRTP_PROFILE_AES128_CM_SHA1_80, 16, 14),
    "AEAD_AES_128_GCM": (Policy.SRTP_PROFILE_AEAD_AES_128_GCM, 16, 12),
}
profile, key_len, salt_len = profiles[sys.argv[1]]
m = bytes.fromhex(sys.argv[2])
client_key, server_key = m[:key_len], m[key_len : 2 * key_len]
client_salt = m[2 * key_len : 2 * key_len + salt_len]
server_salt = m[2 * key_len + salt_len :]

tx = Session(policy=Policy(key=server_key + server_salt, ssrc_type=Policy.SSRC_ANY_OUTBOUND, srtp_profile=profile))
rx = Session(policy=Policy(key=client_key + client_salt, ssrc_type=Policy.SSRC_ANY_INBOUND, srtp_profile=profile))

with open(sys.argv[3]) as requests, open(sys.argv[4], "w") as out:
    for line in requests:
        kind, data = line.split()
        data = bytes.fromhex(data)
        try:
            if kind == "protect-rtp":
                result = tx.protect(data)
            elif kind == "protect-rtcp":
                result = tx.protect_rtcp(data)
            else:
                result = rx.unprotect_rtcp(data)
            out.write(result.hex() + "\n")
        except Error:
            out.write("error\n")
