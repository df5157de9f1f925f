#!/usr/bin/env python3
"""A stand-in DB-Library server for the tests, on loopback: it speaks just enough of the tabular
data stream (version 7.4, no encryption) for a client to log in and run a few fixed statements.

    TdsStubServer.py PORT

Statements (case-insensitive, a batch split at ';'):
    use NAME                     the connection's database becomes NAME
    select db_name()             one row: the connection's database
    select id, name from people  two rows (1, 'ann') and (2, 'bob ')
    select long                  one row: 300 characters 'x'
    select drop                  the first time: the server drops the connection without an answer
    select nope                  an error: invalid column name 'nope'
anything else                  done, no rows.
A login with the password "refuse" is refused. The server runs until it is killed.
"""
import socket
import struct
import sys
import threading

DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x1, 0x2, 0x10, 0x20
dropped_once = threading.Event()


def ucs2(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    return bytes([len(text)]) + ucs2(text)


def us_varchar(text):
    return struct.pack("<H", len(text)) + ucs2(text)


def done(status=DONE_COUNT, rows=0):
    return b"\xfd" + struct.pack("<HHQ", status, 0xC1, rows)


def message(token, number, severity, text, line=1):
    body = (struct.pack("<iBB", number, 1, severity) + us_varchar(text) + b_varchar("stub") +
            b_varchar("") + struct.pack("<i", line))
    return bytes([token]) + struct.pack("<H", len(body)) + body


def envchange_db(new, old):
    body = b"\x01" + b_varchar(new) + b_varchar(old)
    return b"\xe3" + struct.pack("<H", len(body)) + body


COLLATION = b"\x09\x04\xd0\x00\x34"


def result(columns, rows, more):
    """columns: [(name, 'int'|'text')]; rows: lists of int or str."""
    out = b"\x81" + struct.pack("<H", len(columns))
    for name, kind in columns:
        out += struct.pack("<IH", 0, 0x09)
        out += b"\x26\x04" if kind == "int" else b"\xe7" + struct.pack("<H", 8000) + COLLATION
        out += b_varchar(name)
    for row in rows:
        out += b"\xd1"
        for (name, kind), value in zip(columns, row):
            if kind == "int":
                out += b"\x04" + struct.pack("<i", value)
            else:
                out += struct.pack("<H", len(ucs2(value))) + ucs2(value)
    return out + done(DONE_COUNT | (DONE_MORE if more else 0), len(rows))


def read_packet(conn):
    """One whole message: (type, payload), or None when the client went."""
    payload, kind = b"", None
    while True:
        head = recv_all(conn, 8)
        if head is None:
            return None
        kind, status, length = head[0], head[1], struct.unpack(">H", head[2:4])[0]
        body = recv_all(conn, length - 8)
        if body is None:
            return None
        payload += body
        if status & 1:
            return kind, payload


def recv_all(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def send(conn, payload, kind=4):
    size = 4096 - 8
    chunks = [payload[i:i + size] for i in range(0, len(payload), size)] or [b""]
    for i, chunk in enumerate(chunks):
        last = i == len(chunks) - 1
        conn.sendall(struct.pack(">BBHHBB", kind, 1 if last else 0, len(chunk) + 8, 55, i + 1, 0) +
                     chunk)


def prelogin_answer():
    # VERSION at 11 (6 bytes), ENCRYPTION at 17 (1 byte: not supported), then the terminator.
    head = b"\x00" + struct.pack(">HH", 11, 6) + b"\x01" + struct.pack(">HH", 17, 1) + b"\xff"
    return head + b"\x0f\x00\x07\xd0\x00\x00" + b"\x02"


def login_password(payload):
    offset, length = struct.unpack("<HH", payload[44:48])
    raw = payload[offset:offset + 2 * length]
    plain = bytes((((b ^ 0xA5) << 4) & 0xF0) | (((b ^ 0xA5) >> 4) & 0x0F) for b in raw)
    return plain.decode("utf-16-le", "replace")


def answer(statement, state, more):
    """The tokens answering one statement; more: another statement of the batch follows."""
    s = statement.strip()
    low = s.lower()
    more = DONE_MORE if more else 0
    if low.startswith("use "):
        new = s[4:].strip()
        old, state["db"] = state["db"], new
        return (envchange_db(new, old) +
                message(0xAB, 5701, 0, "Changed database context to '%s'." % new) + done(more))
    if low == "select db_name()":
        return result([("", "text")], [[state["db"]]], more)
    if low == "select id, name from people":
        return result([("id", "int"), ("name", "text")], [[1, "ann"], [2, "bob "]], more)
    if low == "select long":
        return result([("v", "text")], [["x" * 300]], more)
    if low == "select nope":
        return message(0xAA, 207, 16, "Invalid column name 'nope'.") + done(DONE_ERROR | more)
    return done(more)


def serve(conn):
    state = {"db": "master"}
    with conn:
        while True:
            packet = read_packet(conn)
            if packet is None:
                return
            kind, payload = packet
            if kind == 0x12:  # pre-login
                send(conn, prelogin_answer())
            elif kind == 0x10:  # login
                if login_password(payload) == "refuse":
                    send(conn, message(0xAA, 18456, 14, "Login failed for user.") +
                         done(DONE_ERROR))
                    return
                ack = (b"\x01" + b"\x74\x00\x00\x04" + b_varchar("stub") + b"\x0f\x00\x07\xd0")
                send(conn, envchange_db("master", "") + b"\xad" + struct.pack("<H", len(ack)) +
                     ack + done(0))
            elif kind == 0x01:  # statement batch, after its headers
                headers = struct.unpack("<I", payload[:4])[0]
                text = payload[headers:].decode("utf-16-le", "replace")
                statements = [s for s in text.split(";") if s.strip()] or [""]
                if any(s.strip().lower() == "select drop" for s in statements) and \
                        not dropped_once.is_set():
                    dropped_once.set()
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                send(conn, b"".join(answer(s, state, i < len(statements) - 1)
                                    for i, s in enumerate(statements)))
            elif kind == 0x06:  # attention: the client cancels
                send(conn, done(DONE_ATTN))
            else:
                send(conn, done(0))


def main():
    port = int(sys.argv[1])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
