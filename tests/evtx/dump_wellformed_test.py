#!/usr/bin/env python3
"""evtx-dump --xml on logs whose string tables are damaged: every event it
writes is well-formed XML (checked by Python's expat parser, without
namespace processing), and each event's EventRecordID agrees with the
eventRecordId of its --jsonl line (the same number, or none where the XML
shows no number).

Mutants are made here from the shared samples: one to three characters of
the names a chunk's string table leads to are overwritten with characters
no XML name may hold there (space, '%', NUL, line breaks, markup, a
leading digit, unpaired surrogates, U+FFFE ...), the chunk's checksums
sealed again in most of them.

Usage: dump_wellformed_test.py PATH/TO/evtx-dump SAMPLES_DIR
"""
import glob
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import xml.parsers.expat
import zlib

HEADER, CHUNK = 4096, 65536
BAD = [0x20, 0x25, 0x00, 0x0a, 0x0d, 0x09, 0x3c, 0x3e, 0x26, 0x27, 0x22, 0x3d, 0x2f, 0x3f, 0x21, 0x23,
       0x3b, 0x30, 0x2d, 0x2e, 0x7f, 0x01, 0x85, 0xb7, 0xd7, 0xfffe, 0xffff, 0xd800, 0xdc00, 0x2028, 0x5b]


def seal(d, i):
    c = HEADER + i * CHUNK
    free = struct.unpack_from("<I", d, c + 48)[0]
    if 512 <= free <= CHUNK:
        struct.pack_into("<I", d, c + 52, zlib.crc32(bytes(d[c + 512:c + free])) & 0xffffffff)
    struct.pack_into("<I", d, c + 124, zlib.crc32(bytes(d[c + 128:c + 512]), zlib.crc32(bytes(d[c:c + 120]))) & 0xffffffff)


def names(d, i):
    c, out, seen = HEADER + i * CHUNK, [], set()
    for k in range(64):
        off = struct.unpack_from("<I", d, c + 128 + 4 * k)[0]
        while 512 <= off and off + 8 <= CHUNK and off not in seen:
            seen.add(off)
            n = struct.unpack_from("<H", d, c + off + 6)[0]
            if n == 0 or off + 8 + 2 * n > CHUNK:
                break
            out.append((c + off + 8, n))
            off = struct.unpack_from("<I", d, c + off)[0]
    return out


def damage(d, rng):
    chunks = [i for i in range((len(d) - HEADER) // CHUNK)
              if d[HEADER + i * CHUNK:HEADER + i * CHUNK + 8] == b"ElfChnk\0" and names(d, i)]
    if not chunks:
        return False
    i = rng.choice(chunks)
    table = names(d, i)
    for _ in range(rng.randint(1, 3)):
        at, n = rng.choice(table)
        struct.pack_into("<H", d, at + 2 * rng.randrange(n), rng.choice(BAD))
    if rng.random() < 0.7:
        seal(d, i)
    return True


class Events:
    """The top-level events of a dump, each with its EventRecordID text."""

    def __init__(self, text):
        self.ids, self.comments, self.depth, self.path, self.text = [], 0, 0, [], None
        p = xml.parsers.expat.ParserCreate()
        p.StartElementHandler = self.start
        p.EndElementHandler = self.end
        p.CharacterDataHandler = self.chars
        p.CommentHandler = self.comment
        p.Parse("<dump>" + text + "</dump>", True)

    def start(self, name, attrs):
        self.path.append(name)
        if len(self.path) == 2:
            self.ids.append(None)
        if self.path[1:] == ["Event", "System", "EventRecordID"] and self.ids[-1] is None:
            self.text = ""

    def end(self, name):
        if self.text is not None and self.path[1:] == ["Event", "System", "EventRecordID"]:
            self.ids[-1], self.text = self.text, None
        self.path.pop()

    def chars(self, data):
        if self.text is not None:
            self.text += data

    def comment(self, data):
        if len(self.path) == 1:
            self.comments += 1


def main():
    dump, samples = sys.argv[1], sys.argv[2]
    rng = random.Random(23)
    paths = sorted(glob.glob(os.path.join(samples, "*", "*.evtx")))
    mutants = events = malformed = disagree = 0
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "mutant.evtx")
        for sample in paths:
            data = bytearray(open(sample, "rb").read())
            if not damage(data, rng):
                continue
            mutants += 1
            open(path, "wb").write(data)
            out = subprocess.run([dump, path, "--xml"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
            lines = subprocess.run([dump, path, "--jsonl"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL).stdout.decode("utf-8").splitlines()
            records = [json.loads(l) for l in lines if l.strip()]
            events += len(records)
            try:
                parsed = Events(out.decode("utf-8"))
            except (xml.parsers.expat.ExpatError, UnicodeDecodeError) as e:
                malformed += 1
                failures.append(f"{os.path.basename(sample)}: dump is not XML: {e}")
                continue
            if len(parsed.ids) + parsed.comments != len(records):
                failures.append(f"{os.path.basename(sample)}: {len(parsed.ids)} events and {parsed.comments} "
                                f"comments for {len(records)} records")
                continue
            shown = iter(parsed.ids)
            for r in records:
                if "error" in r:
                    continue
                text = next(shown)
                value = r.get("eventRecordId")
                # A UInt64's text: digits, no leading zero, at most 2**64 - 1.
                number = (text is not None and text.isascii() and text.isdigit() and (len(text) == 1 or text[0] != "0")
                          and int(text) < 2 ** 64)
                if (value is None and number) or (value is not None and text != str(value)):
                    disagree += 1
                    if disagree <= 5:
                        failures.append(f"{os.path.basename(sample)}: record {r['recordId']}: XML shows "
                                        f"{text!r}, eventRecordId {value!r}")
    print(f"{mutants} mutants, {events} records: {malformed} dumps not XML, {disagree} EventRecordID disagreements")
    if mutants < 50:
        failures.append(f"only {mutants} mutants")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
