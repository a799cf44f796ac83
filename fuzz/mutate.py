#!/usr/bin/env python3
"""Mutation run over the real sample logs.

    mutate.py CHECKER SAMPLES_DIR [--per-sample N] [--seed S] [--jobs J] [--keep DIR] [--parse]

Makes N mutants of every sample log (byte flips, flips inside a chunk with
its checksums resealed, zeroed ranges, truncation, a chunk copied over
another or appended, one record field set to a random value, two chunks
swapped, a chunk header's first record id moved with its checksum
redone, a name in a chunk's string table changed), runs CHECKER
(evtx_mutant_check, built with the sanitizers) on
each with a time limit, and prints the totals: mutants, crashes,
sanitizer reports, hangs, records listed and recovered against the
unmutated file, intact records lost in unchanged chunks, listed records a
reader refused, and the records found in the mutants' unused space
(File::OpenRecovered) with those of them that do not read or lie over
another record.  With --parse, every rendering the checker writes (UTF-16
and UTF-8, each record) is parsed by expat with namespaces (xml.etree) and
by libxml2 (xmllint), and the renderings either refuses are counted.
Mutants that crash, hang, lose records or render XML a parser refuses are
kept in --keep DIR.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

HEADER = 4096
CHUNK = 65536


def chunks_of(data):
    return max(0, (len(data) - HEADER) // CHUNK)


def seal(data, i):
    c = HEADER + i * CHUNK
    if data[c:c + 8] != b"ElfChnk\0":
        return
    free = struct.unpack_from("<I", data, c + 48)[0]
    if 512 <= free <= CHUNK:
        struct.pack_into("<I", data, c + 52, zlib.crc32(bytes(data[c + 512:c + free])) & 0xffffffff)
    crc = zlib.crc32(bytes(data[c + 128:c + 512]), zlib.crc32(bytes(data[c:c + 120])))
    struct.pack_into("<I", data, c + 124, crc & 0xffffffff)


def records_of(data, i):
    c = HEADER + i * CHUNK
    off, out = c + 512, []
    while off + 24 <= c + CHUNK and data[off:off + 4] == b"**\0\0":
        size = struct.unpack_from("<I", data, off + 4)[0]
        if size < 32 or off + size > c + CHUNK:
            break
        out.append((off, size))
        off += size
    return out


def string_names(data, i):
    """The names of chunk i's string table: (offset of the count field,
    offset of the first character, count) for each."""
    c, out, seen = HEADER + i * CHUNK, [], set()
    for k in range(64):
        off = struct.unpack_from("<I", data, c + 128 + 4 * k)[0]
        while 512 <= off and off + 8 <= CHUNK and off not in seen:
            seen.add(off)
            n = struct.unpack_from("<H", data, c + off + 6)[0]
            if n == 0 or off + 8 + 2 * n > CHUNK:
                break
            out.append((c + off + 6, c + off + 8, n))
            off = struct.unpack_from("<I", data, c + off)[0]
    return out


# Changes to one name that XML parsers refuse unless the writer encodes
# them: a ':' inside (an unbound prefix) or first, characters only XML 1.0's
# fifth edition allows in names (CJK extension A, a fullwidth letter, a
# later combining mark after the first letter, a character beyond U+FFFF),
# and a name running on over the bytes after it (encoded, far longer than
# the 50,000 bytes libxml2 takes).
NAME_EDITS = ["colon_inside", "colon_first", "cjk_ext_a", "fullwidth", "combining", "astral", "long"]


def change_name(data, rng, edit=None):
    """Changes one name of a chunk's string table (edit: one of NAME_EDITS,
    else a random one) and seals the chunk; False when no chunk has names."""
    chunks = [i for i in range(chunks_of(data))
              if data[HEADER + i * CHUNK:HEADER + i * CHUNK + 8] == b"ElfChnk\0" and string_names(data, i)]
    if not chunks:
        return False
    i = rng.choice(chunks)
    count_at, at, n = rng.choice(string_names(data, i))
    edit = edit or rng.choice(NAME_EDITS)
    unit = lambda k, v: struct.pack_into("<H", data, at + 2 * k, v)
    if edit == "colon_inside":
        unit(rng.randrange(1, n - 1) if n > 2 else n - 1, 0x3a)
    elif edit == "colon_first":
        unit(0, 0x3a)
    elif edit in ("cjk_ext_a", "fullwidth"):
        unit(rng.randrange(n), 0x4102 if edit == "cjk_ext_a" else 0xff41)
    elif edit == "combining":
        unit(min(1, n - 1), 0x0346)
    elif edit == "astral" and n >= 2:
        k = rng.randrange(n - 1)
        unit(k, 0xd800)
        unit(k + 1, 0xdc00)
    elif edit == "long":
        chunk_end = HEADER + (i + 1) * CHUNK
        struct.pack_into("<H", data, count_at, min(0xffff, (chunk_end - at) // 2 - 1))
    seal(data, i)
    return True


def mutate(data, rng):
    n = chunks_of(data)
    kinds = ["flip", "flip_resealed", "zero_range", "truncate", "chunk_copy", "record_field", "chunk_swap",
             "chunk_first_id", "string_name"]
    kind = rng.choice(kinds)
    if n == 0:
        kind = "flip"
    if kind == "flip":
        for _ in range(rng.randint(1, 16)):
            at = rng.randrange(len(data)) if rng.random() < 0.1 else rng.randrange(min(HEADER, len(data)), len(data))
            data[at] ^= 1 << rng.randrange(8) if rng.random() < 0.5 else rng.randrange(1, 256)
    elif kind == "flip_resealed":
        i = rng.randrange(n)
        c = HEADER + i * CHUNK
        for _ in range(rng.randint(1, 8)):
            data[c + rng.randrange(512, CHUNK)] ^= rng.randrange(1, 256)
        seal(data, i)
    elif kind == "zero_range":
        i = rng.randrange(n)
        c = HEADER + i * CHUNK
        at = c + rng.randrange(512, CHUNK)
        length = min(rng.randint(8, 4096), c + CHUNK - at)
        data[at:at + length] = bytes(length)
        if rng.random() < 0.5:
            seal(data, i)
    elif kind == "truncate":
        cut = rng.randrange(0, len(data)) if rng.random() < 0.05 else rng.randrange(HEADER, len(data))
        del data[cut:]
    elif kind == "chunk_copy":
        i = rng.randrange(n)
        piece = bytes(data[HEADER + i * CHUNK:HEADER + (i + 1) * CHUNK])
        if n > 1 and rng.random() < 0.5:
            j = rng.randrange(n)
            data[HEADER + j * CHUNK:HEADER + (j + 1) * CHUNK] = piece
        else:
            data += piece
    elif kind == "record_field":
        i = rng.randrange(n)
        recs = records_of(data, i)
        if recs:
            off, size = rng.choice(recs)
            field = rng.choice(["size", "size_copy", "id", "template", "token"])
            value = rng.choice([0, 1, 0xffffffff, rng.randrange(1 << 32), rng.randrange(CHUNK)])
            if field == "size":
                struct.pack_into("<I", data, off + 4, value)
            elif field == "size_copy":
                struct.pack_into("<I", data, off + size - 4, value)
            elif field == "id":
                struct.pack_into("<Q", data, off + 8, rng.choice([0, value, struct.unpack_from("<Q", data, off + 8)[0] + 1]))
            elif field == "template" and size > 42:
                struct.pack_into("<I", data, off + 24 + 4 + 6, value)
            elif size > 40:
                data[off + 24 + rng.randrange(size - 28)] = rng.randrange(256)
            if rng.random() < 0.7:
                seal(data, i)
    elif kind == "chunk_first_id":
        # The header's first record id moved (mostly lowered, as a lagging or
        # damaged header has it), the header checksum redone.
        i = rng.randrange(n)
        c = HEADER + i * CHUNK
        if data[c:c + 8] == b"ElfChnk\0":
            by = -rng.randint(1, 1000) if rng.random() < 0.8 else rng.randint(1, 100)
            first = (struct.unpack_from("<Q", data, c + 8)[0] + by) % (1 << 64)
            struct.pack_into("<Q", data, c + 8, first)
            crc = zlib.crc32(bytes(data[c + 128:c + 512]), zlib.crc32(bytes(data[c:c + 120])))
            struct.pack_into("<I", data, c + 124, crc & 0xffffffff)
    elif kind == "string_name":
        change_name(data, rng)
    elif kind == "chunk_swap" and n > 1:
        i, j = rng.sample(range(n), 2)
        a = bytes(data[HEADER + i * CHUNK:HEADER + (i + 1) * CHUNK])
        data[HEADER + i * CHUNK:HEADER + (i + 1) * CHUNK] = data[HEADER + j * CHUNK:HEADER + (j + 1) * CHUNK]
        data[HEADER + j * CHUNK:HEADER + (j + 1) * CHUNK] = a
    return kind


def refused_by_parsers(docs, tmp):
    """How many of `docs` (one XML document each) expat refuses, how many
    libxml2 refuses (an error, not a warning), and the first message.
    libxml2 reads them all in one wrapper document, and one file each only
    when that reports an error."""
    expat, first = 0, ""
    for d in docs:
        try:
            ET.fromstring(d)
        except ET.ParseError as e:
            expat += 1
            first = first or f"expat: {e}: {d[:160]!r}"
    whole = os.path.join(tmp, "all.xml")
    with open(whole, "wb") as f:
        f.write(b"<all>" + b"\n".join(docs) + b"</all>")
    p = subprocess.run(["xmllint", "--noout", "--huge", whole], capture_output=True)
    if p.returncode == 0 and b" error : " not in p.stderr:
        return expat, 0, first
    libxml2 = 0
    for k, d in enumerate(docs):
        one = os.path.join(tmp, "one.xml")
        with open(one, "wb") as f:
            f.write(d)
        q = subprocess.run(["xmllint", "--noout", "--huge", one], capture_output=True)
        if q.returncode != 0 or b" error : " in q.stderr:
            libxml2 += 1
            first = first or f"libxml2: {q.stderr[:200]!r}"
    return expat, libxml2, first


def run_one(checker, base, mutant, timeout, parse=False):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
    tmp = tempfile.mkdtemp(prefix="evtx-renderings-") if parse else None
    out = [os.path.join(tmp, "renderings")] if parse else []
    try:
        try:
            p = subprocess.run([checker, base, mutant, *out], capture_output=True, text=True, timeout=timeout, env=env)
        except subprocess.TimeoutExpired:
            return {"hang": True}
        sanitizer = "ERROR: AddressSanitizer" in p.stderr or "runtime error:" in p.stderr or "LeakSanitizer" in p.stderr
        r = {"rc": p.returncode, "sanitizer": sanitizer, "crash": p.returncode != 0, "stderr": p.stderr[-2000:]}
        line = p.stdout.strip().split()
        if line and line[0] == "opened" and len(line) == 10:
            keys = ["listed", "base", "intact", "recovered", "lost_elsewhere", "unreadable", "problems", "unused_found",
                    "unused_bad"]
            r.update(dict(zip(keys, map(int, line[1:]))))
        elif line and line[0] == "notevtx":
            r["notevtx"] = True
        if parse and os.path.exists(out[0]):
            docs = [d for d in open(out[0], "rb").read().split(b"\0") if d]
            r["renderings"] = len(docs)
            r["refused_expat"], r["refused_libxml2"], r["refusal"] = refused_by_parsers(docs, tmp)
        return r
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checker")
    ap.add_argument("samples")
    ap.add_argument("--per-sample", type=int, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--keep", default=None)
    ap.add_argument("--parse", action="store_true")
    a = ap.parse_args()
    samples = sorted(os.path.join(d, f) for d, _, fs in os.walk(a.samples) for f in fs if f.endswith(".evtx"))
    rng = random.Random(a.seed)
    tmp = tempfile.mkdtemp(prefix="evtx-mutants-")
    jobs = []
    for s in samples:
        data = open(s, "rb").read()
        for k in range(a.per_sample):
            m = bytearray(data)
            kind = mutate(m, rng)
            path = os.path.join(tmp, f"{len(jobs):05d}-{kind}.evtx")
            with open(path, "wb") as f:
                f.write(m)
            jobs.append((s, path, kind))
    totals = {"mutants": len(jobs), "samples": len(samples), "crashes": 0, "sanitizer": 0, "hangs": 0, "notevtx": 0,
              "listed": 0, "base": 0, "intact": 0, "recovered": 0, "lost_elsewhere": 0, "unreadable": 0,
              "problems": 0, "unused_found": 0, "unused_bad": 0, "renderings": 0, "refused_expat": 0,
              "refused_libxml2": 0}
    by_kind = {}
    bad = []
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        futures = {ex.submit(run_one, a.checker, s, p, a.timeout, a.parse): (s, p, kind) for s, p, kind in jobs}
        for fu in concurrent.futures.as_completed(futures):
            s, p, kind = futures[fu]
            r = fu.result()
            k = by_kind.setdefault(kind, {"mutants": 0, "intact": 0, "recovered": 0})
            k["mutants"] += 1
            if r.get("hang"):
                totals["hangs"] += 1
                bad.append((p, "hang"))
                continue
            totals["crashes"] += r["crash"]
            totals["sanitizer"] += r["sanitizer"]
            if r["crash"] or r["sanitizer"]:
                bad.append((p, r["stderr"]))
            if r.get("notevtx"):
                totals["notevtx"] += 1
            for key in ("listed", "base", "intact", "recovered", "lost_elsewhere", "unreadable", "problems",
                        "unused_found", "unused_bad", "renderings", "refused_expat", "refused_libxml2"):
                totals[key] += r.get(key, 0)
            k["intact"] += r.get("intact", 0)
            k["recovered"] += r.get("recovered", 0)
            if r.get("lost_elsewhere") or r.get("unreadable") or r.get("unused_bad"):
                bad.append((p, f"lost_elsewhere {r.get('lost_elsewhere')} unreadable {r.get('unreadable')} "
                               f"unused_bad {r.get('unused_bad')}"))
            if r.get("refused_expat") or r.get("refused_libxml2"):
                bad.append((p, f"renderings refused: expat {r['refused_expat']}, libxml2 {r['refused_libxml2']}: "
                               f"{r['refusal']}"))
    for key, v in totals.items():
        print(f"{key:16} {v}")
    if totals["intact"]:
        print(f"{'recovered/intact':16} {100.0 * totals['recovered'] / totals['intact']:.3f}%")
    for kind, k in sorted(by_kind.items()):
        pct = 100.0 * k["recovered"] / k["intact"] if k["intact"] else 100.0
        print(f"  {kind:14} mutants {k['mutants']:5}  intact records recovered {k['recovered']}/{k['intact']} ({pct:.2f}%)")
    if a.keep and bad:
        os.makedirs(a.keep, exist_ok=True)
        for p, why in bad:
            shutil.copy(p, a.keep)
            with open(os.path.join(a.keep, os.path.basename(p) + ".txt"), "w") as f:
                f.write(why)
    for p, why in bad[:20]:
        print("BAD", os.path.basename(p), why.splitlines()[0] if why else "")
    shutil.rmtree(tmp)
    refused = totals["refused_expat"] or totals["refused_libxml2"]
    return 1 if totals["crashes"] or totals["sanitizer"] or totals["hangs"] or totals["unused_bad"] or refused else 0


if __name__ == "__main__":
    sys.exit(main())
