#!/usr/bin/env python3
"""evtx-dump --recovered as a user meets it, on logs written with evtlog and
then edited: a chunk whose header counts fewer records than it holds gives
exactly those records after the live ones, each marked and equal to the
record as it was listed (JSON lines: the same object with "recovered": true
first; XML: the event inside <Recovered FileOffset='...'>, on one line even
when values hold line breaks).  A large log read in runs drops the stale
copies of records that another run lists, and gives what a single read
gives.  Without the option the output is unchanged.

Usage: dump_recovered_test.py PATH/TO/evtx-dump PATH/TO/evtlog
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

DUMP, EVTLOG = sys.argv[1], sys.argv[2]
HEADER, CHUNK = 4096, 65536
MARK = '{"recovered": true, '
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def dump(path, *options):
    p = subprocess.run([DUMP, *options, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(p.returncode == 0, f"{options}: exit {p.returncode}: {p.stderr[:300]}")
    return p.stdout.decode("utf-8")


def write_log(path, count, tag):
    lines = []
    for i in range(count):
        lines.append(json.dumps({
            "provider": "Recovery-Tool-Test", "eventId": 4624 + i % 3, "time": f"2024-03-01T12:{i // 60 % 60:02}:{i % 60:02}Z",
            "computer": "HOST", "data": [["TargetUserName", f"{tag}{i}"],
                                         ["Note", f"first line\r\nsecond line ]]> & <{i}>\nthird"]]}))
    subprocess.run([EVTLOG, "append", path, "--jsonl", "-", "--batch", "1000"], input="\n".join(lines).encode(),
                   check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return bytearray(f.read())


def records(b, chunk):
    """(offset in the file, id) of each record of a chunk, up to its free space offset."""
    c = HEADER + chunk * CHUNK
    free = struct.unpack_from("<I", b, c + 48)[0]
    out, off = [], 512
    while off + 24 <= free:
        size, rid = struct.unpack_from("<IQ", b, c + off + 4)
        out.append((c + off, rid))
        off += size
    return out


def seal_chunk(b, chunk):
    c = HEADER + chunk * CHUNK
    free = struct.unpack_from("<I", b, c + 48)[0]
    struct.pack_into("<I", b, c + 52, zlib.crc32(bytes(b[c + 512:c + free])))
    struct.pack_into("<I", b, c + 124, zlib.crc32(bytes(b[c:c + 120]) + bytes(b[c + 128:c + 512])))


def seal_file_header(b):
    struct.pack_into("<I", b, 124, zlib.crc32(bytes(b[:120])))


def set_range(b, chunk, first, last, last_offset, free):
    c = HEADER + chunk * CHUNK
    first_number = struct.unpack_from("<Q", b, c + 8)[0]
    first_id = struct.unpack_from("<Q", b, c + 24)[0]
    struct.pack_into("<QQQQ", b, c + 8, first_number + (first - first_id), first_number + (last - first_id), first, last)
    struct.pack_into("<II", b, c + 44, last_offset, free)
    seal_chunk(b, chunk)


def keep_first(b, chunk, keep):
    """Lowers the chunk's header to its first `keep` records; returns the others."""
    recs = records(b, chunk)
    at, rid = recs[keep - 1]
    size = struct.unpack_from("<I", b, at + 4)[0]
    c = HEADER + chunk * CHUNK
    set_range(b, chunk, recs[0][1], rid, at - c, at - c + size)
    return recs[keep:]


def lines_of(text):
    return text.splitlines(keepends=False) if "\n" in text else []


