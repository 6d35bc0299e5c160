#!/usr/bin/env python3
"""Builds a large capture from the sample: its sessions repeated with
distinct addresses and later times.

    make-capture.py SAMPLE.pcap OUT.pcap MIN_PACKETS [CONCURRENT]

Each repetition maps the sample's address 127.0.0.1 (both ends, in the IPv4
headers and in the "127,0,0,1" of PORT and 227 texts) to an address of its
own of the same text length, "10,ab,c,d" style, so that the control text and
the TCP sequence numbers stay valid; IPv4 header checksums are recomputed.
Repetitions run CONCURRENT at a time (default 1): each wave of CONCURRENT
repetitions starts (sample duration + 1 s) after the one before, and inside
a wave the repetitions' frames interleave, frame i of every repetition
before frame i + 1 of any, so that CONCURRENT sessions are open at once.
Only the standard library is used.
"""
import struct
import sys

SAMPLE_ADDRESS = bytes([127, 0, 0, 1])
SAMPLE_TEXT = b'127,0,0,1'


def addresses():
    """Distinct IPv4 addresses whose comma form has 9 characters."""
    for a, b, c in ((2, 1, 1), (1, 2, 1), (1, 1, 2)):
        lo = lambda n: 10 ** (n - 1) if n > 1 else 0
        for x in range(lo(a), 10 ** a):
            for y in range(lo(b), 10 ** b):
                for z in range(lo(c) if c > 1 else 1, 10 ** c):
                    yield bytes([10, x, y, z]), b'10,%d,%d,%d' % (x, y, z)


def ip_checksum(header):
    total = sum(struct.unpack('>%dH' % (len(header) // 2), header))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def main():
    sample, out, min_packets = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(sample, 'rb').read()
    if data[:4] != b'\xd4\xc3\xb2\xa1' or struct.unpack('<I', data[20:24])[0] != 1:
        sys.exit('make-capture.py: expects a little-endian Ethernet pcap')
    frames, at = [], 24
    while at + 16 <= len(data):
        sec, usec, caplen, origlen = struct.unpack('<IIII', data[at:at + 16])
        frames.append((sec * 1000000 + usec, origlen, data[at + 16:at + 16 + caplen]))
        at += 16 + caplen
    start = frames[0][0]
    period = frames[-1][0] - start + 1000000

    # Per frame: where the address bytes and texts sit, so that each
    # repetition only splices.
    templates = []
    for time, origlen, frame in frames:
        ip = 14
        is_ipv4 = len(frame) >= ip + 20 and frame[12:14] == b'\x08\x00' and frame[ip] >> 4 == 4
        ihl = (frame[ip] & 15) * 4 if is_ipv4 else 0
        text_at = []
        if is_ipv4:
            pos = frame.find(SAMPLE_TEXT, ip + ihl)
            while pos >= 0:
                text_at.append(pos)
                pos = frame.find(SAMPLE_TEXT, pos + 1)
        templates.append((time - start, origlen, bytearray(frame), is_ipv4, ihl, text_at))

    concurrent = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    repetitions = -(-min_packets // len(templates))
    pool = []
    for address in addresses():
        if len(pool) == repetitions:
            break
        pool.append(address)
    else:
        sys.exit('make-capture.py: ran out of distinct addresses')

    def spliced(frame, is_ipv4, ihl, text_at, address, text):
        frame = bytearray(frame)
        if is_ipv4:
            for field in (26, 30):
                if frame[field:field + 4] == SAMPLE_ADDRESS:
                    frame[field:field + 4] = address
            for pos in text_at:
                frame[pos:pos + 9] = text
            frame[24:26] = b'\x00\x00'
            frame[24:26] = struct.pack('>H', ip_checksum(bytes(frame[14:14 + ihl])))
        return bytes(frame)

    with open(out, 'wb') as f:
        f.write(data[:24])
        written = 0
        for wave_start in range(0, repetitions, concurrent):
            wave = pool[wave_start:wave_start + concurrent]
            base = start + (wave_start // concurrent) * period
            chunks = []
            for offset, origlen, frame, is_ipv4, ihl, text_at in templates:
                t = base + offset
                header = struct.pack('<IIII', t // 1000000, t % 1000000, len(frame), origlen)
                for address, text in wave:
                    chunks.append(header)
                    chunks.append(spliced(frame, is_ipv4, ihl, text_at, address, text))
                    written += 1
                if len(chunks) > 65536:
                    f.write(b''.join(chunks))
                    chunks = []
            f.write(b''.join(chunks))
    r = repetitions
    print('%s: %d packets, %d repetitions of %s, %d at a time' % (out, written, r, sample, concurrent))


if __name__ == '__main__':
    main()
