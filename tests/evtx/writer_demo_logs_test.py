#!/usr/bin/python3
"""The demo set as a new user meets it: every channel's log is there and
readable, the big channel is big, every level and both audit outcomes occur,
classic channels have several providers, times spread over weeks up to
"now", the set is the same on every run, and the .reg file registers the
channels, the unreadable channel's access descriptor and the demo source's
message file.

Usage: writer_demo_logs_test.py TARNWICK-DEMO-LOGS EVTX-DUMP
"""
import collections
import concurrent.futures
import datetime
import hashlib
import json
import os
import subprocess
import sys
import tempfile

failures = []
NOW = '2026-12-01T12:00:00Z'


def check(cond, what):
    if not cond:
        failures.append(what)


def channel_file(name):
    return name.replace('/', '%4') + '.evtx'


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    check(r.returncode == 0, '%s failed: %s' % (' '.join(args), r.stderr.strip()))
    return r.stdout


def dump(tool, path):
    out = subprocess.run([tool, '--jsonl', path], capture_output=True, text=True)
    check(out.returncode == 0, 'evtx-dump %s: %s' % (path, out.stderr.strip()))
    return [json.loads(l) for l in out.stdout.splitlines()]


def main():
    demo, dumper = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        logs, reg = os.path.join(tmp, 'Logs'), os.path.join(tmp, 'demo.reg')
        again = os.path.join(tmp, 'again')
        # Two runs with the same seed and time, side by side: they must agree.
        second = subprocess.Popen([demo, '--logs', again, '--now', NOW, '--seed', '7'],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        run([demo, '--logs', logs, '--reg', reg, '--now', NOW, '--seed', '7'])
        check(second.wait() == 0, 'second demo run failed: %s' % second.stderr.read())
        files = sorted(os.listdir(logs))
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            dumps = dict(zip(files, pool.map(lambda f: dump(dumper, os.path.join(logs, f)), files)))
        for name in ('Application', 'Security', 'Setup', 'System', 'Microsoft-Windows-PowerShell/Analytic',
                     'Microsoft-Windows-TerminalServices-RemoteConnectionManager/Admin',
                     'Microsoft-Windows-TerminalServices-RemoteConnectionManager/Operational',
                     'Microsoft-Windows-BitLocker/BitLocker Management'):
            check(channel_file(name) in files, 'no log for %s' % name)

        now = datetime.datetime(2026, 12, 1, 12, 0, 0)
        levels, audits = collections.Counter(), collections.Counter()
        biggest = 0
        for f in files:
            events = dumps[f]
            check(events and all('error' not in e for e in events), '%s: unreadable records' % f)
            biggest = max(biggest, len(events))
            ids = [e['recordId'] for e in events]
            check(ids == list(range(1, len(ids) + 1)), '%s: record ids not 1..n' % f)
            times = [datetime.datetime.strptime(e['timeCreated'][:19], '%Y-%m-%dT%H:%M:%S') for e in events]
            check(times == sorted(times), '%s: times out of order' % f)
            check(times[-1] <= now and now - times[-1] < datetime.timedelta(days=1), '%s: newest event not near now' % f)
            for e in events:
                levels[e['level']] += 1
                if e['level'] == 0:
                    audits[e['keywords']] += 1
            if f in ('Application.evtx', 'System.evtx', 'Security.evtx'):
                check(len({e['provider'] for e in events}) >= 2, '%s: only one provider' % f)
                check(now - times[0] >= datetime.timedelta(days=14), '%s: spans less than two weeks' % f)
        check(biggest >= 200000, 'largest channel has %d events' % biggest)
        for lvl in range(6):
            check(levels[lvl] > 0, 'no events of level %d' % lvl)
        check(audits['0x8020000000000000'] > 0 and audits['0x8010000000000000'] > 0, 'audit success/failure missing: %r' % audits)

        # The demo source's events carry the ids its message table defines.
        app = dumps['Application.evtx']
        demo_ids = {(e['eventId'], e['qualifiers']) for e in app if e['provider'] == 'Tarnwick Demo Service'}
        check(demo_ids == {(100, 16384), (101, 16384), (200, 32768), (300, 49152), (400, 0)}, 'demo source ids %r' % demo_ids)

        # Same seed and time: the same bytes.
        for f in files:
            a = hashlib.sha256(open(os.path.join(logs, f), 'rb').read()).hexdigest()
            b = hashlib.sha256(open(os.path.join(again, f), 'rb').read()).hexdigest()
            check(a == b, '%s differs between two runs' % f)

        raw = open(reg, 'rb').read()
        check(raw[:2] == b'\xff\xfe', '.reg file is not UTF-16LE with a byte-order mark')
        text = raw[2:].decode('utf-16-le')
        check(text.startswith('Windows Registry Editor Version 5.00\r\n'), '.reg header')
        check('[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels\\Microsoft-Windows-BitLocker/BitLocker Management]\r\n'
              '"OwningPublisher"="{5d674230-ca9f-11da-a94d-0800200c9a66}"' in text, 'restricted channel registration')
        check('"ChannelAccess"="O:BAG:SYD:(D;;0x1;;;WD)' in text, 'restricted channel access descriptor')
        check('Channels\\Microsoft-Windows-PowerShell/Analytic]\r\n"OwningPublisher"="{a0c1853b-5c40-4b15-8766-3cf1c58f985a}"\r\n'
              '"Enabled"=dword:00000000\r\n"Type"=dword:00000002' in text, 'Analytic channel registration (disabled, type 2)')
        key = '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tarnwick Demo Service]'
        check(key in text, 'demo source key')
        section = text.split(key, 1)[-1].split('\r\n\r\n', 1)[0]
        line = [l for l in section.split('\r\n') if l.startswith('"EventMessageFile"=hex(2):')]
        check(bool(line), 'demo source EventMessageFile')
        if line:
            value = bytes(int(x, 16) for x in line[0].split(':', 1)[1].split(',')).decode('utf-16-le')
            check(value == '%SystemRoot%\\System32\\tarnwick_demo_messages.dll\0', 'EventMessageFile is %r' % value)

    for f in failures:
        print('FAIL:', f)
    if failures:
        return 1
    print('demo set complete')
    return 0


if __name__ == '__main__':
    sys.exit(main())
