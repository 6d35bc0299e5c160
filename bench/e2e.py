#!/usr/bin/env python3
"""Paired end-to-end measurements of ovahost against the bare capture loop.

    e2e.py ROUNDS DATA_DIR BIN_DIR [TSHARK]

DATA_DIR holds the captures that run-e2e.sh writes: large.pcap (the
benchmark capture), long.pcap (16 times as long) and sessions-K.pcap (the
same sessions, K of them open at once, for K in 1, 1000, 10000).

These machines' CPUs switch between speeds 1.4 to 1.7 times apart, so an
unpaired median swings by a third. Each measurement is therefore a pair:
within a round, pinned with taskset to the CPU that was idlest when the round
began, the bare loop runs just before and just after each mode, and the
mode's figure is its time over the mean of those two. `--extract` is paired
with its own floor instead: the bare loop plus creating and writing the same
files. The report gives, per capture and mode, the median ratio over the
rounds with the lowest and highest, and the median seconds; then each mode's
peak resident memory on the benchmark capture, the long one and the 10,000
sessions at once. Once ovahost has --threads, each mode also runs at 2, 4, 8
threads and the number of CPUs, pinned to that many of the idlest CPUs (the
bare loop on the first of them).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# name, ovahost arguments before the capture; '{extract}' is the extraction
# directory (emptied before each run).
MODES = [
    ('--format jsonl', ['--format', 'jsonl']),
    ('--transfers', ['--transfers']),
    ('--commands', ['--commands']),
    ('--sessions', ['--sessions']),
    ('--commands --format zeek', ['--commands', '--format', 'zeek']),
    ('--segments --format jsonl', ['--segments', '--format', 'jsonl']),
    ('--extract DIR', ['--extract', '{extract}']),
]
# The modes measured on the captures of many concurrent sessions.
SESSION_MODES = ['--format jsonl', '--transfers', '--commands', '--sessions']
SESSIONS = [1, 1000, 10000]


def idlest_cpus(count):
    """The `count` CPUs that were idlest over a tenth of a second."""
    def sample():
        idle = {}
        with open('/proc/stat') as stat:
            for line in stat:
                fields = line.split()
                if fields[0].startswith('cpu') and fields[0] != 'cpu':
                    values = [int(v) for v in fields[1:]]
                    idle[int(fields[0][3:])] = (values[3] + values[4], sum(values))
        return idle
    before = sample()
    time.sleep(0.1)
    after = sample()
    share = {}
    for cpu, (idle, total) in after.items():
        if cpu in before and cpu in os.sched_getaffinity(0):
            d_total = total - before[cpu][1]
            share[cpu] = (idle - before[cpu][0]) / d_total if d_total else 1.0
    return sorted(share, key=lambda c: -share[c])[:count]


def run(argv, cpus, stdout=subprocess.DEVNULL):
    """Wall seconds of one run pinned to `cpus`; fails on a non-zero exit."""
    pinned = ['taskset', '-c', ','.join(str(c) for c in cpus)] + argv
    start = time.perf_counter()
    proc = subprocess.run(pinned, stdout=stdout, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit('e2e.py: %s exited with %d' % (' '.join(argv), proc.returncode))
    return elapsed


def peak_rss_mb(argv):
    """Peak resident memory of one run, in MB, as /usr/bin/time reports it
    (the program's own peak, not that of the Python that forked it)."""
    with tempfile.NamedTemporaryFile('r', suffix='.rss') as report:
        subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1]) / 1024.0


def manifest_of(directory, path):
    """'size<TAB>name' of every file in `directory`: what the floor writes."""
    with open(path, 'w') as out:
        for name in sorted(os.listdir(directory)):
            out.write('%d\t%s\n' % (os.path.getsize(os.path.join(directory, name)), name))