with tempfile.TemporaryDirectory() as tmp:
    # One chunk lowered: the records behind its header's last one.
    path = os.path.join(tmp, "Security.evtx")
    b = write_log(path, 40, "user")
    with open(path, "rb") as f:
        original_bytes = f.read()
    orig_json = {json.loads(l)["recordId"]: l for l in dump(path, "--jsonl").splitlines()}
    orig_xml_text = dump(path, "--xml")
    check(dump(path, "--jsonl", "--recovered") == dump(path, "--jsonl"), "an intact log has no recovered records")
    hidden = keep_first(b, 0, 25)
    with open(path, "wb") as f:
        f.write(b)
    plain_json, plain_xml = dump(path, "--jsonl"), dump(path, "--xml")
    rec_json, rec_xml = dump(path, "--jsonl", "--recovered"), dump(path, "--xml", "--recovered")
    check(rec_json.startswith(plain_json) and rec_xml.startswith(plain_xml), "the live lines come first, unchanged")
    jl = rec_json[len(plain_json):].splitlines()
    check([json.loads(l)["recordId"] for l in jl] == [rid for _, rid in hidden], f"recovered ids {jl[:2]}")
    for l in jl:
        o = json.loads(l)
        check(l.startswith(MARK) and o["recovered"] is True, f"mark: {l[:60]}")
        check("{" + l[len(MARK):] == orig_json[o["recordId"]], f"record {o['recordId']}: {l[:200]}")
    xl = rec_xml[len(plain_xml):].splitlines()
    check(len(xl) == len(hidden), f"{len(xl)} XML lines for {len(hidden)} records")
    # The original's events as --xml writes them, one a line.
    orig_events = {}
    for text in orig_xml_text.splitlines():
        e = ET.fromstring(text)
        orig_events[int(e.find("{*}System/{*}EventRecordID").text)] = text
    for line, (at, rid) in zip(xl, hidden):
        try:
            root = ET.fromstring(line)
        except ET.ParseError as e:
            check(False, f"recovered XML does not parse ({e}): {line[:120]}")
            continue
        check(root.tag == "Recovered" and root.get("FileOffset") == hex(at) and len(root) == 1,
              f"form: {line[:80]} (record at {hex(at)})")
        inner = line[line.index(">") + 1:-len("</Recovered>")]
        check(inner == orig_events.get(rid), f"record {rid}: the event differs from the original: {inner[-300:]}")
        note = root[0].find("{*}EventData/{*}Data[@Name='Note']")
        check(note is not None and note.text == f"first line\r\nsecond line ]]> & <{rid - 1}>\nthird",
              f"record {rid}: line breaks in a value: {note.text if note is not None else None!r}")

    # A large log read in runs: chunk 0 lowered, and a copy of chunk 0 behind
    # the log whose header declares just the records chunk 0 no longer counts
    # (so each run's unused space holds copies of what another run lists);
    # chunk 2 lowered too, its hidden records listed by no run.
    big = os.path.join(tmp, "Big.evtx")
    b = write_log(big, 900, "acct")
    chunks = (len(b) - HEADER) // CHUNK
    check(chunks >= 4, f"{chunks} chunks")
    copy = bytearray(b[HEADER:HEADER + CHUNK])
    recs0 = records(b, 0)
    keep_first(b, 0, 30)
    hidden2 = keep_first(b, 2, 50)
    b += copy
    c = HEADER + chunks * CHUNK
    last_at = recs0[-1][0] - HEADER
    set_range(b, chunks, recs0[30][1], recs0[-1][1], last_at, struct.unpack_from("<I", b, c + 48)[0])
    struct.pack_into("<QH", b, 16, chunks, 0)
    struct.pack_into("<H", b, 42, chunks + 1)
    seal_file_header(b)
    with open(big, "wb") as f:
        f.write(b)
    for fmt in ("--jsonl", "--xml"):
        whole = dump(big, fmt, "--recovered", "--run-chunks", "64")
        runs = dump(big, fmt, "--recovered", "--run-chunks", "1", "--threads", "1")
        runs4 = dump(big, fmt, "--recovered", "--run-chunks", "1", "--threads", "4")
        check(runs == whole and runs4 == whole, f"{fmt}: the runs give other recovered records than one read")
        plain = dump(big, fmt, "--run-chunks", "1", "--threads", "1")
        check(runs.startswith(plain), f"{fmt}: live lines changed")
        extra = runs[len(plain):].splitlines()
        if fmt == "--jsonl":
            got = [json.loads(l)["recordId"] for l in extra]
        else:
            got = [int(ET.fromstring(l)[0].find("{*}System/{*}EventRecordID").text) for l in extra]
        check(got == [rid for _, rid in hidden2], f"{fmt}: recovered {got[:5]}.. ({len(got)}), "
                                                  f"expected {[r for _, r in hidden2][:5]}.. ({len(hidden2)})")

    # Logs read in runs of other shapes, each with records in unused space:
    # read whole, the recovered records are exactly `expected` ((offset in
    # the file, id), in file order); read in runs of any size on any number
    # of threads, the output is that of the whole read, byte for byte.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "evtx"))
    import make_big_log  # noqa: E402

    def write_edited(name, b, chunks):
        struct.pack_into("<H", b, 42, chunks)
        seal_file_header(b)
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(b)
        return path

    def move(recs, by_chunks):
        return [(at + by_chunks * CHUNK, rid) for at, rid in recs]

    def set_apart():
        """Chunks whose ids meet read together as a set of chunks apart in
        the file: chunk 2 lowered (its hidden records listed by no chunk),
        and behind the log chunk 2 of another log with the same ids and
        other values, lowered further: its records lose to chunk 2's or are
        listed by no chunk, so all of them are recovered, at their offsets
        behind the log."""
        b = write_log(os.path.join(tmp, "SetA.evtx"), 900, "user")
        other = write_log(os.path.join(tmp, "SetB.evtx"), 900, "acct")
        chunks = (len(b) - HEADER) // CHUNK
        at = HEADER + 2 * CHUNK
        check(chunks >= 4 and b[at + 8:at + 40] == other[at + 8:at + 40], "the two logs' chunk 2 hold the same ids")
        hidden = keep_first(b, 2, 60)
        moved = move(records(other, 2), chunks - 2)
        keep_first(other, 2, 50)
        b += other[at:at + CHUNK]
        return write_edited("set-apart.evtx", b, chunks + 1), hidden + moved

    def windows():
        """More chunks meet than a set holds (a chunk whose records checksum
        fails holds an id past every other chunk), so they are read in
        windows of ids: records hidden in that chunk (read by every window)
        and in chunks further on."""
        base = write_log(os.path.join(tmp, "Base.evtx"), 900, "user")
        pieces = [bytes(base[k:k + CHUNK]) for k in range(HEADER, len(base) - CHUNK + 1, CHUNK)]
        b, rid = bytearray(base[:HEADER]), 1
        for k in range(90):
            c, rid = make_big_log.renumber(pieces[k % len(pieces)], rid)
            b += c
        hidden = []
        for chunk in (10, 30, 60):
            hidden += keep_first(b, chunk, 40)
        c10 = HEADER + 10 * CHUNK
        struct.pack_into("<Q", b, records(b, 10)[-1][0] + 8, rid + 50)  # past every chunk
        struct.pack_into("<I", b, c10 + 52, struct.unpack_from("<I", b, c10 + 52)[0] ^ 1)  # records checksum fails
        struct.pack_into("<QQ", b, 16, 89, rid + 51)
        return write_edited("windows.evtx", b, 90), sorted(hidden)

    def out_of_order():
        """Chunks 1 and 3 swapped in the file, each lowered: read in runs by
        their ids, their recovered records still come in file order."""
        b = write_log(os.path.join(tmp, "Swapped.evtx"), 900, "user")
        chunks = (len(b) - HEADER) // CHUNK
        hidden1, hidden3 = keep_first(b, 1, 40), keep_first(b, 3, 40)
        one, three = HEADER + CHUNK, HEADER + 3 * CHUNK
        b[one:one + CHUNK], b[three:three + CHUNK] = b[three:three + CHUNK], b[one:one + CHUNK]
        return write_edited("swapped.evtx", b, chunks), move(hidden3, -2) + move(hidden1, 2)

    def same_event_twice():
        """Chunk 1 lowered, and a copy of it behind the log whose listed
        records take ids past every other: its unused space holds the same
        events as chunk 1's, in another run, recovered once (chunk 1's)."""
        b = write_log(os.path.join(tmp, "Twice.evtx"), 900, "user")
        chunks = (len(b) - HEADER) // CHUNK
        hidden = keep_first(b, 1, 40)
        last = records(b, chunks - 1)[-1][1]
        copy, _ = make_big_log.renumber(bytes(b[HEADER + CHUNK:HEADER + 2 * CHUNK]), last + 1)
        b += copy
        return write_edited("twice.evtx", b, chunks + 1), hidden

    for make in (set_apart, windows, out_of_order, same_event_twice):
        path, expected = make()
        name = make.__name__
        for fmt in ("--jsonl", "--xml"):
            whole = dump(path, fmt, "--recovered", "--run-chunks", "4096", "--threads", "1")  # one read
            plain = dump(path, fmt, "--run-chunks", "4096", "--threads", "1")
            check(whole.startswith(plain), f"{name} {fmt}: live lines changed")
            extra = whole[len(plain):].splitlines()
            # XML: where each lies; JSON lines: its id (its record header's;
            # the windows' chunks are renumbered copies, their events' own
            # EventRecordID unchanged).
            if fmt == "--xml":
                got = [int(ET.fromstring(l).get("FileOffset"), 16) for l in extra]
            else:
                got = [json.loads(l)["recordId"] for l in extra]
            check(got == [at if fmt == "--xml" else rid for at, rid in expected],
                  f"{name} {fmt}, read whole: recovered {got[:3]}..{got[-3:]} ({len(got)}), "
                  f"expected {expected[:3]}..{expected[-3:]} ({len(expected)})")
            for options in (("--run-chunks", "1", "--threads", "1"), ("--run-chunks", "1", "--threads", "4"),
                            ("--run-chunks", "2", "--threads", "3")):
                runs = dump(path, fmt, "--recovered", *options)
                check(runs == whole, f"{name} {fmt} {options}: the runs give other recovered records than one read: "
                                     f"{len(runs[len(plain):].splitlines())} lines, {len(extra)} expected, "
                                     f"{runs[len(plain):][:300]!r}")
                if fmt == "--xml":
                    count = dump(path, "--count-recovered", *options)
                    check(count == f"{len(expected)}\t{path}\n", f"{name} {options}: --count-recovered says {count!r}")
        if name == "set_apart":
            values = [json.dumps(json.loads(l)["data"]) for l in dump(path, "--jsonl", "--recovered").splitlines()
                      if l.startswith(MARK)]
            check([("acct" in v) for v in values] == [at >= HEADER + 3 * CHUNK for at, _ in expected],
                  "set_apart: the records behind the log recovered with their own values")

for f in failures:
    print("FAIL:", f)
print("recovered dump checks:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
