#!/usr/bin/env python3
"""Compares evtx-dump --jsonl with two independent EVTX readers.

For every .evtx file under the sample folder the records are read three
ways: by our evtx-dump, by python-evtx (module Evtx) and by libevtx
(module pyevtx).  Each reference's XML is reduced to the fields of our
JSON lines.  Rules:

  * Every record that both references render alike must match ours field
    for field.
  * Every record that either reference renders must be rendered by ours too
    (on damaged files ours reads at least what each reference reads).

Only the references' own rendering habits are normalised, each below:

  * GUIDs: python-evtx writes lower case, libevtx upper case; we write the
    lower case of current Windows versions.  Compared without case.
  * Hex values (Keywords, HexInt32/HexInt64 data): both references pad to
    16 or 8 digits ("0x0000000000000004"); Windows writes "0x4".  Compared
    as numbers.
  * Times (TimeCreated and FILETIME data): python-evtx gives microseconds
    computed through a float and truncated, so they can be up to 2 us
    early (seen: 2.1 us), and drops ".000000"; libevtx gives nine digits (100 ns ticks and
    "00").  Compared as ticks, within 3 us for python-evtx.
  * Booleans: python-evtx writes Python's "True"/"False"; Windows and
    libevtx write "true"/"false".  Compared without case.
  * Binary data: python-evtx writes base64; Windows and libevtx write
    upper-case hex pairs.  A base64 value is compared by its bytes.
  * Line ends: the references' output is read back with an XML parser,
    which turns CR LF and lone CR into LF (XML end-of-line handling); ours
    keeps CR LF as Windows does.  Line ends are compared as LF.
  * Pointer-sized values (size_t, win:Pointer, e.g. ProcessId in
    Security_with_size_t.evtx): both references write them in decimal
    ("4"); Windows writes pointers in hex ("0x4", their HexInt64 out type),
    as we do.  A data value of ours in hex may match a reference's decimal
    of the same number.
  * Empty attributes: python-evtx writes an absent optional attribute as
    Qualifiers="" (Windows leaves it out); taken as absent.

Where the references disagree with each other nothing is asserted, and
the counts are printed.  Known cases, checked by hand against what
Windows shows:

  * Optional substitutions without a value as the only content of a Data
    element: python-evtx writes <Data Name='x'></Data>, libevtx leaves the
    element out.  Windows leaves it out (EvtRender drops an element whose
    content is an absent optional value), as we do.
  * String arrays: classic events keep their insertion strings as one
    string-array substitution inside one Data element.  Windows writes one
    <Data> per string, as libevtx and we do; python-evtx writes <string>
    children inside a single Data.
  * Control characters in values (0x03 in security.evtx record 55):
    python-evtx drops them; Windows and libevtx keep them, as we do.
  * CAPI2 logs hold UserData as nested binary XML whose elements carry no
    dependency id; python-evtx misreads every such record and fails, libevtx
    reads most.  We read them all; the records libevtx reads must match.
  * Records never completely written (the trailing size copy is zero or
    wrong: HelloForBusiness record 6, bad_chunk_magic 45933/46741/47640):
    python-evtx ignores the size copy and renders zero-filled or cut-off
    events; libevtx and Windows reject them.  Ours skips them and reports
    them (record.sizeCopy), so they are exempt from the "reads at least"
    rule when only python-evtx reads them.
  * Records written as plain binary XML without a template (forwarded
    events, MSExchange_Management_wec, issue_201): both references fail;
    Windows renders them from the stored XML, as we do.

Prints per-file and overall agreement; exit status 1 on any violation.
"""
import argparse
import json
import multiprocessing
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "{http://schemas.microsoft.com/win/2004/08/events/event}"
HEX_RE = re.compile(r"^0x[0-9a-fA-F]+$")
GUID_RE = re.compile(r"^\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\}$")
TIME_RE = re.compile(r"^(\d{4})-(\d\d)-(\d\d)[T ](\d\d):(\d\d):(\d\d)(?:\.(\d+))?Z?$")
FIELDS = ["timeCreated", "provider", "eventId", "qualifiers", "level", "task", "opcode", "keywords",
          "processId", "threadId", "channel", "computer", "data"]


