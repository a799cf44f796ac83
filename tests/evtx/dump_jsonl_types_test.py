#!/usr/bin/env python3
"""evtx-dump --jsonl over every shared sample: each key path has one JSON
type in every record of every log (null aside), and every line fits the
mappings shipped for engines (tools/evtx-dump/mappings): each key is a field
of the Elasticsearch and OpenSearch mappings (dynamic: strict) and a column
of the ClickHouse table, of a type that holds its values (numbers in the
field's range, times in the date format).

Usage: dump_jsonl_types_test.py PATH/TO/evtx-dump SAMPLES_DIR MAPPINGS_DIR
"""
import collections
import glob
import json
import os
import re
import subprocess
import sys

DUMP, SAMPLES, MAPPINGS = sys.argv[1:4]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def kind(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "boolean"
    if isinstance(v, (int, float)):
        return "number"
    return {str: "string", list: "array", dict: "object"}[type(v)]


def walk(path, v, types):
    types[path].add(kind(v))
    if isinstance(v, dict):
        for k, x in v.items():
            walk(path + "." + k, x, types)
    elif isinstance(v, list):
        for x in v:
            walk(path + "[]", x, types)


paths = sorted(glob.glob(os.path.join(SAMPLES, "**", "*.evtx"), recursive=True))
help_text = subprocess.run([DUMP, "--help"], stdout=subprocess.PIPE).stdout.decode()
modes = [["--jsonl"]] + ([["--jsonl", "--recovered"]] if "--recovered" in help_text else [])
records = []
for mode in modes:
    for p in paths:
        out = subprocess.run([DUMP, *mode, p], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        records += [json.loads(l) for l in out.decode("utf-8").splitlines()]
check(len(paths) >= 100 and len(records) >= 20000, f"{len(paths)} samples, {len(records)} records")

# One type per key path, null aside.
types = collections.defaultdict(set)
for r in records:
    for k, v in r.items():
        walk("." + k, v, types)
mixed = {p: sorted(t) for p, t in types.items() if len(t - {"null"}) > 1}
print(f"{len(records)} records, {len(types)} key paths, {len(mixed)} with more than one type")
for p, t in sorted(mixed.items())[:20]:
    failures.append(f"{p}: {' and '.join(t)}")

# The mappings.
ES_RANGE = {"byte": 2 ** 7, "short": 2 ** 15, "integer": 2 ** 31, "long": 2 ** 63, "unsigned_long": 2 ** 64}
CH_RANGE = {"UInt8": 2 ** 8, "UInt16": 2 ** 16, "UInt32": 2 ** 32, "UInt64": 2 ** 64}
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z\Z")


def fits_es(field, v):
    t = field["type"]
    if v is None:
        return True
    if t in ES_RANGE:
        return kind(v) == "number" and 0 <= v < ES_RANGE[t]
    if t == "keyword":
        return kind(v) == "string" or (kind(v) == "array" and all(kind(x) == "string" for x in v))
    if t in ("date", "date_nanos"):
        return kind(v) == "string" and TIME.match(v) is not None
    if t == "boolean":
        return kind(v) == "boolean"
    if t in ("flattened", "flat_object"):
        return kind(v) == "object" and all(kind(x) == "string" for x in v.values())
    return False


def fits_ch(column, v):
    nullable = column.startswith("Nullable(")
    t = column[9:-1] if nullable else column
    if v is None:
        return nullable
    if t in CH_RANGE:
        return kind(v) == "number" and 0 <= v < CH_RANGE[t]
    if t == "String":
        return kind(v) == "string"
    if t == "Bool":
        return kind(v) == "boolean"
    if t == "Array(String)":
        return kind(v) == "array" and all(kind(x) == "string" for x in v)
    if t == "Map(String, String)":
        return kind(v) == "object" and all(kind(x) == "string" for x in v.values())
    return False


es = {name: json.load(open(os.path.join(MAPPINGS, name + ".json")))["mappings"] for name in ("elasticsearch", "opensearch")}
for name, m in es.items():
    check(m.get("dynamic") == "strict", f"{name}: dynamic is {m.get('dynamic')!r}")
ddl = open(os.path.join(MAPPINGS, "clickhouse.sql")).read()
columns = {}
for line in ddl.split("(", 1)[1].rsplit(")\nENGINE", 1)[0].splitlines():
    m = re.match(r"\s+(\w+) (.+?)( DEFAULT .*| MATERIALIZED .*)?,?$", line)
    if m and not (m.group(3) or "").startswith(" MATERIALIZED"):
        columns[m.group(1)] = m.group(2)
check("eventData" in columns and "recordId" in columns, f"clickhouse columns {columns}")

misfits = collections.Counter()
for r in records:
    for k, v in r.items():
        for name, m in es.items():
            field = m["properties"].get(k)
            if field is None or not fits_es(field, v):
                misfits[f"{name}: {k} = {json.dumps(v)[:80]} ({field})"] += 1
        if k not in columns or not fits_ch(columns[k], v):
            misfits[f"clickhouse: {k} = {json.dumps(v)[:80]} ({columns.get(k)})"] += 1
for what, n in misfits.most_common(20):
    failures.append(f"{n} lines: {what}")

for f in failures:
    print("FAIL:", f)
print("jsonl types checks:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
