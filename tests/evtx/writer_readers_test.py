#!/usr/bin/python3
"""Logs written by the EVTX writer (through the evtlog tool) read back by two
independent readers, python-evtx (module Evtx) and libevtx (module pyevtx),
with every field each reader reports compared against what was written.

Usage: writer_readers_test.py PATH/TO/evtlog

Normalisations, each a rendering habit of a reference reader, not a
difference in the file:
  - GUIDs: libevtx prints them in upper case; compared case-insensitively.
  - Times: python-evtx turns FILETIMEs into datetimes through a float, which
    can be off by a microsecond or two; compared with 2 us slack.  libevtx
    prints nine fractional digits; compared exactly to 100 ns.
  - Line breaks: both readers' XML goes through an XML parser here, which
    reads CR LF as LF; pyevtx's get_string() gives Data values raw and is
    compared exactly.
  - Characters beyond the BMP: libevtx (20181227) decodes a surrogate pair
    to the wrong code point (U+1F600 comes back as U+1F201), so values with
    such characters are compared with python-evtx only.
  - Empty values: pyevtx's get_string() gives None for an empty string
    value (Windows stores those as zero-length strings too); read as ''.
"""
import datetime
import json
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import Evtx.Evtx as PyEvtx
import pyevtx

NS = '{http://schemas.microsoft.com/win/2004/08/events/event}'
EPOCH_1601 = datetime.datetime(1601, 1, 1)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def filetime_from_iso(text):
    # "2024-03-01T12:00:00.1234567Z" -> FILETIME
    date, frac = text.rstrip('Z'), ''
    if '.' in date:
        date, frac = date.split('.')
    dt = datetime.datetime.strptime(date, '%Y-%m-%dT%H:%M:%S')
    delta = dt - EPOCH_1601
    ticks = (delta.days * 86400 + delta.seconds) * 10**7
    return ticks + int((frac + '0' * 7)[:7]) if frac else ticks