def main():
    rounds, data, bindir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    tshark = sys.argv[4] if len(sys.argv) > 4 else ''
    ovahost = os.path.join(bindir, 'ovahost')
    loop = os.path.join(bindir, 'bench_pcap_loop')
    work = tempfile.mkdtemp(prefix='ovahost-e2e-')
    extract_dir = os.path.join(work, 'extract')

    def fresh_extract_dir():
        shutil.rmtree(extract_dir, ignore_errors=True)
        os.makedirs(extract_dir)

    def mode_argv(args, capture):
        return [ovahost] + [a.replace('{extract}', extract_dir) for a in args] + [capture]

    captures = [('benchmark', os.path.join(data, 'large.pcap')),
                ('16x long', os.path.join(data, 'long.pcap'))]
    captures += [('%d sessions' % k, os.path.join(data, 'sessions-%d.pcap' % k)) for k in SESSIONS]

    # The files --extract writes, for its floor: on the benchmark and the 16x
    # long capture only (the captures of 10,000 sessions measure the other modes).
    manifests = {}
    for name, capture in captures[:2]:
        fresh_extract_dir()
        subprocess.run(mode_argv(['--extract', '{extract}'], capture), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        manifests[name] = os.path.join(work, 'manifest-%s.txt' % name.replace(' ', '-'))
        manifest_of(extract_dir, manifests[name])

    # Thread counts: 1 until ovahost has --threads, then 1, 2, 4, 8 and the
    # number of CPUs; a run of N threads is pinned to the N idlest CPUs.
    threads = [1]
    helptext = subprocess.run([ovahost, '--help'], capture_output=True, text=True).stdout
    if '--threads' in helptext:
        threads = sorted({1, 2, 4, 8, os.cpu_count() or 1})

    # Per capture, the (label, argv, is extract, threads) in the order of a round.
    plan = []
    for name, capture in captures:
        modes = [(label, args) for label, args in MODES
                 if not name.endswith('sessions') or label in SESSION_MODES]
        for label, args in modes:
            for n in threads:
                argv = mode_argv((['--threads', str(n)] if len(threads) > 1 else []) + args, capture)
                shown = 'ovahost ' + label + (' --threads %d' % n if len(threads) > 1 else '')
                plan.append((name, shown, argv, label.startswith('--extract'), n))
        plan.append((name, 'mapped bare loop', [loop, '--mmap', capture], False, 1))
        if tshark and name == 'benchmark':
            plan.append((name, 'tshark -Y ftp -T fields',
                         [tshark, '-r', capture, '-Y', 'ftp', '-T', 'fields', '-e',
                          'ftp.request.command', '-e', 'ftp.response.code'], False, 1))
    bare = {name: [loop, capture] for name, capture in captures}
    floor = {name: [loop, '--files', manifests[name], extract_dir, capture]
             for name, capture in captures if name in manifests}

    ratios = {}   # (capture, label) -> [ratio per round]
    seconds = {}  # (capture, label) -> [seconds per round]
    for r in range(rounds):
        cpus = idlest_cpus(max(threads))
        cpu = cpus[:1]
        for name, label, argv, is_extract, n in plan:
            partner = floor[name] if is_extract else bare[name]

            def timed(a, extract, on=cpu):
                if extract:
                    fresh_extract_dir()
                return run(a, on)
            before = timed(partner, is_extract)
            t = timed(argv, is_extract, cpus[:n])
            after = timed(partner, is_extract)
            ratios.setdefault((name, label), []).append(t / ((before + after) / 2))
            seconds.setdefault((name, label), []).append(t)
            seconds.setdefault((name, 'floor' if is_extract else 'bare'), []).extend([before, after])
            if is_extract and n == 1:
                # The floor itself against the bare loop, in the same round.
                b = run(bare[name], cpu)
                fl = timed(floor[name], True)
                b2 = run(bare[name], cpu)
                ratios.setdefault((name, 'extract floor (bare loop + the files)'), []).append(fl / ((b + b2) / 2))
        print('round %d of %d done (CPU %d)' % (r + 1, rounds, cpu[0]), file=sys.stderr)

    print('| capture | command | x partner (median, lowest-highest of %d rounds) | median s |' % rounds)
    print('|---|---|---|---|')
    for name, _ in captures:
        b = statistics.median(seconds[(name, 'bare')])
        print('| %s | bare libpcap loop | 1 | %.3f |' % (name, b))
        for (cap, label), values in ratios.items():
            if cap != name:
                continue
            partner = 'floor' if label.startswith('ovahost --extract') else 'bare'
            s = statistics.median(seconds[(name, label)]) if (name, label) in seconds else None
            print('| %s | %s | %.2f x %s (%.2f-%.2f) | %s |' % (
                name, label, statistics.median(values), partner, min(values), max(values),
                '%.3f' % s if s is not None else '-'))

    print()
    print('| peak resident memory (MB) | benchmark | 16x long | 10000 sessions |')
    print('|---|---|---|---|')
    memory_captures = [captures[0][1], captures[1][1], captures[-1][1]]
    for label, args in MODES:
        for n in ([1, 8] if len(threads) > 1 else [1]):
            with_threads = (['--threads', str(n)] if len(threads) > 1 else []) + args
            rss = []
            for capture in memory_captures:
                fresh_extract_dir()
                many = capture == memory_captures[-1] and label not in SESSION_MODES
                rss.append('-' if many else '%.1f' % peak_rss_mb(mode_argv(with_threads, capture)))
            shown = label + (' --threads %d' % n if len(threads) > 1 else '')
            print('| ovahost %s | %s | %s | %s |' % (shown, rss[0], rss[1], rss[2]))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
