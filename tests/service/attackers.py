#!/usr/bin/env python3
"""Peers that misbehave at a source's socket, for tests/service/*.sh.

    attackers.py SOCKET door         every attack below, one after another
    attackers.py SOCKET hold N SECS  N connections that complete their hello
                                     and then hold their descriptor, never
                                     reading, for SECS seconds

A valid hello is the source's own, sent back with another nonce: the
source sends its hello at once, without waiting for the peer's, so an
attacker needs no knowledge of the protocol's version.  Each attack reports
one line; an attack whose outcome is wrong exits with status 1.
"""
import os
import socket
import struct
import sys
import time

HELLO = 16


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s


def read_exactly(s, n, timeout):
    s.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def hello_back(s):
    """Reads the source's hello and answers it as an honest peer."""
    theirs = read_exactly(s, HELLO, 5)
    if len(theirs) != HELLO:
        raise RuntimeError("no hello from the source")
    nonce = struct.unpack(">Q", theirs[8:16])[0] ^ 0x5A5A5A5A5A5A5A5A
    s.sendall(theirs[:8] + struct.pack(">Q", nonce or 1))


def closed_by_source(s, timeout):
    """True when the source closes the connection within `timeout`."""
    s.settimeout(timeout)
    end = time.monotonic() + timeout
    try:
        while time.monotonic() < end:
            if not s.recv(65536):
                return True
    except (socket.timeout, TimeoutError):
        return False
    except (ConnectionResetError, BrokenPipeError):
        return True
    return False


def silent(path):
    # Connects and says nothing: the hello deadline closes it.
    s = connect(path)
    ok = closed_by_source(s, 6)
    s.close()
    return ok, "a peer that never says hello is closed by the source"


def late(path, delay):
    # A valid hello, late but inside the deadline: served like any mirror.
    s = connect(path)
    time.sleep(delay)
    hello_back(s)
    # Served: the orphan records of the inventory follow the hello.
    data = read_exactly(s, 64, 5)
    s.close()
    return len(data) == 64, "a hello %d ms late is served" % (delay * 1000)


def close_at_once(path):
    for _ in range(20):
        connect(path).close()
    return True, "20 peers that close at once"


def reset_after_hello(path):
    for _ in range(5):
        s = connect(path)
        hello_back(s)
        # SO_LINGER 0: the close is a reset.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    return True, "5 peers that reset after their hello"


def garbage(path):
    # Bytes that are no frame after a valid hello: that connection is closed.
    # They open with a length that can be no frame's (a run of 0xff is an
    # overlong length), so the source knows at once; random bytes first
    # could spell a length below the cap and leave the source waiting for
    # the rest of a frame that never comes.
    s = connect(path)
    hello_back(s)
    s.sendall(b"\xff" * 4096 + os.urandom(256))
    ok = closed_by_source(s, 6)
    s.close()
    return ok, "a peer that sends garbage is closed by the source"


def garbage_hello(path):
    s = connect(path)
    s.sendall(b"GET / HTTP/1.0\r\n\r\n")
    ok = closed_by_source(s, 6)
    s.close()
    return ok, "a peer with a foreign hello is closed by the source"


def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def read_varint(buf, at):
    n = shift = 0
    while True:
        if at >= len(buf):
            return None, at
        b = buf[at]
        at += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return n, at


ORPHAN_ENTITY, ORPHAN_ATTR, SLOTS_ATTR = 1, 136, 258
CHILD_CODES = {0: 0, 1: 151, 2: 152}


def frame(entity, attr, payload, child=0):
    """A frame with the entity id stated and sizeVaries set."""
    flags = 0x01 | 0x04 | ({v: k for k, v in CHILD_CODES.items()}[child] << 3)
    body = bytes([flags]) + varint(entity) + varint(((attr << 1) ^ (attr >> 31)) & 0xFFFFFFFF) + payload
    return varint(len(body)) + body


def slot_directory(s, timeout):
    """Reads the source's frames until a root it announced (an orphan
    record) gets a child record on its slot collection; returns that root's
    (types section, entity id)."""
    buf, at, entity, roots = b"", 0, None, {}
    s.settimeout(timeout)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        length, body = read_varint(buf, at)
        if length is None or body + length > len(buf):
            chunk = s.recv(65536)
            if not chunk:
                return None
            buf += chunk
            continue
        flags, p = buf[body], body + 1
        if flags & 0x04:
            entity, p = read_varint(buf, p)
        attr, p = read_varint(buf, p)
        attr = (attr >> 1) ^ -(attr & 1)
        child = CHILD_CODES.get((flags >> 3) & 3)
        if child is None:
            child, p = read_varint(buf, p)
        if not flags & 0x01:
            _, p = read_varint(buf, p)
        at = body + length
        if attr == SLOTS_ATTR and child == 151 and entity in roots:
            return roots[entity], entity
        if entity != ORPHAN_ENTITY or attr != ORPHAN_ATTR:
            continue
        sections, payload = {}, buf[p:at]
        while len(payload) >= 5:
            k, n = payload[0], struct.unpack(">I", payload[1:5])[0]
            sections[k], payload = payload[5 : 5 + n], payload[5 + n :]
        if 1 in sections and len(sections.get(4, b"")) == 8:
            roots[struct.unpack(">Q", sections[4])[0]] = sections[1]
    return None


