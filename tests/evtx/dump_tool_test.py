#!/usr/bin/env python3
"""evtx-dump as a user meets it: exit codes, messages naming the file, the
exact JSON keys, XML lines, and a damaged file dumped in full with the
damage listed on stderr.

Usage: dump_tool_test.py PATH/TO/evtx-dump SAMPLES_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

KEYS = ["recordId", "timeCreated", "provider", "eventId", "qualifiers", "level", "task", "opcode",
        "keywords", "processId", "threadId", "channel", "computer", "data"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    p = subprocess.run([DUMP, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


DUMP, SAMPLES = sys.argv[1], sys.argv[2]
good = os.path.join(SAMPLES, "format", "security.evtx")
damaged = os.path.join(SAMPLES, "format", "sample_with_a_bad_chunk_magic.evtx")

# JSON lines: exactly the keys, in order, one object per record.
rc, out, err = run(good, "--jsonl")
check(rc == 0, f"good file: exit {rc}")
lines = out.splitlines()
check(len(lines) == 2261, f"good file: {len(lines)} lines")
first = json.loads(lines[1])
check(list(first) == KEYS, f"keys {list(first)}")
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
    check(f"record {broken_id}," in err and "record.binxml" in err, f"broken record: stderr {err[:300]}")
    # A file that cannot be read: exit 1.
    rc, out, err = run(os.path.join(tmp, "missing.evtx"))
    check(rc == 1 and "missing.evtx" in err, f"missing: exit {rc} {err}")

for f in failures:
    print("FAIL:", f)
print("dump tool checks:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
