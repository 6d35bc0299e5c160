#!/usr/bin/env python3
"""Times commands side by side and reports medians, ratios and peak memory.

    e2e.py ROUNDS LARGE.pcap LONG.pcap BIN_DIR [TSHARK]

Runs each command ROUNDS times on LARGE.pcap, interleaved round by round so
that a change in the machine's load hits every command alike, and prints
each one's median wall time and its ratio to the bare libpcap loop and to
tshark. Then runs every ovahost mode once on LARGE.pcap and once on
LONG.pcap (ten times as long) and prints each one's peak resident memory
(as /usr/bin/time reports it).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, stdout=subprocess.DEVNULL):
    """Wall seconds and peak resident KiB of one run; fails on a non-zero exit."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=stdout, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit('e2e.py: %s exited with %d' % (' '.join(argv), proc.returncode))
    return elapsed, usage.ru_maxrss


def peak_rss_mb(argv):
    """Peak resident memory of one run of argv, in MB. /usr/bin/time reports
    the program's own peak; wait4 on a child forked from Python would count
    the forked interpreter's pages too (ru_maxrss covers the time before exec)."""
    if os.path.exists('/usr/bin/time'):
        with tempfile.NamedTemporaryFile('r', suffix='.rss') as report:
            run(['/usr/bin/time', '-f', '%M', '-o', report.name] + argv)
            return int(report.read().split()[-1]) / 1024.0
    return run(argv)[1] / 1024.0


def main():
    rounds, large, long_, bindir = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    tshark = sys.argv[5] if len(sys.argv) > 5 else ''
    ovahost = os.path.join(bindir, 'ovahost')
    extract_dir = tempfile.mkdtemp(prefix='ovahost-e2e-extract-')

    def modes(capture):
        return [
            ('ovahost --format jsonl', [ovahost, '--format', 'jsonl', capture]),
            ('ovahost --transfers', [ovahost, '--transfers', capture]),
            ('ovahost --commands', [ovahost, '--commands', capture]),
            ('ovahost --sessions', [ovahost, '--sessions', capture]),
            ('ovahost --commands --format zeek', [ovahost, '--commands', '--format', 'zeek', capture]),
            ('ovahost --segments --format jsonl', [ovahost, '--segments', '--format', 'jsonl', capture]),
            ('ovahost --extract DIR', [ovahost, '--extract', extract_dir, capture]),
        ]

    commands = [('bare libpcap loop', [os.path.join(bindir, 'bench_pcap_loop'), large])]
    commands += modes(large)
    if tshark:
        commands.append(('tshark -Y ftp -T fields', [tshark, '-r', large, '-Y', 'ftp', '-T', 'fields',
                                                      '-e', 'ftp.request.command', '-e', 'ftp.response.code']))
    times = {name: [] for name, _ in commands}
    for r in range(rounds):
        for name, argv in commands:
            if name.startswith('ovahost --extract'):
                shutil.rmtree(extract_dir, ignore_errors=True)
                os.makedirs(extract_dir)
            times[name].append(run(argv)[0])
        print('round %d of %d done' % (r + 1, rounds), file=sys.stderr)

    bare = statistics.median(times['bare libpcap loop'])
    shark = statistics.median(times[commands[-1][0]]) if tshark else None
    print('%-36s %10s %10s %12s' % ('command (%d rounds)' % rounds, 'median s', 'x bare', 'tshark / x'))
    for name, _ in commands:
        median = statistics.median(times[name])
        versus = '%12.1f' % (shark / median) if shark and not name.startswith('tshark') else '%12s' % '-'
        print('%-36s %10.3f %10.2f %s' % (name, median, median / bare, versus))

    print()
    print('%-36s %14s %14s' % ('peak resident memory (MB)', os.path.basename(large), os.path.basename(long_)))
    for (name, argv), (_, argv_long) in zip(modes(large), modes(long_)):
        rss = []
        for a in (argv, argv_long):
            shutil.rmtree(extract_dir, ignore_errors=True)
            os.makedirs(extract_dir)
            rss.append(peak_rss_mb(a))
        print('%-36s %14.1f %14.1f' % (name, rss[0], rss[1]))
    shutil.rmtree(extract_dir, ignore_errors=True)


if __name__ == '__main__':
    main()