def garbage_after_frame(path):
    # A well-formed frame first (a record for an id nobody holds: counted and
    # skipped), then bytes that are no frame: the connection is closed all
    # the same, and nothing before the garbage is taken for more than it is.
    s = connect(path)
    hello_back(s)
    s.sendall(frame(0x7FFFFFF1, 300, b"\x00\x00\x00\x01") + b"\xff" * 64)
    ok = closed_by_source(s, 6)
    s.close()
    return ok, "a peer that sends garbage after a good frame is closed by the source"


def other_version(path):
    # The right magic with another frame version: the source refuses the
    # connection (its log names both versions) and closes it; the peer
    # learns the source's version from the source's own hello.
    s = connect(path)
    theirs = read_exactly(s, HELLO, 5)
    if len(theirs) != HELLO:
        raise RuntimeError("no hello from the source")
    version = struct.unpack(">I", theirs[4:8])[0]
    s.sendall(theirs[:4] + struct.pack(">I", version + 1) + struct.pack(">Q", 7))
    ok = closed_by_source(s, 6)
    s.close()
    return ok, "a peer of frame version %d (the source's is %d) is closed by the source" % (version + 1, version)


def read_only_writes(path):
    # A mirror's log is read-only: begin and end markers on the slot
    # directory's collection of slots and an orphan record of the peer's own
    # (a slot directory's types, an id of the peer's side) are each refused;
    # the connection stays.
    s = connect(path)
    theirs = read_exactly(s, HELLO, 5)
    if len(theirs) != HELLO:
        raise RuntimeError("no hello from the source")
    mine = struct.unpack(">Q", theirs[8:16])[0] ^ 0x5A5A5A5A5A5A5A5A or 1
    s.sendall(theirs[:8] + struct.pack(">Q", mine))
    side = 1 if mine > struct.unpack(">Q", theirs[8:16])[0] else 0
    root = slot_directory(s, 5)
    if root is None:
        s.close()
        return False, "a read-only peer found no slot directory to write to"
    types, root_id = root
    marker = lambda kind: frame(root_id, SLOTS_ATTR, bytes([kind]) + varint(0), child=152)
    orphan = b"\x01" + struct.pack(">I", len(types)) + types + b"\x03" + struct.pack(">I", 0)
    orphan += b"\x04" + struct.pack(">I", 8) + struct.pack(">Q", (7 << 2) | (side << 1) | 1)
    s.sendall(marker(0) + marker(2) + frame(ORPHAN_ENTITY, ORPHAN_ATTR, orphan))
    kept = not closed_by_source(s, 1)
    s.close()
    return kept, "a read-only peer's markers and orphan record are refused, its connection kept"


def door(path):
    attacks = [
        lambda: silent(path),
        lambda: late(path, 0.06),
        lambda: late(path, 1.0),
        lambda: close_at_once(path),
        lambda: reset_after_hello(path),
        lambda: garbage(path),
        lambda: garbage_hello(path),
        lambda: garbage_after_frame(path),
        lambda: other_version(path),
        lambda: read_only_writes(path),
    ]
    failed = 0
    for attack in attacks:
        ok, what = attack()
        print(("ok     " if ok else "WRONG  ") + what, flush=True)
        failed += 0 if ok else 1
    return 1 if failed else 0


def hold(path, n, seconds):
    held = []
    for _ in range(n):
        try:
            s = connect(path)
        except OSError as e:
            print("connect: %s" % e, flush=True)
            break
        held.append(s)
    # The first connection's hello is the template for the others, which
    # send theirs at once: connections the source has not accepted yet wait
    # in the kernel's backlog.
    template = read_exactly(held[0], HELLO, 5) if held else b""
    for i, s in enumerate(held):
        try:
            s.sendall(template[:8] + struct.pack(">Q", i + 1))
        except OSError:
            pass
    time.sleep(seconds)
    answered = 0
    for s in held:
        s.setblocking(False)
        try:
            answered += 1 if s.recv(1) else 0
        except OSError:
            pass
        s.close()
    print("held %d connections for %g s; %d were answered" % (len(held), seconds, answered), flush=True)
    return 0


def main():
    path, what = sys.argv[1], sys.argv[2]
    if what == "door":
        return door(path)
    if what == "hold":
        return hold(path, int(sys.argv[3]), float(sys.argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