def local(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def to_int(s):
    if s is None:
        return None
    s = s.strip()
    if s == "":
        return None
    try:
        return int(s, 16) if s.lower().startswith("0x") else int(s)
    except ValueError:
        return s


def time_ticks(s):
    """(ticks since 1601, tolerance in ticks) or None."""
    if s is None:
        return None
    m = TIME_RE.match(s.strip())
    if not m:
        return None
    import datetime
    y, mo, d, h, mi, se = (int(x) for x in m.groups()[:6])
    frac = m.group(7) or ""
    ticks_frac = int((frac + "0000000")[:7])
    try:
        dt = datetime.datetime(y, mo, d, h, mi, se)
    except ValueError:
        return None
    base = (dt - datetime.datetime(1601, 1, 1)).total_seconds()
    tol = 30 if len(frac) in (0, 6) else 0
    return int(base) * 10000000 + ticks_frac, tol


def canon_value(v):
    if v is None:
        return None
    if isinstance(v, int):
        return v
    v = v.replace("\r\n", "\n").replace("\r", "\n")
    if HEX_RE.match(v):
        return ("hex", int(v, 16))
    if GUID_RE.match(v):
        return v.lower()
    return v


def same_time(a, b):
    ta, tb = time_ticks(a), time_ticks(b)
    if ta is None or tb is None:
        return a == b
    return abs(ta[0] - tb[0]) <= max(ta[1], tb[1])


def same_data_value(x, y, ours_first):
    if canon_value(x) == canon_value(y) or (time_ticks(x) and same_time(x, y)):
        return True
    if not (isinstance(x, str) and isinstance(y, str)):
        return False
    if x in ("true", "false") and y.lower() == x:
        return True
    if ours_first and HEX_RE.match(x) and y.isdigit():
        return int(x, 16) == int(y)
    if ours_first and re.fullmatch(r"(?:[0-9A-F]{2})+", x) and re.fullmatch(r"[A-Za-z0-9+/]+=*", y):
        import base64
        import binascii
        try:
            return base64.b64decode(y, validate=True).hex().upper() == x
        except (binascii.Error, ValueError):
            return False
    return False


def same_field(name, a, b, ours_first=False):
    if name == "timeCreated":
        return same_time(a, b)
    if name == "data":
        if a is None or b is None or len(a) != len(b):
            return a == b
        return all(same_data_value(x, y, ours_first) for x, y in zip(a, b))
    if name == "keywords":
        return to_int(a) == to_int(b)
    return canon_value(a) == canon_value(b)


def diff(a, b, ours_first=False):
    return [f for f in FIELDS if not same_field(f, a.get(f), b.get(f), ours_first)]


def fields_from_xml(text):
    root = ET.fromstring(text)
    out = {f: None for f in FIELDS}
    sysel = root.find(NS + "System")
    if sysel is None:
        sysel = ET.Element("System")

    def child(name):
        return sysel.find(NS + name)

    def attr(el, name):
        if el is None:
            return None
        v = el.get(name)
        return v if v not in ("",) else None

    prov = child("Provider")
    out["provider"] = attr(prov, "Name")
    eid = child("EventID")
    out["eventId"] = to_int(eid.text) if eid is not None else None
    out["qualifiers"] = to_int(attr(eid, "Qualifiers"))
    for key, name in (("level", "Level"), ("task", "Task"), ("opcode", "Opcode")):
        el = child(name)
        out[key] = to_int(el.text) if el is not None else None
    kw = child("Keywords")
    out["keywords"] = kw.text.strip() if kw is not None and kw.text else None
    out["timeCreated"] = attr(child("TimeCreated"), "SystemTime")
    ex = child("Execution")
    out["processId"] = to_int(attr(ex, "ProcessID"))
    out["threadId"] = to_int(attr(ex, "ThreadID"))
    ch = child("Channel")
    out["channel"] = ch.text if ch is not None and ch.text else None
    co = child("Computer")
    out["computer"] = co.text if co is not None and co.text else None
    data = []
    for section in ("EventData", "UserData"):
        sec = root.find(NS + section)
        if sec is None:
            continue
        for el in sec.iter():
            if el is sec or local(el.tag) != "Data":
                continue
            if section == "EventData" and el not in list(sec):
                continue
            data.append("".join(el.itertext()))
    out["data"] = data
    return out


def read_python_evtx(path):
    import Evtx.Evtx as evtx
    got, failed = {}, 0
    try:
        with evtx.Evtx(path) as log:
            for rec in log.records():
                try:
                    got[rec.record_num()] = fields_from_xml(rec.xml())
                except Exception:
                    failed += 1
    except Exception:
        failed += 1
    return got, failed


def read_libevtx(path):
    import pyevtx
    got, failed = {}, 0
    f = pyevtx.file()
    try:
        f.open(path)
    except Exception:
        return got, 1
    for i in range(f.number_of_records):
        try:
            rec = f.get_record(i)
            got[rec.identifier] = fields_from_xml(rec.xml_string)
        except Exception:
            failed += 1
    f.close()
    return got, failed


UNFINISHED_RE = re.compile(r"record (\d+), offset 0x[0-9a-f]+: record\.sizeCopy:")


def read_ours(dump, path):
    p = subprocess.run([dump, "--jsonl", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got, errors = {}, {}
    unfinished = {int(m.group(1)) for m in UNFINISHED_RE.finditer(p.stderr.decode("utf-8", "replace"))}
    for line in p.stdout.decode("utf-8").splitlines():
        obj = json.loads(line)
        if "error" in obj:
            errors[obj["recordId"]] = obj["error"]
        else:
            got[obj["recordId"]] = obj
    return got, errors, unfinished, p.returncode


def compare_file(args):
    dump, path = args
    ours, our_errors, unfinished, rc = read_ours(dump, path)
    py, py_failed = read_python_evtx(path)
    lib, lib_failed = read_libevtx(path)
    problems = []
    if rc != 0:
        problems.append(f"evtx-dump exited with {rc}")
    both_alike = 0
    checked = 0
    for rid in sorted(set(py) | set(lib)):
        if rid not in ours and not (rid in unfinished and rid not in lib):
            why = our_errors.get(rid, "not listed")
            problems.append(f"record {rid}: a reference reads it, ours does not ({why})")
    for rid in sorted(set(py) & set(lib)):
        if diff(py[rid], lib[rid]):
            continue
        both_alike += 1
        if rid not in ours:
            continue
        checked += 1
        d = diff(ours[rid], lib[rid], True) or diff(ours[rid], py[rid], True)
        if d:
            f = d[0]
            problems.append(f"record {rid}: {f}: ours {ours[rid].get(f)!r} references {lib[rid].get(f)!r}")
    agree_py = sum(1 for r in py if r in ours and not diff(ours[r], py[r], True))
    agree_lib = sum(1 for r in lib if r in ours and not diff(ours[r], lib[r], True))
    return {
        "file": path, "ours": len(ours), "ourErrors": len(our_errors),
        "py": len(py), "pyFailed": py_failed, "lib": len(lib), "libFailed": lib_failed,
        "bothAlike": both_alike, "agreePy": agree_py, "agreeLib": agree_lib, "problems": problems,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--samples", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args()
    files = []
    for root, _, names in os.walk(a.samples):
        files += [os.path.join(root, n) for n in names if n.lower().endswith(".evtx")]
    files.sort()
    if not files:
        print("no sample files found under", a.samples)
        return 1
    with multiprocessing.Pool(a.jobs) as pool:
        results = pool.map(compare_file, [(a.dump, f) for f in files], chunksize=1)
    tot = {k: 0 for k in ("ours", "ourErrors", "py", "lib", "bothAlike", "agreePy", "agreeLib")}
    bad = 0
    for r in results:
        for k in tot:
            tot[k] += r[k]
        name = os.path.relpath(r["file"], a.samples)
        if r["problems"] or a.verbose:
            print(f"{name}: ours {r['ours']} (+{r['ourErrors']} errors), python-evtx {r['py']} "
                  f"(failed {r['pyFailed']}), libevtx {r['lib']} (failed {r['libFailed']}), "
                  f"both alike {r['bothAlike']}, agree py {r['agreePy']}, agree lib {r['agreeLib']}")
        for p in r["problems"][:10]:
            print("   ", p)
        if len(r["problems"]) > 10:
            print(f"    ... {len(r['problems']) - 10} more")
        bad += len(r["problems"])
    print(f"files {len(files)}; records: ours {tot['ours']} (+{tot['ourErrors']} unrenderable), "
          f"python-evtx {tot['py']}, libevtx {tot['lib']}, rendered alike by both {tot['bothAlike']}")
    print(f"agreement with python-evtx: {tot['agreePy']}/{tot['py']}; "
          f"with libevtx: {tot['agreeLib']}/{tot['lib']}")
    print("violations:", bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
