#!/usr/bin/env python3
"""make_big_log.py OUT MEGABYTES [SAMPLES_DIR]

Writes a large .evtx log for speed measurements out of the chunks of the
real sample logs: every chunk whose checksums hold is copied in turn until
the file has MEGABYTES of chunks.  Record ids are renumbered so they run on
across the file (the events' own EventRecordID values are left as they
were), and the chunk and file header checksums are written again, so a
reader sees one clean log of real events.  The file is written under a
temporary name and renamed when complete.
"""
import os
import struct
import sys
import zlib

CHUNK = 0x10000
HEADER = 0x1000


def good_chunks(samples):
    for root, _, names in sorted(os.walk(samples)):
        for name in sorted(names):
            if not name.lower().endswith(".evtx"):
                continue
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            if data[:8] != b"ElfFile\0":
                continue
            for off in range(HEADER, len(data) - CHUNK + 1, CHUNK):
                c = data[off:off + CHUNK]
                if c[:8] != b"ElfChnk\0":
                    continue
                free = struct.unpack_from("<I", c, 48)[0]
                if not 512 < free <= CHUNK:
                    continue
                header_ok = zlib.crc32(c[:120] + c[128:512]) == struct.unpack_from("<I", c, 124)[0]
                data_ok = zlib.crc32(c[512:free]) == struct.unpack_from("<I", c, 52)[0]
                if header_ok and data_ok:
                    yield c


def renumber(chunk, first_id):
    c = bytearray(chunk)
    free = struct.unpack_from("<I", c, 48)[0]
    off, rid = 512, first_id
    while off + 24 <= free and struct.unpack_from("<I", c, off)[0] == 0x2a2a:
        size = struct.unpack_from("<I", c, off + 4)[0]
        if size < 28 or off + size > free:
            break
        struct.pack_into("<Q", c, off + 8, rid)
        off += size
        rid += 1
    if rid == first_id:
        return None, first_id
    for at in (8, 24):
        struct.pack_into("<Q", c, at, first_id)
    for at in (16, 32):
        struct.pack_into("<Q", c, at, rid - 1)
    struct.pack_into("<I", c, 52, zlib.crc32(bytes(c[512:free])))
    struct.pack_into("<I", c, 124, zlib.crc32(bytes(c[:120] + c[128:512])))
    return bytes(c), rid


def main():
    out, megabytes = sys.argv[1], int(sys.argv[2])
    samples = sys.argv[3] if len(sys.argv) > 3 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "samples", "evtx")
    chunks = list(good_chunks(samples))
    if not chunks:
        sys.exit("no intact chunks under " + samples)
    count = min(0xffff, megabytes * (1 << 20) // CHUNK)
    tmp = out + ".tmp"
    rid = 1
    with open(tmp, "wb") as f:
        f.write(b"\0" * HEADER)
        for i in range(count):
            body, rid = renumber(chunks[i % len(chunks)], rid)
            if body:
                f.write(body)
        written = (f.tell() - HEADER) // CHUNK
        head = bytearray(HEADER)
        head[:8] = b"ElfFile\0"
        struct.pack_into("<QQQIHHHH", head, 8, 0, written - 1, rid, 128, 2, 3, HEADER, written & 0xffff)
        struct.pack_into("<I", head, 120, 0)
        struct.pack_into("<I", head, 124, zlib.crc32(bytes(head[:120])))
        f.seek(0)
        f.write(head)
    os.rename(tmp, out)
    print(f"{out}: {written} chunks, {rid - 1} records")


if __name__ == "__main__":
    main()
