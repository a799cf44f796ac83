#!/usr/bin/env python3
"""evtx-dump as a user meets it: exit codes, messages naming the file, the
exact JSON keys, XML lines, and a damaged file dumped in full with the
damage listed on stderr.  The named values (eventData) and the System
element's EventRecordID are checked against python-evtx on real logs.

Usage: dump_tool_test.py PATH/TO/evtx-dump SAMPLES_DIR [PATH/TO/evtlog]
"""
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.append("/usr/lib/python3/dist-packages")  # Debian's python3-evtx
import Evtx.Evtx as PyEvtx

KEYS = ["recordId", "timeCreated", "provider", "eventId", "qualifiers", "level", "task", "opcode",
        "keywords", "processId", "threadId", "channel", "computer", "data"]
NEW_KEYS = ["eventData", "file"]
NS = "{http://schemas.microsoft.com/win/2004/08/events/event}"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    # The timeout only turns a hang into a failure (it measures nothing).
    try:
        p = subprocess.run([DUMP, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return None, "", "hung"
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


DUMP, SAMPLES = sys.argv[1], sys.argv[2]
EVTLOG = sys.argv[3] if len(sys.argv) > 3 else None
good = os.path.join(SAMPLES, "format", "security.evtx")
damaged = os.path.join(SAMPLES, "format", "sample_with_a_bad_chunk_magic.evtx")

# JSON lines: exactly the keys, in order, one object per record.
rc, out, err = run(good, "--jsonl")
check(rc == 0, f"good file: exit {rc}")
lines = out.splitlines()
check(len(lines) == 2261, f"good file: {len(lines)} lines")
first = json.loads(lines[1])
check(list(first) == KEYS[:1] + ["eventRecordId"] + KEYS[1:] + NEW_KEYS, f"keys {list(first)}")
check(first["file"] == good, first["file"])
check(first["recordId"] == 2 and first["eventId"] == 4624 and first["qualifiers"] is None,
      f"record 2: {first}")
check(first["timeCreated"] == "2016-07-08T18:12:51.6816408Z", first["timeCreated"])
check(first["keywords"] == "0x8020000000000000", first["keywords"])
check(first["data"][3] == "0x0" and first["data"][7] == "0x3e7", first["data"])

# XML: one event per line, in record order.
rc, out, err = run(good, "--xml")
events = [l for l in out.split("\n") if l.startswith("<Event ")]
check(rc == 0 and len(events) == 2261, f"xml: exit {rc}, {len(events)} events")
check(out.startswith("<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"), out[:80])

# XML: one event per line also where texts hold line breaks (an RDP
# tunnel's 5156 events carry CR LF in their data): each written as a
# character reference, so that the line parses to the event's own text,
# the --jsonl values' (CR kept, which a raw CR LF would lose to the
# parser's line-end rule).  Every line is one event.
def one_line_events(path):
    rc, out, err = run(path, "--xml")
    lines = out.split("\n")
    check(rc == 0 and lines[-1] == "", f"{path}: exit {rc}, output not ended by a line feed")
    objs = [json.loads(l) for l in run(path, "--jsonl")[1].splitlines()]
    check(len(lines) - 1 == len(objs), f"{path}: {len(lines) - 1} lines for {len(objs)} events")
    for line, o in zip(lines, objs):
        try:
            ev = ET.fromstring(line)
        except ET.ParseError as e:
            check(False, f"{path}: record {o['recordId']}: {e}: {line[:200]}")
            continue
        ours = {d.get("Name"): d.text or "" for d in ev.iter(NS + "Data") if d.get("Name") is not None}
        want = {k: v for k, v in o["eventData"].items() if k in ours}
        check(ours == want, f"{path}: record {o['recordId']}: XML texts {ours} against {want}")
    return objs


tunnel = os.path.join(SAMPLES, "attack", "Command_and_Control_DE_RDP_Tunnel_5156.evtx")
objs = one_line_events(tunnel)
check(sum(any("\n" in v for v in o["eventData"].values()) for o in objs) >= 3, f"{tunnel}: too few line breaks")
if EVTLOG:
    # Writer-made: CR, LF and tab in a value, in a Data name (an attribute
    # value, where a parser reads raw ones as spaces) and alone.
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "Application.evtx")
        for data in (["a\r\nb\tc\n", "Two\nLines\tTab=x\ry", "Lone\r=\r"], ["\n\n=\t"]):
            subprocess.run([EVTLOG, "append", log, "--provider", "Breaks", "--id", "9"]
                           + [a for d in data for a in ("--data", "Text=" + d if "=" not in d else d)],
                           check=True, stdout=subprocess.DEVNULL)
        objs = one_line_events(log)
        check([list(o["eventData"].items()) for o in objs] ==
              [[("Text", "a\r\nb\tc\n"), ("Two\nLines\tTab", "x\ry"), ("Lone\r", "\r")], [("\n\n", "\t")]],
              f"line breaks: {[o['eventData'] for o in objs]}")

# The command line: --help and --version on stdout with exit 0; --threads N
# and --threads=N alike; an unknown option or a bad number is an error with
# the usage on stderr (exit 2), never taken for a file.
rc, out, err = run("--help")
check(rc == 0 and out.startswith("usage: evtx-dump") and "--threads N" in out and err == "", f"--help: {rc} {out[:80]}")
rc, out, err = run("--version")
check(rc == 0 and out.startswith("evtx-dump ") and out.count("\n") == 1, f"--version: {rc} {out}")
rc, out_n, err = run("--threads", "1", "--jsonl", good)
rc2, out_eq, err2 = run("--threads=3", "--jsonl", good)
check(rc == 0 and rc2 == 0 and err == "" and out_n == out_eq and len(out_n.splitlines()) == 2261,
      f"--threads N / =N: exit {rc} {rc2}, {err[:200]}")
for bad, why in [(["--frobnicate", good], "unknown option '--frobnicate'"),
                 (["--threads", "x", good], "--threads: 'x' is not a number"),
                 (["--threads=0", good], "--threads: '0' is not a number"),
                 ([good, "--threads"], "--threads needs a number"),
                 ([], "no file given")]:
    rc, out, err = run(*bad)
    check(rc == 2 and out == "" and f"evtx-dump: {why}" in err and "usage: evtx-dump" in err,
          f"{bad}: exit {rc}, stdout {out[:60]!r}, stderr {err[:200]!r}")
rc, out, err = run("--", "--jsonl")
check(rc == 1 and "--jsonl: cannot open" in err, f"-- then a file named --jsonl: exit {rc} {err}")

# Read in runs of chunks (down to one chunk a run) the output is the same as
# read whole: the same records in the same order, the same damage listed,
# also for logs whose chunks are out of order and hold stale records.
for name in ["security.evtx", "sample_with_a_bad_chunk_magic.evtx",
             "2-vss_0-Microsoft-Windows-RemoteDesktopServices-RdpCoreTS%4Operational.evtx",
             "2-system-Microsoft-Windows-LiveId%4Operational.evtx"]:
    path = os.path.join(SAMPLES, "format", name)
    whole = run(path, "--jsonl", "--run-chunks=4096")
    for chunks in ("1", "2"):
        runs = run(path, "--jsonl", "--run-chunks", chunks, "--threads=3")
        check(runs[0] == whole[0] and runs[1] == whole[1] and sorted(runs[2].splitlines()) == sorted(whole[2].splitlines()),
              f"{name} in runs of {chunks} chunks: exit {runs[0]}, {len(runs[1].splitlines())} of "
              f"{len(whole[1].splitlines())} records, stderr {runs[2][:300]}")

# Several files on one command line: each dumped as when it is alone, in
# order, at any thread count; the workers are counted from all the files'
# chunks, and a file whose size is not known ahead (not a regular file) or
# that is missing leaves them as asked.
small = os.path.join(SAMPLES, "format", "sample_with_a_bad_chunk_magic.evtx")
with tempfile.TemporaryDirectory() as tmp:
    with open(good, "rb") as f:
        data = f.read()
    # A log of 90 chunks (the good log's chunks again and again, as
    # duplicate copies): more than one worker's share.
    grown = os.path.join(tmp, "grown.evtx")
    body = data[4096:]
    with open(grown, "wb") as f:
        f.write(data[:4096] + body + body + body[:24 * 65536])
    for files in ([good, small], [small, grown, good], [good, "/dev/null", small], [small, os.path.join(tmp, "none")]):
        for threads in ("1", "4", "15"):
            together = run("--xml", "--threads=" + threads, *files)
            alone = [run("--xml", "--threads=" + threads, f) for f in files]
            check(together[1] == "".join(a[1] for a in alone) and together[2] == "".join(a[2] for a in alone)
                  and together[0] == max(a[0] for a in alone),
                  f"{[os.path.basename(f) for f in files]} at {threads} threads: exit {together[0]}, "
                  f"{together[1].count(chr(10))} of {sum(a[1].count(chr(10)) for a in alone)} events, "
                  f"stderr {together[2][:300]!r}")

# Chunks written twice (each right after itself, or the log's chunks all
# again after its end) are read in sets of the chunks whose ids meet, not as
# a whole mapped log: the same records in the same order, each id once, the
# same damage listed, whatever the runs; and their ids ascend.
with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(SAMPLES, "format", "security.evtx"), "rb") as f:
        base = f.read()
    header, body = base[:4096], base[4096:]
    chunks = [body[k:k + 65536] for k in range(0, len(body) - 65535, 65536)]
    for name, layout in [("each chunk twice", [c for c in chunks for _ in (0, 1)]),
                         ("the chunks again after the end", chunks + chunks),
                         ("three chunks twice", chunks[:3] + chunks[2:5] + chunks[5:])]:
        path = os.path.join(tmp, "doubled.evtx")
        with open(path, "wb") as f:
            f.write(header + b"".join(layout))
        whole = run(path, "--jsonl", "--run-chunks=4096")
        ids = [json.loads(l)["recordId"] for l in whole[1].splitlines()]
        check(whole[0] == 0 and ids == sorted(set(ids)) and len(ids) > 2000,
              f"{name}: exit {whole[0]}, {len(ids)} records, ascending once each: {ids == sorted(set(ids))}")
        # Read set by set, the copies a set skips are told just before its
        # records, not all before the first record (as a log read whole).
        merged = subprocess.run([DUMP, path, "--jsonl", "--run-chunks=1", "--threads=2"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT).stdout.decode("utf-8").splitlines()
        told = [k for k, l in enumerate(merged) if "duplicate copy skipped" in l]
        first_record = next((k for k, l in enumerate(merged) if l.startswith("{")), len(merged))
        check(told and told[-1] > first_record, f"{name}: the skipped copies told before every record ({len(told)} told)")
        for chunks_per_run in ("1", "3"):
            runs = run(path, "--jsonl", "--run-chunks", chunks_per_run, "--threads=3")
            check(runs[0] == whole[0] and runs[1] == whole[1] and sorted(runs[2].splitlines()) == sorted(whole[2].splitlines()),
                  f"{name} in runs of {chunks_per_run} chunks: exit {runs[0]}, {len(runs[1].splitlines())} of "
                  f"{len(whole[1].splitlines())} records, stderr {runs[2][:300]}")

# A chunk whose records checksum fails holding a record whose id lies past
# every other chunk's: its ids meet those of the 90 chunks after it, more
# than one set holds, so the set is read in windows of ids, each with the
# chunks reaching into it: still the records of the log read whole, in its
# order, and its damage told once, after the records of the chunks before.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "evtx"))
import make_big_log  # noqa: E402


def renumbered_log(chunks=100):
    """The sample Security log's file header and its chunks repeated to
    `chunks`, the records numbered on from 1; and the next free id."""
    with open(os.path.join(SAMPLES, "format", "security.evtx"), "rb") as f:
        base = f.read()
    pieces = [base[k:k + 65536] for k in range(4096, len(base) - 65535, 65536)]
    pieces = [c for c in pieces if c[:8] == b"ElfChnk\0"]
    body, rid = [], 1
    while len(body) < chunks:
        c, rid = make_big_log.renumber(pieces[len(body) % len(pieces)], rid)
        if c:
            body.append(c)
    return base[:4096], body, rid


with tempfile.TemporaryDirectory() as tmp:
    header, chunks, rid = renumbered_log()
    body = [bytearray(c) for c in chunks]
    wide = body[10]
    recs = []
    off = 512
    while struct.unpack_from("<I", wide, off)[0] == 0x2a2a:
        recs.append(off)
        off += struct.unpack_from("<I", wide, off + 4)[0]
    struct.pack_into("<Q", wide, recs[-1] + 8, rid + 50)  # past every chunk
    struct.pack_into("<I", wide, 52, struct.unpack_from("<I", wide, 52)[0] ^ 1)  # records checksum fails
    path = os.path.join(tmp, "wide.evtx")
    with open(path, "wb") as f:
        f.write(header + b"".join(bytes(c) for c in body))
    whole = run(path, "--jsonl", "--run-chunks=4096")
    ids = [json.loads(l)["recordId"] for l in whole[1].splitlines()]
    check(whole[0] == 0 and ids == sorted(ids) and ids[-1] == rid + 50 and "chunk 10" in whole[2],
          f"wide chunk read whole: exit {whole[0]}, {len(ids)} records, last {ids[-1] if ids else None}")
    for chunks_per_run in ("1", "4"):
        runs = run(path, "--jsonl", "--run-chunks", chunks_per_run, "--threads=3")
        check(runs[0] == whole[0] and runs[1] == whole[1] and sorted(runs[2].splitlines()) == sorted(whole[2].splitlines()),
              f"wide chunk in runs of {chunks_per_run}: exit {runs[0]}, {len(runs[1].splitlines())} of "
              f"{len(whole[1].splitlines())} records, stderr {runs[2][:300]} / {whole[2][:300]}")
    merged = subprocess.run([DUMP, path, "--jsonl", "--run-chunks=1", "--threads=2"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT).stdout.decode("utf-8").splitlines()
    told = [k for k, l in enumerate(merged) if "chunk 10" in l and "recordsCrc" in l]
    first_record = next((k for k, l in enumerate(merged) if l.startswith("{")), len(merged))
    check(len(told) == 1 and told[0] > first_record, f"wide chunk: its damage told at {told}, first record at {first_record}")

# A log cut while it is dumped (the dump held up writing its first piece of
# output into a full pipe): never a fault, but the records read before the
# cut, the cut told, exit 1 -- read in runs, and read whole (mapped: more
# than a set's worth of chunks claim the same ids).
with tempfile.TemporaryDirectory() as tmp:
    header, body, rid = renumbered_log()
    for name, chunks, kept in (("read in runs", body, 12), ("read whole", [body[0]] * 70 + body[1:], 72)):
        path = os.path.join(tmp, "cut.evtx")
        with open(path, "wb") as f:
            f.write(header + b"".join(chunks))
        whole = subprocess.run([DUMP, "--xml", "--threads=1", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        with tempfile.TemporaryFile() as errors:
            p = subprocess.Popen([DUMP, "--xml", "--threads=1", path], stdout=subprocess.PIPE, stderr=errors)
            first = p.stdout.read(4096)  # its first piece is being written, into a full pipe
            os.truncate(path, 4096 + kept * 65536)
            rest = p.communicate(timeout=60)[0]
            errors.seek(0)
            out, err = first + rest, errors.read().decode("utf-8")
        check(whole.returncode == 0 and p.returncode == 1 and "(the file was cut while being read)" in err,
              f"{name}, cut while dumped: exit {p.returncode} (whole file {whole.returncode}), stderr {err[:300]}")
        check(len(out) > 65536 and whole.stdout.startswith(out) and (not out or out.endswith(b"\n")),
              f"{name}, cut while dumped: {len(out)} bytes, not the start of the {len(whole.stdout)} of the file")

# The same on mutants (the mutation run's edits: chunks swapped, copied over
# others, bits flipped with the checksums resealed or not, ...).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz"))
import mutate  # noqa: E402
rng = random.Random(18)
with tempfile.TemporaryDirectory() as tmp:
    for name in ["security.evtx", "2-vss_0-Microsoft-Windows-RemoteDesktopServices-RdpCoreTS%4Operational.evtx"]:
        with open(os.path.join(SAMPLES, "format", name), "rb") as f:
            base = f.read()
        for k in range(30):
            data = bytearray(base)
            kind = mutate.mutate(data, rng)
            path = os.path.join(tmp, "mutant.evtx")
            with open(path, "wb") as f:
                f.write(data)
            whole = run(path, "--jsonl", "--run-chunks=4096")
            runs = run(path, "--jsonl", "--run-chunks=1", "--threads=3")
            check(runs[0] == whole[0] and runs[1] == whole[1] and sorted(runs[2].splitlines()) == sorted(whole[2].splitlines()),
                  f"{name} mutant {k} ({kind}) in runs of 1 chunk: {len(runs[1].splitlines())} of "
                  f"{len(whole[1].splitlines())} records")

# A damaged file: every intact record, damage on stderr, exit 0.
rc, out, err = run(damaged, "--jsonl")
check(rc == 0, f"damaged: exit {rc}")
check("chunk.magic" in err and damaged in err, f"damaged: stderr {err[:300]}")
check(all("error" not in json.loads(l) for l in out.splitlines()), "damaged: error records")

with tempfile.TemporaryDirectory() as tmp:
    # Not an EVTX file: exit 2, named on stderr; the other files still dumped.
    text = os.path.join(tmp, "notes.txt")
    with open(text, "w") as f:
        f.write("not a log\n")
    rc, out, err = run(text, good, "--jsonl")
    check(rc == 2, f"not evtx: exit {rc}")
    check(text in err, f"not evtx: stderr {err}")
    check(len(out.splitlines()) == 2261, "not evtx: the good file was not dumped")
    # A record whose binary XML is broken is not an event: it is named on
    # stderr and left out, and the dump goes on.
    with open(good, "rb") as f:
        data = bytearray(f.read())
    rec = 4096 + 512
    for _ in range(3):
        rec += int.from_bytes(data[rec + 4:rec + 8], "little")
    data[rec + 24 + 4 + 10 + 24 + 4] = 0x1f  # first token of the record's template body
    broken = os.path.join(tmp, "broken.evtx")
    with open(broken, "wb") as f:
        f.write(data)
    rc, out, err = run(broken, "--jsonl")
    objs = [json.loads(l) for l in out.splitlines()]
    broken_id = int.from_bytes(data[rec + 8:rec + 16], "little")
    check(rc == 0, f"broken record: exit {rc}")
    check(len(objs) == 2260 and all("error" not in o for o in objs), f"broken record: {len(objs)} lines")
    check(broken_id not in [o["recordId"] for o in objs], "broken record: listed")
    check(f"record {broken_id}," in err and "record.binxml" in err and broken in err, f"broken record: stderr {err[:300]}")
    # A file that cannot be read: exit 1, named with the reason; the files
    # after it are still dumped.
    missing = os.path.join(tmp, "missing.evtx")
    rc, out, err = run(missing, good, "--jsonl")
    check(rc == 1 and f"{missing}: cannot open: No such file or directory" in err, f"missing: exit {rc} {err}")
    check(len(out.splitlines()) == 2261, "missing: the good file after it was not dumped")
    # Files that are not regular files, a FIFO with no writer among them
    # (opening it to read would wait for a writer): refused at once, by name.
    fifo = os.path.join(tmp, "no-writer.fifo")
    os.mkfifo(fifo)
    for what, path in (("fifo", fifo), ("directory", tmp)):
        rc, out, err = run(path, good, "--jsonl")
        reason = "a directory" if what == "directory" else "not a regular file"
        check(rc == 1 and f"{path}: cannot read: {reason}" in err, f"{what}: exit {rc} {err[:200]}")
        check(len(out.splitlines()) == 2261, f"{what}: the good file after it was not dumped")
    os.unlink(fifo)

    # A log past 4 GiB (sparse: chunks 10.. of the good log written from
    # chunk 65,536 on, zeros between): every record, as in the log itself.
    big = os.path.join(tmp, "past-4gib.evtx")
    with open(good, "rb") as f:
        data = f.read()
    chunks = (len(data) - 4096) // 65536
    with open(big, "wb") as f:
        f.write(data[:4096 + 10 * 65536])
        for i in range(10, chunks):
            f.seek(4096 + (65536 + i - 10) * 65536)
            f.write(data[4096 + i * 65536:4096 + (i + 1) * 65536])
    rc_small, small_out, _ = run(good, "--xml", "--threads=1")
    for threads in ("1", "4"):
        rc, out, err = run(big, "--xml", "--threads=" + threads)
        check(rc == 0 and out == small_out,
              f"past 4 GiB, {threads} threads: exit {rc}, {out.count(chr(10))} of {small_out.count(chr(10))} events")
    os.unlink(big)



def reference_names(path, limit=400):
    """Per EventRecordID, python-evtx's (names, texts) of EventData's Data
    Name= elements and of UserData's leaf elements, in document order, for
    the first `limit` records (python-evtx is slow)."""
    out = {}
    with PyEvtx.Evtx(path) as log:
        for rec in log.records():
            if len(out) >= limit:
                break
            try:
                ev = ET.fromstring(rec.xml())
            except Exception:
                continue
            rid = int(ev.find(f"{NS}System/{NS}EventRecordID").text)
            items = []
            ed = ev.find(f"{NS}EventData")
            if ed is not None:
                items += [(d.get("Name"), d.text or "") for d in ed if d.get("Name") is not None]
            ud = ev.find(f"{NS}UserData")
            if ud is not None:
                items += [(e.tag.split("}")[-1], e.text or "") for e in ud.iter() if e is not ud and len(e) == 0]
            out.setdefault(rid, items)
    return out


def same_text(ours, theirs):
    ours = ours.replace("\r\n", "\n")  # the reference's XML parser turns CR LF into LF
    ours = "".join(c for c in ours if c >= " " or c in "\n\t")  # and python-evtx drops control characters
    if ours == theirs or ours.lower() == theirs.lower():
        return True
    if len(ours) == 28 and ours[10] == "T" and ours.endswith("Z"):  # times: the reference gives microseconds
        return ours[:19].replace("T", " ") == theirs[:19]
    try:  # hex written padded or in decimal by the reference
        return int(ours, 0) == int(theirs, 0)
    except ValueError:
        return False


def grouped(event_data):
    """eventData with each repeat ("Key#2", "Key#3" ...) put back under its
    key: key -> its texts in order when it repeats, else its text."""
    out = {}
    for k, v in event_data.items():
        base, _, number = k.rpartition("#")
        if base in out and number.isdigit() and k not in out:
            prev = out[base]
            out[base] = (prev if isinstance(prev, list) else [prev]) + [v]
        else:
            out[k] = v
    return out


# Named values and EventRecordID on real logs, names from python-evtx: Security
# EventData, log-cleared 1102 (UserData; an exported log whose record headers
# were renumbered) and RDP logon 1149 (UserData Param1..3).
named_samples = [good, os.path.join(SAMPLES, "attack", "Defense_Evasion_DE_1102_security_log_cleared.evtx"),
                 os.path.join(SAMPLES, "format", "2-vss_0-Microsoft-Windows-TerminalServices-RemoteConnectionManager"
                              "%4Operational.evtx")]
rc, out, err = run(*named_samples, "--jsonl")
check(rc == 0, f"named: exit {rc}")
by_file = {}
for line in out.splitlines():
    o = json.loads(line)
    by_file.setdefault(o["file"], []).append(o)
check(list(by_file) == named_samples, f"named: files {list(by_file)}")
renumbered = 0
for path in named_samples:
    ref = reference_names(path)
    objs = [o for o in by_file.get(path, []) if "error" not in o]
    check(len(objs) >= len(ref) > 0, f"{path}: {len(objs)} records, reference {len(ref)}")
    compared = 0
    for o in objs:
        renumbered += o["eventRecordId"] != o["recordId"]
        items = ref.get(o["eventRecordId"])
        if items is None:
            continue
        compared += 1
        ours = grouped(o["eventData"])
        # python-evtx writes an absent optional value as an empty element;
        # the event leaves it out.  Every other reference name is ours, and
        # every name of ours is the reference's.
        want = {}
        for k, v in items:
            want.setdefault(k, []).append(v)
        names = [k for k, v in items if v != "" or k in ours]
        ok = set(ours) == set(names) and list(ours) == list(dict.fromkeys(names))
        for k, v in ours.items():
            vals = v if isinstance(v, list) else [v]
            theirs = want.get(k, [])
            if len(theirs) != len(vals):  # the reference's empty elements for absent values
                theirs = [t for t in theirs if t != ""]
            ok = ok and len(vals) == len(theirs) and all(same_text(a, b) for a, b in zip(vals, theirs))
        check(ok, f"{path} record {o['eventRecordId']}: ours {ours} reference {items}")
    check(compared == len(ref), f"{path}: compared {compared} of {len(ref)} records")
check(renumbered > 0, "no renumbered record among the samples")
cleared = [o for o in by_file.get(named_samples[1], []) if o.get("eventId") == 1102]
check(cleared and cleared[0]["data"] == [] and cleared[0]["eventData"].get("SubjectUserName") == "user01",
      f"1102: {cleared[:1]}")
rdp = [o for o in by_file.get(named_samples[2], []) if o.get("eventId") == 1149]
check(rdp and sorted(rdp[0]["eventData"]) == ["Param1", "Param2", "Param3"], f"1149: {rdp[:1]}")

# A name given more than once keeps every value, each a string under a key
# of its own in document order: "Path", then "Path#2" ... skipping a key the
# event has already (here a Data item named "Path#2" itself).
if EVTLOG:
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "Application.evtx")
        subprocess.run([EVTLOG, "append", log, "--provider", "Repeat", "--id", "7", "--data", "Path=a",
                        "--data", "Other=x", "--data", "Path=b", "--data", "=unnamed"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([EVTLOG, "append", log, "--provider", "Repeat", "--id", "8", "--data", "Path=a",
                        "--data", "Path=b", "--data", "Path#2=c", "--data", "Path=d"],
                       check=True, stdout=subprocess.DEVNULL)
        rc, out, err = run(log, "--jsonl")
        o, o2 = (json.loads(l) for l in out.splitlines()[:2])
        check(list(o["eventData"].items()) == [("Path", "a"), ("Other", "x"), ("Path#2", "b")]
              and o["data"] == ["a", "x", "b", "unnamed"], f"repeated names: {o}")
        check(list(o2["eventData"].items()) == [("Path", "a"), ("Path#3", "b"), ("Path#2", "c"), ("Path#4", "d")],
              f"repeated names beside a name of that form: {o2}")

# Records whose names agree in count, lengths and first letters but not in
# full, in turn in one log: each record's keys are its own names.
if EVTLOG:
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "Application.evtx")
        cases = [["Path", "Port"], ["Pack", "Pint"], ["Path", "Port"], ["Path", "Path"], ["Pack", "Pint"],
                 ["Path", "Path#2", "Path"], ["Path", "Path", "Path"]]
        want = [["Path", "Port"], ["Pack", "Pint"], ["Path", "Port"], ["Path", "Path#2"], ["Pack", "Pint"],
                ["Path", "Path#2", "Path#3"], ["Path", "Path#2", "Path#3"]]
        for i, names in enumerate(cases):
            subprocess.run([EVTLOG, "append", log, "--provider", "Keys", "--id", str(20 + i)]
                           + [a for k, n in enumerate(names) for a in ("--data", f"{n}={k}")],
                           check=True, stdout=subprocess.DEVNULL)
        for threads in ("1", "4"):
            rc, out, err = run(log, "--jsonl", "--threads=" + threads)
            got = [list(json.loads(l)["eventData"]) for l in out.splitlines()]
            check(rc == 0 and got == want, f"names alike, {threads} threads: {got}")

for f in failures:
    print("FAIL:", f)
print("dump tool checks:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