def make_events():
    """A varied, deterministic set: every optional part on and off."""
    providers = [
        dict(provider='Microsoft-Windows-Security-Auditing',
             providerGuid='{54849625-5478-4994-a5ba-3e3b0328c30d}'),
        dict(provider='Service Control Manager',
             providerGuid='{555908d1-a6d7-4695-8e1e-26931d2012f4}',
             eventSourceName='Service Control Manager'),
        dict(provider='Application Error'),
        dict(provider='Tarnwick Demo Source'),
    ]
    texts = ['plain', 'a & b < c > d', 'quotes " and \' stay', 'line1\r\nline2',
             'tab\there', 'caf\u00e9 \u65e5\u672c \U0001F600', '', 'x' * 300]
    events = []
    base = filetime_from_iso('2026-11-20T08:15:30.1234567Z')
    for i in range(700):
        p = providers[i % len(providers)]
        e = dict(p)
        e['eventId'] = [4624, 7036, 1000, 1, 65535][i % 5]
        if i % 3 == 0:
            e['qualifiers'] = [0, 16384, 49152][i % 9 // 3]
        e['version'] = i % 3
        e['level'] = i % 6
        e['task'] = [0, 12544, 1, 65535][i % 4]
        e['opcode'] = i % 4
        e['keywords'] = ['0x8020000000000000', '0x8010000000000000', '0x80000000000000', '0x0'][i % 4]
        e['time'] = base + i * 37 * 10**7 + i
        if i % 10 == 4:
            e['writtenTime'] = base + i * 37 * 10**7 + 5
        e['processId'] = 4 + i * 7
        e['threadId'] = 100 + i
        e['channel'] = 'Application' if i % 2 else 'Microsoft-Windows-Foo/Operational'
        e['computer'] = 'WKS-%02d.corp.example' % (i % 7)
        if i % 4 == 1:
            e['userSid'] = ['S-1-5-18', 'S-1-5-21-3623811015-3361044348-30300820-1013', 'S-1-0-0'][i % 3]
        if i % 5 == 2:
            e['activityId'] = '{b864d168-0b7b-0000-89d1-64b87b0bd2%02x}' % (i % 256)
        if i % 11 == 3:
            e['legacy'] = True
        n = i % 6
        if i % 2:
            e['data'] = [texts[(i + k) % len(texts)] for k in range(n)]
        else:
            e['data'] = [['Field%d' % k, texts[(i + k) % len(texts)]] for k in range(n)]
        if i % 7 == 5:
            e['rendering'] = dict(culture='en-US', message='Message %d\r\nsecond line & more' % i,
                                  level='Information', task='Logon', opcode='Info',
                                  channel=e['channel'], provider=e['provider'],
                                  keywords=['Audit Success', 'Classic'][: i % 3])
        events.append(e)
    return events


def expected_fields(e, record_id):
    legacy = e.get('legacy', False)
    return dict(
        recordId=record_id,
        provider=e['provider'],
        guid=e.get('providerGuid'),
        source=e.get('eventSourceName'),
        eventId=e['eventId'],
        qualifiers=e.get('qualifiers'),
        version=None if legacy else e['version'],
        level=e['level'],
        task=e['task'],
        opcode=None if legacy else e['opcode'],
        keywords=int(e['keywords'], 16),
        time=e['time'],
        written=e.get('writtenTime', e['time']),
        activity=None if legacy else e.get('activityId'),
        pid=None if legacy else e['processId'],
        tid=None if legacy else e['threadId'],
        channel=e['channel'],
        computer=e['computer'],
        sid=e.get('userSid'),
        data=[(d[0], d[1]) if isinstance(d, list) else ('', d) for d in e['data']],
        rendering=e.get('rendering'),
    )


def fields_from_xml(text):
    """The fields of one event from a reader's XML."""
    root = ET.fromstring(text)
    sys_ = root.find(NS + 'System')

    def el(name):
        return sys_.find(NS + name)

    def num(name):
        x = el(name)
        return None if x is None else int(x.text or '0', 0)

    prov, eid, corr, exe, sec = el('Provider'), el('EventID'), el('Correlation'), el('Execution'), el('Security')
    tc = el('TimeCreated').get('SystemTime')
    data = []
    ed = root.find(NS + 'EventData')
    if ed is not None:
        for d in ed:
            data.append((d.get('Name', ''), d.text or ''))
    ri = root.find(NS + 'RenderingInfo')
    rendering = None
    if ri is not None:
        rendering = dict(culture=ri.get('Culture'))
        for k in ('Message', 'Level', 'Task', 'Opcode', 'Channel', 'Provider'):
            x = ri.find(NS + k)
            rendering[k.lower()] = (x.text or '') if x is not None else None
        kws = ri.find(NS + 'Keywords')
        rendering['keywords'] = [k.text or '' for k in kws] if kws is not None else None
    return dict(
        recordId=num('EventRecordID'),
        provider=prov.get('Name'),
        guid=prov.get('Guid') or None,
        source=prov.get('EventSourceName') or None,
        eventId=int(eid.text),
        qualifiers=int(eid.get('Qualifiers')) if eid.get('Qualifiers') else None,
        version=num('Version'), level=num('Level'), task=num('Task'), opcode=num('Opcode'),
        keywords=int(el('Keywords').text, 16),
        timeText=tc,
        activity=(corr.get('ActivityID') or None) if corr is not None else None,
        pid=int(exe.get('ProcessID')) if exe is not None else None,
        tid=int(exe.get('ThreadID')) if exe is not None else None,
        channel=el('Channel').text or '',
        computer=el('Computer').text or '',
        sid=sec.get('UserID') or None,
        data=data,
        rendering=rendering,
    )


def same_guid(a, b):
    return (a or '').lower() == (b or '').lower()


def lf(s):
    return s.replace('\r\n', '\n') if isinstance(s, str) else s


def beyond_bmp(v):
    return any(ord(c) > 0xFFFF for c in v)


def mask_beyond_bmp(values, like):
    # Masks the values whose written counterpart has characters beyond the BMP.
    return [('<beyond BMP>' if beyond_bmp(w) else v) for v, w in zip(values, like)] + values[len(like):]


def compare_xml_fields(reader, got, want, time_ok):
    rid = want['recordId']
    tag = '%s record %d' % (reader, rid)
    for k in ('recordId', 'provider', 'eventId', 'qualifiers', 'version', 'level', 'task', 'opcode',
              'keywords', 'pid', 'tid', 'channel', 'computer', 'sid'):
        check(got[k] == want[k], '%s: %s is %r, wrote %r' % (tag, k, got[k], want[k]))
    check(got['source'] == want['source'], '%s: EventSourceName %r, wrote %r' % (tag, got['source'], want['source']))
    check(same_guid(got['guid'], want['guid']), '%s: provider GUID %r, wrote %r' % (tag, got['guid'], want['guid']))
    check(same_guid(got['activity'], want['activity']), '%s: ActivityID %r, wrote %r' % (tag, got['activity'], want['activity']))
    check(time_ok(got['timeText'], want['time']), '%s: TimeCreated %r, wrote FILETIME %d' % (tag, got['timeText'], want['time']))
    wdata = [(n, lf(v)) for n, v in want['data']]
    if reader == 'libevtx':
        wvalues = [v for _, v in wdata]
        masked = mask_beyond_bmp([v for _, v in got['data']], wvalues)
        got = dict(got, data=list(zip([n for n, _ in got['data']], masked)))
        wdata = list(zip([n for n, _ in wdata], mask_beyond_bmp(wvalues, wvalues)))
    check(got['data'] == wdata, '%s: EventData %r, wrote %r' % (tag, got['data'], wdata))
    wr = want['rendering']
    if wr is None:
        check(got['rendering'] is None, '%s: unexpected RenderingInfo' % tag)
    else:
        g = got['rendering'] or {}
        for k in ('culture', 'message', 'level', 'task', 'opcode', 'channel', 'provider'):
            check(g.get(k) == lf(wr.get(k, '')), '%s: RenderingInfo %s %r, wrote %r' % (tag, k, g.get(k), wr.get(k)))
        check((g.get('keywords') or []) == wr['keywords'], '%s: RenderingInfo keywords %r' % (tag, g.get('keywords')))


def python_evtx_time_ok(text, ft):
    # "2026-11-20 08:15:30.123456" (python-evtx's own format)
    fmt = '%Y-%m-%d %H:%M:%S.%f' if '.' in text else '%Y-%m-%d %H:%M:%S'
    dt = datetime.datetime.strptime(text, fmt)
    want = EPOCH_1601 + datetime.timedelta(microseconds=ft // 10)
    return abs((dt - want).total_seconds()) <= 2e-6


def libevtx_time_ok(text, ft):
    # "2026-11-20T08:15:30.123456700Z": nine digits, exact to 100 ns.
    date, frac = text.rstrip('Z').split('.')
    return filetime_from_iso(date + '.' + frac[:7] + 'Z') == ft and frac[7:] == '00'


def read_python_evtx(path):
    out = []
    with PyEvtx.Evtx(path) as f:
        fh = f.get_file_header()
        check(fh.verify(), 'python-evtx: file header does not verify')
        check(not fh.is_dirty(), 'python-evtx: file header is dirty')
        chunks = list(fh.chunks())
        check(fh.chunk_count() == len(chunks), 'python-evtx: header counts %d chunks, file has %d' % (fh.chunk_count(), len(chunks)))
        for c in chunks:
            check(c.verify(), 'python-evtx: chunk at %#x fails its checksums' % c.offset())
        for r in f.records():
            out.append((r.record_num(), fields_from_xml(r.xml())))
        return out, fh.next_record_number(), len(chunks)


def read_libevtx(path):
    out = []
    f = pyevtx.file()
    f.open(path)
    try:
        for i in range(f.number_of_records):
            r = f.get_record(i)
            x = fields_from_xml(r.xml_string)
            x['direct'] = dict(
                recordId=r.identifier, eventId=r.event_identifier, qualifiers=r.event_identifier_qualifiers,
                level=r.event_level, guid=r.provider_identifier, source=r.source_name,
                computer=r.computer_name, sid=r.user_security_identifier,
                written=r.get_written_time_as_integer(),
                strings=[r.get_string(k) or '' for k in range(r.number_of_strings)])
            out.append(x)
    finally:
        f.close()
    return out


def compare_all(path, wanted, label):
    py, next_id, chunks = read_python_evtx(path)
    lib = read_libevtx(path)
    check(len(py) == len(wanted), '%s: python-evtx read %d records, wrote %d' % (label, len(py), len(wanted)))
    check(len(lib) == len(wanted), '%s: libevtx read %d records, wrote %d' % (label, len(lib), len(wanted)))
    want_next = wanted[-1]['recordId'] + 1 if wanted else 1
    check(next_id == want_next, '%s: header next record id %d, expected %d' % (label, next_id, want_next))
    for (num, got), want in zip(py, wanted):
        check(num == want['recordId'], '%s: python-evtx record header id %d, expected %d' % (label, num, want['recordId']))
        compare_xml_fields('python-evtx', got, want, python_evtx_time_ok)
    for got, want in zip(lib, wanted):
        compare_xml_fields('libevtx', got, want, libevtx_time_ok)
        d, tag = got['direct'], 'libevtx record %d' % want['recordId']
        check(d['recordId'] == want['recordId'], '%s: identifier %r' % (tag, d['recordId']))
        check(d['eventId'] == want['eventId'], '%s: event_identifier %r' % (tag, d['eventId']))
        check(d['qualifiers'] == want['qualifiers'], '%s: qualifiers %r, wrote %r' % (tag, d['qualifiers'], want['qualifiers']))
        check(d['level'] == want['level'], '%s: event_level %r' % (tag, d['level']))
        check(same_guid(d['guid'], want['guid']), '%s: provider_identifier %r' % (tag, d['guid']))
        # libevtx's source_name is the EventSourceName when present, else the provider name.
        check(d['source'] == (want['source'] or want['provider']), '%s: source_name %r' % (tag, d['source']))
        check(d['computer'] == want['computer'], '%s: computer_name %r' % (tag, d['computer']))
        check(d['sid'] == want['sid'], '%s: user_security_identifier %r, wrote %r' % (tag, d['sid'], want['sid']))
        check(d['written'] == want['written'], '%s: written time %r, wrote %r' % (tag, d['written'], want['written']))
        wvalues = [v for _, v in want['data']]
        check(mask_beyond_bmp(d['strings'], wvalues) == mask_beyond_bmp(wvalues, wvalues),
              '%s: strings %r' % (tag, d['strings']))
    return chunks


def evtlog(tool, *args, stdin=None):
    r = subprocess.run([tool] + list(args), input=stdin, capture_output=True, text=True)
    if r.returncode != 0:
        failures.append('evtlog %s failed: %s' % (' '.join(args), r.stderr.strip()))
    return r.stdout.strip()


def main():
    tool = sys.argv[1]
    events = make_events()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'Microsoft-Windows-Foo%4Operational.evtx')
        lines = '\n'.join(json.dumps(e) for e in events) + '\n'

        # One batch, then a second run that reopens the file and continues it.
        first, second = events[:450], events[450:]
        out1 = evtlog(tool, 'append', path, '--jsonl', '-', stdin='\n'.join(json.dumps(e) for e in first))
        check(out1 == 'records 1-450', 'first append printed %r' % out1)
        out2 = evtlog(tool, 'append', path, '--jsonl', '-', '--batch', '7',
                      stdin='\n'.join(json.dumps(e) for e in second))
        check(out2 == 'records 451-700', 'second append printed %r' % out2)
        wanted = [expected_fields(e, i + 1) for i, e in enumerate(events)]
        chunks = compare_all(path, wanted, 'appended log')
        check(chunks >= 3, 'expected the log to span several chunks, got %d' % chunks)

        # One event from options, onto the same file.
        out3 = evtlog(tool, 'append', path, '--provider', 'Opt Provider', '--id', '42', '--level', '2',
                      '--time', '2026-12-01T00:00:00Z', '--pid', '9', '--tid', '10', '--computer', 'HOST',
                      '--sid', 'S-1-5-19', '--data', 'Name=value', '--data', '=unnamed')
        check(out3 == 'records 701-701', 'option append printed %r' % out3)
        opt = dict(provider='Opt Provider', eventId=42, level=2, version=0, task=0, opcode=0, keywords='0x0',
                   time=filetime_from_iso('2026-12-01T00:00:00Z'), processId=9, threadId=10,
                   channel='Microsoft-Windows-Foo/Operational', computer='HOST', userSid='S-1-5-19',
                   data=[['Name', 'value'], 'unnamed'])
        compare_all(path, wanted + [expected_fields(opt, 701)], 'option event')

        # Clearing empties the log; ids start again at 1.
        evtlog(tool, 'clear', path)
        compare_all(path, [], 'cleared log')
        out4 = evtlog(tool, 'append', path, '--jsonl', '-', stdin=lines.splitlines()[0])
        check(out4 == 'records 1-1', 'append after clear printed %r' % out4)
        compare_all(path, [expected_fields(events[0], 1)], 'after clear')

        # A bad line stops the tool with its line number; the lines before it
        # are written and the log stays valid.  Unknown keys count as bad.
        for bad, why in (('{"provider": "P", "eventId": 70000}', 'eventId'),
                         ('{"provider": "P", "evntId": 1}', 'unknown key evntId'),
                         ('{"provider": "P", "userSid": "S-1-x"}', 'SID'),
                         ('{"provider": "P", "data": [1]}', 'data'),
                         ('{"provider": ', 'offset')):
            part = os.path.join(tmp, 'Partial.evtx')
            if os.path.exists(part):
                os.remove(part)
            good = [json.dumps(e) for e in events[:2]]
            r = subprocess.run([tool, 'append', part, '--jsonl', '-'], input='\n'.join(good + [bad] + good) + '\n',
                               capture_output=True, text=True)
            check(r.returncode == 1, 'bad line %r: exit code %d' % (bad, r.returncode))
            check('line 3' in r.stderr and why in r.stderr, 'bad line %r: message %r' % (bad, r.stderr))
            compare_all(part, [expected_fields(e, i + 1) for i, e in enumerate(events[:2])], 'partial log')

        # A chunk filled to its very end: libevtx drops a record that ends
        # exactly at the end of a chunk (Windows never fills the last 8 bytes,
        # and neither may the writer).  Record sizes are measured on a probe
        # log, then events are chosen whose records would fill chunk 0 exactly.
        full = os.path.join(tmp, 'Full.evtx')

        def sized(i, n):
            return json.dumps(dict(provider='Sized', eventId=1, time=1000 + i, data=['y' * n]))

        def record_sizes(path):
            raw = open(path, 'rb').read()
            free = struct.unpack('<I', raw[4096 + 48:4096 + 52])[0]
            off, sizes = 512, []
            while off < free:
                sizes.append(struct.unpack('<I', raw[4096 + off + 4:4096 + off + 8])[0])
                off += sizes[-1]
            return sizes, free

        lengths = list(range(1, 81))
        evtlog(tool, 'append', full, '--jsonl', '-', stdin='\n'.join(sized(i, n) for i, n in enumerate([1] + lengths)))
        probe, _ = record_sizes(full)
        first, by_size = probe[0], {}
        for n, size in zip(lengths, probe[1:]):
            by_size.setdefault(size, n)
        smallest, largest = min(by_size), max(by_size)
        room = 65536 - 512 - first
        count = -(-room // largest)
        extra = room - count * smallest
        plan = []
        for _ in range(count):
            step = min(extra, largest - smallest)
            while smallest + step not in by_size:
                step -= 8
            plan.append(by_size[smallest + step])
            extra -= step
        check(extra == 0, 'could not plan an exactly full chunk')
        os.remove(full)
        events_full = [1] + plan + [1, 2, 3]
        evtlog(tool, 'append', full, '--jsonl', '-', stdin='\n'.join(sized(i, n) for i, n in enumerate(events_full)))
        sizes, free = record_sizes(full)
        check(free <= 0x10000 - 8, 'chunk 0 is filled into its last 8 bytes (free offset %#x)' % free)
        total = len(events_full)
        with PyEvtx.Evtx(full) as f:
            py_ids = [r.record_num() for r in f.records()]
        g = pyevtx.file()
        g.open(full)
        lib_ids = [g.get_record(i).identifier for i in range(g.number_of_records)]
        g.close()
        check(py_ids == list(range(1, total + 1)), 'python-evtx reads %d of %d records of a full chunk' % (len(py_ids), total))
        check(lib_ids == list(range(1, total + 1)), 'libevtx reads %d of %d records of a full chunk' % (len(lib_ids), total))

        # A brand new file made by `create` is an empty valid log.
        empty = os.path.join(tmp, 'Empty.evtx')
        evtlog(tool, 'create', empty)
        compare_all(empty, [], 'created log')

    for f in failures[:60]:
        print('FAIL:', f)
    if failures:
        print('%d mismatches' % len(failures))
        return 1
    print('both readers agree with every written field')
    return 0


if __name__ == '__main__':
    sys.exit(main())
