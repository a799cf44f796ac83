#!/usr/bin/env python3
"""evtx-dump --recovered against libevtx's recovered records on the shared
samples: every record libevtx finds in a file's unused space whose id no
record it lists has is one evtx-dump lists too (live or recovered), unless
libevtx's XML of it holds names that are no names or does not render (a
stale record read through bytes that later records wrote over its
template or names; evtx-dump checks each name against its stored hash), or
the record's template instances name other templates than the ones
defined where they point (libevtx then renders its values under another
template's names).  Every
recovered line parses (JSON, and the XML form as one document per line),
carries the mark, and names an event; none repeats a live line; the
recovered lines come after every live one, and without the option none is
written.

With --report, prints per file where the two differ: the ids only libevtx
recovers and the ids only evtx-dump recovers (against libevtx's live and
recovered ids), and the totals.

Usage: recovered_references.py --dump PATH/TO/evtx-dump --samples DIR [--report]
"""
import argparse
import glob
import json
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.append("/usr/lib/python3/dist-packages")  # Debian's python3-libevtx
import pyevtx

NS = "{http://schemas.microsoft.com/win/2004/08/events/event}"


NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_.:-]*\Z")
TAG = re.compile(r"<(/?)([^\s>/=]*)")


def names_hold(xml):
    """False when libevtx's XML of a record holds names that are no names:
    a stale record whose template or names were overwritten by the chunk's
    later records, read through whatever bytes lie there now."""
    if xml is None:
        return False
    return all(NAME.match(name) for _, name in TAG.findall(xml) if not name.startswith(("!", "?")))


def instances_name_their_templates(data, rid):
    """Whether some record with header id `rid` in the file's bytes has a
    template instance (and nested instances in its values) whose template
    id is the first 4 bytes of the GUID of the definition it points at.  A
    stale record whose definition a later record wrote over points at
    another template's: libevtx then renders its values under that
    template's names (a date as "EventType", a GUID as "UtcTime")."""
    at = 0
    while True:
        at = data.find(b"**\0\0", at)
        if at < 0:
            return False
        start, at = at, at + 1
        if start + 24 > len(data) or struct.unpack_from("<Q", data, start + 8)[0] != rid:
            continue
        size = struct.unpack_from("<I", data, start + 4)[0]
        chunk = start - (start - 4096) % 65536
        if size < 42 or start + size > chunk + 65536:
            continue
        x = start + 24
        if data[x] != 0x0f or data[x + 4] != 0x0c:
            return True  # no template
        inst = [x + 4]
        count_at = x + 14
        if struct.unpack_from("<I", data, x + 4 + 6)[0] == x + 14 - chunk:
            count_at = x + 14 + 24 + struct.unpack_from("<I", data, x + 14 + 20)[0]
        if count_at + 4 <= start + size:
            count = struct.unpack_from("<I", data, count_at)[0]
            if count_at + 4 + 4 * count <= start + size:
                value = count_at + 4 + 4 * count
                for k in range(count):
                    vsize, vtype = struct.unpack_from("<HB", data, count_at + 4 + 4 * k)
                    q = value + 4 if data[value:value + 1] == b"\x0f" else value
                    if vtype == 0x21 and q + 10 <= value + vsize and data[q] == 0x0c:
                        inst.append(q)
                    value += vsize
        ok = True
        for i in inst:
            tid, def_at = struct.unpack_from("<II", data, i + 2)
            ok &= def_at + 8 <= 65536 and data[chunk + def_at + 4:chunk + def_at + 8] == struct.pack("<I", tid)
        if ok:
            return True


def libevtx_ids(path):
    """libevtx's live ids, and its recovered records as (id, names hold)."""
    f = pyevtx.file()
    f.open(path)
    live, recovered = set(), []
    for i in range(f.get_number_of_records()):
        try:
            live.add(f.get_record(i).get_identifier())
        except (IOError, OSError):
            pass
    for i in range(f.get_number_of_recovered_records()):
        try:
            r = f.get_recovered_record(i)
        except (IOError, OSError):
            continue
        try:
            xml = r.get_xml_string()
        except (IOError, OSError):
            xml = None
        recovered.append((r.get_identifier(), names_hold(xml)))
    f.close()
    return live, recovered


