#!/usr/bin/env python3
"""Event XML whose names came from a damaged string table parses with the
XML parsers readers use: expat with namespace processing (Python's
xml.etree) and libxml2 (xmllint), for every rendering of the library (the
UTF-16 one EvtRender gives and the UTF-8 one, written by evtx_mutant_check)
and every line of evtx-dump --xml.

Mutants are made here from the shared samples, each with one name of a
chunk's string table changed (fuzz/mutate.py's change_name): a ':' inside
or first, a character only XML 1.0's fifth edition allows in names (U+4102,
U+FF41, a combining mark after the first letter, one beyond U+FFFF), a name
running on over the bytes after it.  Each kind must reach the XML: some
renderings of its mutants hold an encoded name.

Usage: xml_names_parsers_test.py PATH/TO/evtx_mutant_check PATH/TO/evtx-dump SAMPLES_DIR
"""
import concurrent.futures
import glob
import os
import random
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz"))
import mutate  # noqa: E402

CHECK, DUMP, SAMPLES = sys.argv[1:4]
# What each edit's name becomes once encoded (the long one: any escape).
MARK = {"colon_inside": b"_x003A_", "colon_first": b"_x003A_", "cjk_ext_a": b"_x4102_", "fullwidth": b"_xFF41_",
        "combining": b"_x0346_", "astral": b"_x00010000_", "long": b"_x"}
failures = []


def xmllint_refusals(docs, tmp):
    """How many of `docs` libxml2 refuses (an error, of the parser or of
    namespace processing; a warning, such as Windows' own relative
    xmlns='Event_NS', is no refusal), and the first message: one run over
    all of them in one wrapper document, and only when that reports an
    error, one file each."""
    whole = os.path.join(tmp, "all.xml")
    with open(whole, "wb") as f:
        f.write(b"<dump>" + b"\n".join(docs) + b"</dump>")
    p = subprocess.run(["xmllint", "--noout", whole], capture_output=True)
    errors = [l for l in p.stderr.decode("utf-8", "replace").splitlines() if " error : " in l]
    if p.returncode == 0 and not errors:
        return 0, ""
    names = []
    for k, d in enumerate(docs):
        names.append(os.path.join(tmp, f"{k}.xml"))
        with open(names[-1], "wb") as f:
            f.write(d)
    refused = set()
    for at in range(0, len(names), 2000):
        q = subprocess.run(["xmllint", "--noout", *names[at:at + 2000]], capture_output=True)
        for line in q.stderr.decode("utf-8", "replace").splitlines():
            head = line.split(":", 1)[0]
            if head.endswith(".xml") and " error : " in line:
                refused.add(head)
    for n in names:
        os.unlink(n)
    return max(1, len(refused)), "\n".join(errors)[:300] or p.stderr.decode("utf-8", "replace")[:300]


def expat_refusals(docs):
    bad, first = 0, ""
    for d in docs:
        try:
            ET.fromstring(d)
        except ET.ParseError as e:
            bad += 1
            first = first or f"{e}: {d[:160]!r}"
    return bad, first


def one(job):
    sample, edit, seed = job
    rng = random.Random(seed)
    data = bytearray(open(sample, "rb").read())
    if not mutate.change_name(data, rng, edit):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        path, out = os.path.join(tmp, "mutant.evtx"), os.path.join(tmp, "renderings")
        with open(path, "wb") as f:
            f.write(data)
        p = subprocess.run([CHECK, sample, path, out], capture_output=True, timeout=600)
        if p.returncode != 0:
            return edit, sample, 0, 0, 0, 0, f"evtx_mutant_check exit {p.returncode}: {p.stderr[-300:]!r}"
        docs = [d for d in open(out, "rb").read().split(b"\0") if d]
        lines = subprocess.run([DUMP, "--xml", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               timeout=600).stdout.split(b"\n")[:-1]
        docs += [l for l in lines if not l.startswith(b"<!--")]
        encoded = sum(MARK[edit] in d for d in docs)
        bad_expat, why_expat = expat_refusals(docs)
        bad_lint, why_lint = xmllint_refusals(docs, tmp)
        why = "; ".join(w for w in (why_expat and "expat: " + why_expat, why_lint and "xmllint: " + why_lint) if w)
        return edit, sample, len(docs), encoded, bad_expat, bad_lint, why


samples = sorted(glob.glob(os.path.join(SAMPLES, "*", "*.evtx")))
jobs = [(s, mutate.NAME_EDITS[(k + j) % len(mutate.NAME_EDITS)], 1000 * k + j)
        for k, s in enumerate(samples) for j in range(2)]
totals = {e: [0, 0, 0, 0, 0] for e in mutate.NAME_EDITS}
with concurrent.futures.ThreadPoolExecutor(8) as ex:
    for r in ex.map(one, jobs):
        if r is None:
            continue
        edit, sample, docs, encoded, bad_expat, bad_lint, why = r
        t = totals[edit]
        for k, v in enumerate((1, docs, encoded, bad_expat, bad_lint)):
            t[k] += v
        if why:
            failures.append(f"{edit} in {os.path.basename(sample)}: {bad_expat} refused by expat, "
                            f"{bad_lint} by libxml2: {why}")
for edit, (mutants, docs, encoded, bad_expat, bad_lint) in totals.items():
    print(f"{edit:13} {mutants} mutants, {docs} renderings, {encoded} with an encoded name; "
          f"refused: expat {bad_expat}, libxml2 {bad_lint}")
    if mutants < 10 or encoded == 0:
        failures.append(f"{edit}: {mutants} mutants, {encoded} renderings with an encoded name")
for f in failures[:30]:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
