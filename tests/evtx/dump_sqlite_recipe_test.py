#!/usr/bin/env python3
"""The README's SQLite recipe, run as it is written (the ```sh block under
"On one machine: SQLite") on a case folder of the shared samples: its
answer (logons and failed logons per account and source address, across
hosts) is the one jq works out from evtx-dump's lines of the same logs,
row for row and in the recipe's order, and holds the rows the README
shows.

Usage: dump_sqlite_recipe_test.py PATH/TO/evtx-dump SAMPLES_DIR README
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

DUMP, SAMPLES, README = sys.argv[1:4]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


readme = open(README, encoding="utf-8").read()
section = readme.index("**On one machine: SQLite.**")
start = readme.index("```sh\n", section) + len("```sh\n")
recipe = readme[start:readme.index("```\n", start)]
# The header and rows the README shows: the indented block after "it gives".
shown = readme[readme.index("it gives", start):].split("\n\n", 2)[1]
shown = [line[4:] for line in shown.splitlines()]

# The same question asked of the JSON lines with jq: each event once (the
# same computer, record id, event, account, address and time), grouped by
# account and address.
JQ = r'''
[.[] | select(.provider == "Microsoft-Windows-Security-Auditing" and (.eventId == 4624 or .eventId == 4625))
 | {host: .computer, id: .eventRecordId, event: .eventId,
    account: ((.eventData.TargetDomainName // "") + "\\" + (.eventData.TargetUserName // "")),
    source: (.eventData.IpAddress // ""), time: .timeCreated}]
| unique | group_by([.account, .source])
| map([.[0].account, .[0].source, (map(select(.event == 4624)) | length), (map(select(.event == 4625)) | length),
       (map(.host) | unique | length), (map(.host) | unique), (map(.time) | min), (map(.time) | max)])
| .[] | tojson
'''

samples = sorted(glob.glob(os.path.join(SAMPLES, "*", "*.evtx")))
with tempfile.TemporaryDirectory() as tmp:
    # The case folder: the samples under host-like sub-folders, as links.
    for s in samples:
        folder = os.path.join(tmp, "case", os.path.basename(os.path.dirname(s)))
        os.makedirs(folder, exist_ok=True)
        os.symlink(s, os.path.join(folder, os.path.basename(s)))
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(DUMP)) + os.pathsep + os.environ["PATH"])
    p = subprocess.run(["bash", "-e", "-c", recipe], cwd=tmp, env=env, capture_output=True)
    answer = p.stdout.decode("utf-8").splitlines()
    check(p.returncode == 0 and answer, f"recipe: exit {p.returncode}, {p.stderr.decode()[-500:]}")
    lines = b"".join(subprocess.run([DUMP, "--jsonl", s], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                     for s in samples)
    q = subprocess.run(["jq", "-s", "-r", JQ], input=lines, capture_output=True)
    check(q.returncode == 0, f"jq: exit {q.returncode}: {q.stderr.decode()[:300]}")
    want = [json.loads(l) for l in q.stdout.decode("utf-8").splitlines()]

header = answer[0].split("\t") if answer else []
check(header == ["account", "source", "logons", "failed", "hosts", "on_hosts", "first", "last"], f"header {header}")
rows = []
for line in answer[1:]:
    f = line.split("\t")
    rows.append([f[0], f[1], int(f[2]), int(f[3]), int(f[4]), sorted(f[5].split(",")), f[6], f[7]])
want.sort(key=lambda r: (-(r[2] + r[3]), r[0], r[1]))
check(rows == want, f"recipe's {len(rows)} rows against jq's {len(want)}: "
      f"{[r for r in rows if r not in want][:3]} / {[r for r in want if r not in rows][:3]}")
# The answer is a real one: several accounts, failed logons, accounts seen
# on several hosts, and copies of one log (security.evtx and
# security_bad_string_cache.evtx) counted once.
check(len(rows) >= 20 and any(r[3] for r in rows) and any(r[4] > 1 for r in rows), f"answer: {rows[:5]}")
logons = sum(1 for l in lines.decode("utf-8").splitlines() if '"eventId": 4624' in l and "Security-Auditing" in l)
check(0 < sum(r[2] for r in rows) < logons, f"{sum(r[2] for r in rows)} logons counted of {logons} lines")
check(shown and answer[:1] == shown[:1] and all(r in answer for r in shown[1:]),
      f"the README shows {shown}, the recipe gives {answer[:3]} ...")

print(f"recipe: {len(rows)} rows, {sum(r[2] for r in rows)} logons, {sum(r[3] for r in rows)} failed")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