def dump(dump_path, path, *options):
    p = subprocess.run([dump_path, *options, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return p.stdout.decode("utf-8").splitlines()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--samples", required=True)
    ap.add_argument("--report", action="store_true")
    a = ap.parse_args()
    failures = []
    totals = {"libevtx": 0, "libevtxFiles": 0, "ours": 0, "oursFiles": 0, "garbled": 0, "other_template": 0}
    paths = sorted(glob.glob(os.path.join(a.samples, "**", "*.evtx"), recursive=True))
    for path in paths:
        name = os.path.relpath(path, a.samples)
        plain = dump(a.dump, path, "--jsonl")
        lines = dump(a.dump, path, "--jsonl", "--recovered")
        if lines[:len(plain)] != plain:
            failures.append(f"{name}: --recovered changes the live lines")
            continue
        ours_live = {json.loads(l)["recordId"] for l in plain}
        plain_set = set(plain)
        ours_rec = []
        for l in lines[len(plain):]:
            o = json.loads(l)
            if o.get("recovered") is not True or list(o)[0] != "recovered":
                failures.append(f"{name}: a recovered line without its mark: {l[:120]}")
                continue
            if "error" in o or o.get("eventId") is None:
                failures.append(f"{name}: recovered record {o.get('recordId')} is no event: {l[:160]}")
            unmarked = "{" + l[len('{"recovered": true, '):]
            if unmarked in plain_set:
                failures.append(f"{name}: recovered record {o['recordId']} repeats a live one")
            ours_rec.append(o["recordId"])
        xml_plain = dump(a.dump, path, "--xml")
        xml_lines = dump(a.dump, path, "--xml", "--recovered")
        xml_rec = xml_lines[len(xml_plain):]
        if xml_lines[:len(xml_plain)] != xml_plain or len(xml_rec) != len(ours_rec):
            failures.append(f"{name}: {len(xml_rec)} recovered XML lines, {len(ours_rec)} JSON lines")
        for l in xml_rec:
            try:
                root = ET.fromstring(l)
            except ET.ParseError as e:
                failures.append(f"{name}: recovered XML does not parse ({e}): {l[:120]}")
                continue
            if root.tag != "Recovered" or not root.get("FileOffset", "").startswith("0x") or \
                    len(root) != 1 or root[0].tag != NS + "Event":
                failures.append(f"{name}: recovered XML of another form: {l[:120]}")
        live, theirs_read = libevtx_ids(path)
        theirs = [i for i, _ in theirs_read]
        theirs_new = {i for i in theirs if i not in live}
        ours_all = ours_live | set(ours_rec)
        with open(path, "rb") as fh:
            data = fh.read()
        unlisted = {i: holds for i, holds in theirs_read if i not in live and i not in ours_all}
        garbled = sorted(i for i, holds in unlisted.items() if not holds)
        other_template = sorted(i for i, holds in unlisted.items()
                                if holds and not instances_name_their_templates(data, i))
        missed = sorted(i for i, holds in unlisted.items() if holds and i not in other_template)
        totals["garbled"] += len(garbled)
        totals["other_template"] += len(other_template)
        if missed:
            failures.append(f"{name}: libevtx recovers ids evtx-dump does not list: {missed[:20]}"
                            f"{' ...' if len(missed) > 20 else ''} ({len(missed)})")
        ours_new = [i for i in ours_rec if i not in live]
        totals["libevtx"] += len([i for i in theirs if i not in live])
        totals["libevtxFiles"] += bool(theirs_new)
        totals["ours"] += len(ours_new)
        totals["oursFiles"] += bool(ours_new)
        if a.report:
            only_ours = sorted(set(i for i in ours_rec if i not in live and i not in set(theirs)))
            only_theirs = sorted(theirs_new - ours_all)
            n_theirs = len([i for i in theirs if i not in live])
            if n_theirs != len(ours_new) or only_ours or only_theirs:
                print(f"{name}: libevtx {n_theirs} (of {len(theirs)}), evtx-dump {len(ours_new)} "
                      f"(of {len(ours_rec)}); only libevtx {len(only_theirs)} {only_theirs[:8]}; "
                      f"only evtx-dump {len(only_ours)} {only_ours[:8]}; of libevtx's not listed: names that are no names "
                      f"(or no XML) {len(garbled)}, read under another template {len(other_template)}")
    if a.report:
        print(f"records with ids no live record has: libevtx {totals['libevtx']} in {totals['libevtxFiles']} "
              f"files, evtx-dump {totals['ours']} in {totals['oursFiles']} files, of {len(paths)}; of libevtx's "
              f"records evtx-dump does not list: names that are no names (or no XML) {totals['garbled']}, read "
              f"under another template {totals['other_template']}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(paths)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
