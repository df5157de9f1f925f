#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_sip_input: well-formed exchanges between a peer and the
platform (calls both ways, in-dialog requests, keys, media, TCP), one file each.

    tests/fuzz/sip_seeds.py OUT_DIR

The part format and the $ placeholders are described at the top of SipInputFuzz.cpp."""
import os
import struct
import sys

CRLF = "\r\n"


def sip(kind, lines, body=""):
    """A SIP part: kind S (UDP) or T (TCP), header lines, an optional body."""
    text = CRLF.join(lines) + CRLF + "Content-Length: $L" + CRLF + CRLF + body
    return kind.encode() + text.encode() + b"\0"


def act(c):
    return b"P" + c.encode() + b"\0"


def rtp(pt, seq, payload, marker=False, csrc=0, ext=None, pad=0, version=2, cut=None):
    first = version << 6 | (0x20 if pad else 0) | (0x10 if ext is not None else 0) | csrc
    pkt = struct.pack("!BBHII", first, pt | (0x80 if marker else 0), seq, seq * 160, 0x5A5A0001)
    pkt += b"".join(struct.pack("!I", 0x1000 + i) for i in range(csrc))
    if ext is not None:
        pkt += struct.pack("!HH", 0xBEDE, len(ext) // 4) + ext
    pkt += payload
    if pad:
        pkt += b"\0" * (pad - 1) + bytes([pad])
    if cut is not None:
        pkt = pkt[:cut]
    return b"R" + struct.pack("!H", len(pkt)) + pkt


def telev(event, end, duration, seq):
    return rtp(101, seq, struct.pack("!BBH", event, (0x80 if end else 0) | 10, duration),
               marker=not end and duration == 160)


def sdp(port="$M", codecs="8 0 101", extra=(), conn="IN IP4 127.0.0.1"):
    lines = ["v=0", "o=fz 1 1 IN IP4 127.0.0.1", "s=-", "c=" + conn, "t=0 0",
             "m=audio %s RTP/AVP %s" % (port, codecs), "a=rtpmap:8 PCMA/8000",
             "a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15"]
    return CRLF.join(lines + list(extra)) + CRLF


def request(method, cseq, to_tag=True, branch="$B", ctype=None, uri="sip:1000@$P",
            transport="UDP", callid="$C", extra=()):
    lines = ["%s %s SIP/2.0" % (method, uri),
             "Via: SIP/2.0/%s $H;branch=%s;rport" % (transport, branch),
             "From: <sip:5551000@$H>;tag=$F",
             "To: <sip:1000@$P>" + (";tag=$T" if to_tag else ""),
             "Call-ID: " + callid,
             "CSeq: %d %s" % (cseq, method),
             "Contact: <sip:fz@$H" + (";transport=tcp" if transport == "TCP" else "") + ">",
             "Max-Forwards: 70"]
    if ctype:
        lines.append("Content-Type: " + ctype)
    return lines + list(extra)


def invite(cseq=1, body=None, kind="S", transport="UDP", callid="$C", branch="z9hG4bK$F"):
    lines = request("INVITE", cseq, to_tag=False, branch=branch,
                    ctype="application/sdp" if body is not None else None,
                    transport=transport, callid=callid)
    return sip(kind, lines, body or "")


def ack(cseq=1, body=None, kind="S", transport="UDP"):
    lines = request("ACK", cseq, ctype="application/sdp" if body else None, transport=transport)
    return sip(kind, lines, body or "")


def response(code, reason, to_tag=True, body=None, extra=()):
    lines = ["SIP/2.0 %d %s" % (code, reason), "Via: $V",
             "From: <sip:fuzz@127.0.0.1>;tag=$T",
             "To: <sip:fz@$H>" + (";tag=$F" if to_tag else ""),
             "Call-ID: $C", "CSeq: $Q $W", "Contact: <sip:fz@$H>"]
    if body:
        lines.append("Content-Type: application/sdp")
    return sip("S", lines + list(extra), body or "")


def audio(n, pt=8):
    return b"".join(rtp(pt, 100 + i, bytes([0x55 ^ (i * 7 & 0xFF)] * 160), marker=i == 0)
                    for i in range(n))


def answered_call():
    return invite(body=sdp()) + act("a") + ack()


SEEDS = {
    "options": sip("S", request("OPTIONS", 1, to_tag=False)),
    "register": sip("S", request("REGISTER", 1, to_tag=False, uri="sip:$P",
                                 extra=["Expires: 60"])),
    "message": sip("S", request("MESSAGE", 1, to_tag=False, ctype="text/plain"), "hello"),
    "unknown_method": sip("S", request("FROB", 1, to_tag=False)),
    "bye_no_dialog": sip("S", request("BYE", 2)),
    "call_keys_bye": answered_call() + audio(3) + telev(1, False, 160, 200) +
    telev(1, True, 800, 201) + telev(1, True, 800, 202) +
    sip("S", request("INFO", 2, ctype="application/dtmf-relay"), "Signal=5\r\nDuration=160\r\n") +
    sip("S", request("INFO", 3, ctype="application/dtmf"), "11\r\n") +
    act("w") + sip("S", request("BYE", 4)),
    "call_script_hangs_up": answered_call() + audio(2, pt=0) + act("w") + act("h"),
    "invite_no_sdp": invite() + act("a") + ack(body=sdp()) + audio(2),
    "invite_no_common_codec": invite(body=sdp(codecs="18 3", extra=["a=rtpmap:18 G729/8000"])),
    "invite_odd_sdp": invite(body=sdp(port="0", codecs="0", conn="IN IP6 ::1",
                                      extra=["a=sendonly", "m=video 9 RTP/AVP 31",
                                             "a=ptime:30"])),
    "cancel": invite(body=sdp()) + sip("S", request("CANCEL", 1, to_tag=False,
                                                    branch="z9hG4bK$F")),
    "reinvite_hold": answered_call() +
    sip("S", request("INVITE", 2, ctype="application/sdp"), sdp(extra=["a=sendonly"])) +
    ack(2) + audio(2) +
    sip("S", request("INVITE", 3, ctype="application/sdp"), sdp(port="40000")) + ack(3) +
    act("w"),
    "wrong_tags": answered_call() +
    sip("S", ["BYE sip:1000@$P SIP/2.0", "Via: SIP/2.0/UDP $H;branch=$B",
              "From: <sip:5551000@$H>;tag=other", "To: <sip:1000@$P>;tag=$T", "Call-ID: $C",
              "CSeq: 2 BYE", "Max-Forwards: 70"]),
    "rtp_odd": answered_call() + rtp(8, 1, b"\xd5" * 160, csrc=3) +
    rtp(8, 2, b"\xd5" * 160, ext=b"\x10\x01\x02\x03") + rtp(8, 3, b"\xd5" * 160, pad=4) +
    rtp(8, 4, b"\xd5" * 160, cut=7) + rtp(99, 5, b"\x00" * 20) + rtp(8, 6, b"\xd5" * 900) +
    rtp(8, 7, b"", version=1) + rtp(0, 8, b"\xff" * 160) + telev(16, False, 160, 9) +
    act("w"),
    "outgoing_answered": act("d") + response(100, "Trying", to_tag=False) +
    response(180, "Ringing") + response(200, "OK", body=sdp()) + audio(2) + act("k") +
    response(200, "OK") + act("w") + act("h"),
    "outgoing_busy": act("d") + response(486, "Busy Here"),
    "outgoing_challenged": act("d") +
    response(401, "Unauthorized",
             extra=['WWW-Authenticate: Digest realm="fz", nonce="abc", algorithm=MD5']),
    "outgoing_then_bye": act("d") + response(200, "OK", body=sdp()) +
    sip("S", ["BYE sip:fuzz@$P SIP/2.0", "Via: SIP/2.0/UDP $H;branch=$B",
              "From: <sip:fz@$H>;tag=$F", "To: <sip:fuzz@127.0.0.1>;tag=$T", "Call-ID: $C",
              "CSeq: 1 BYE", "Max-Forwards: 70"]),
    "tcp_call": invite(body=sdp(), kind="T", transport="TCP") + act("a") +
    ack(kind="T", transport="TCP") + sip("T", request("BYE", 2, transport="TCP")),
    "two_calls_linked": answered_call() + invite(body=sdp(), callid="2$C", branch="z9hG4bK2$F") +
    act("l") + audio(2) + act("w"),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "sip_seeds"
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
