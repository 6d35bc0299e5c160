#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets from classic pcap captures.

    make-seeds.py OUTDIR CAPTURE...

OUTDIR/<target>/ receives a few tens of small files per target:
  decoder          the 15-byte header of FuzzDecoder and one FTP control message
  config_document  sizes and length-pointer modes, a small descriptor
  packet_path      single frames (link-type selector, mode, frame) and short
                   capture files built from the first frames of each capture
  control_stream   the control connections' segments in FuzzControlStream's
                   record format
  capture_reader   short capture files in each byte order, with micro- and
                   nanoseconds, old versions and a small snapshot length
Only the standard library is used. The committed corpus comes from the
project's own sample; seeds from other captures are written to a build folder.
"""
import hashlib
import os
import struct
import sys

LINK_SELECTOR = {1: 0, 113: 1, 276: 2, 12: 3, 14: 3, 101: 4, 228: 5, 229: 6, 0: 7, 108: 8}
MAX_DECODER_SEEDS = 40
MAX_FRAME_SEEDS_TOTAL = 24
MAX_STREAM_SEEDS = 8
MAX_READER_SEEDS = 12
CAPTURE_SEED_FRAMES = 24


def read_pcap(path):
    data = open(path, 'rb').read()
    magic = data[:4]
    if magic in (b'\xd4\xc3\xb2\xa1', b'\x4d\x3c\xb2\xa1'):
        endian = '<'
    elif magic in (b'\xa1\xb2\xc3\xd4', b'\xa1\xb2\x3c\x4d'):
        endian = '>'
    else:
        return None, None, []
    linktype = struct.unpack(endian + 'I', data[20:24])[0] & 0xFFFF
    frames, at = [], 24
    while at + 16 <= len(data):
        sec, usec, caplen, _ = struct.unpack(endian + 'IIII', data[at:at + 16])
        frames.append((sec, usec, data[at + 16:at + 16 + caplen]))
        at += 16 + caplen
    return data[:24], linktype, frames


def ip_offset(linktype, frame):
    if linktype == 1:
        at, ethertype = 14, struct.unpack('>H', frame[12:14])[0] if len(frame) >= 14 else 0
        while ethertype in (0x8100, 0x88A8) and len(frame) >= at + 4:
            ethertype = struct.unpack('>H', frame[at + 2:at + 4])[0]
            at += 4
        return at
    return {113: 16, 276: 20, 0: 4, 108: 4}.get(linktype, 0)


def tcp_segment(linktype, frame):
    """(src, dst, sport, dport, seq, flags, payload) or None."""
    at = ip_offset(linktype, frame)
    if len(frame) < at + 20:
        return None
    version = frame[at] >> 4
    if version == 4:
        ihl = (frame[at] & 15) * 4
        total = struct.unpack('>H', frame[at + 2:at + 4])[0]
        if frame[at + 9] != 6:
            return None
        src, dst, tcp, end = frame[at + 12:at + 16], frame[at + 16:at + 20], at + ihl, at + total
    elif version == 6:
        if frame[at + 6] != 6:
            return None
        src, dst, tcp = frame[at + 8:at + 24], frame[at + 24:at + 40], at + 40
        end = tcp + struct.unpack('>H', frame[at + 4:at + 6])[0]
    else:
        return None
    if len(frame) < tcp + 20:
        return None
    sport, dport, seq = struct.unpack('>HHI', frame[tcp:tcp + 8])
    flags = frame[tcp + 13]
    payload = frame[tcp + (frame[tcp + 12] >> 4) * 4:min(end, len(frame))]
    return src, dst, sport, dport, seq, flags, payload


def write(outdir, target, content):
    folder = os.path.join(outdir, target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(content).hexdigest()[:16]
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(content)


def reader_variants(linktype, frames):
    """The frames as classic pcap files of each header form a reader must
    take: (byte order, nanoseconds, version, snapshot length)."""
    forms = [('<', False, (2, 4), 262144), ('>', False, (2, 4), 262144), ('<', True, (2, 4), 0),
             ('>', True, (2, 3), 262144), ('<', False, (2, 2), 96), ('<', False, (543, 0), 64)]
    for order, nano, (major, minor), snaplen in forms:
        magic = 0xA1B23C4D if nano else 0xA1B2C3D4
        out = bytearray(struct.pack(order + 'IHHiIII', magic, major, minor, 0, 0, snaplen, linktype))
        for sec, usec, frame in frames:
            lengths = (len(frame), len(frame) + 4)
            if (major, minor) < (2, 3) or major == 543:
                lengths = lengths[::-1]
            out += struct.pack(order + 'IIII', sec, usec * 1000 + 7 if nano else usec, *lengths) + frame
        yield bytes(out)


def decoder_header(flags=0, position=0, layer_length=-1, type_code=5, status=0, value=0x7F000001):
    return struct.pack('<BhhbB', flags, position, layer_length, type_code, status) + \
        struct.pack('<Q', value)


def main():
    outdir, captures = sys.argv[1], sys.argv[2:]
    lines, frame_seeds, stream_seeds, reader_seeds = {}, [], [], []
    frames_per_capture = max(2, MAX_FRAME_SEEDS_TOTAL // max(1, len(captures)))
    for path in captures:
        header, linktype, frames = read_pcap(path)
        if header is None or linktype not in LINK_SELECTOR:
            continue
        capture = bytearray(header)
        for sec, usec, frame in frames[:CAPTURE_SEED_FRAMES]:
            capture += struct.pack('<IIII', sec, usec, len(frame), len(frame)) + frame
        frame_seeds.append(bytes([0xFF, 0x01]) + bytes(capture))
        reader_seeds.extend(reader_variants(linktype, frames[:CAPTURE_SEED_FRAMES // 3]))
        records, base = [], {}
        picked_frames = 0
        for sec, usec, frame in frames:
            seg = tcp_segment(linktype, frame)
            if seg is None:
                continue
            src, dst, sport, dport, seq, flags, payload = seg
            if 21 not in (sport, dport):
                continue
            if payload and picked_frames < frames_per_capture:
                frame_seeds.append(bytes([LINK_SELECTOR[linktype], 0x01]) + frame)
                picked_frames += 1
            from_server = sport == 21
            key = (src, dst, sport, dport)
            base.setdefault(key, seq)
            rel = (seq - base[key]) & 0xFFFFFFFF
            record_flags = (1 if from_server else 0) | (2 if flags & 2 else 0) | \
                (4 if flags & 1 else 0) | (8 if flags & 4 else 0)
            for start in range(0, max(len(payload), 1), 255):
                chunk = payload[start:start + 255]
                records.append(struct.pack('<BIBB', record_flags, (rel + start) & 0xFFFFFFFF, 0,
                                           len(chunk)) + chunk)
            for line in payload.split(b'\n'):
                if line.strip():
                    word = line.split(b' ')[0][:8]
                    lines.setdefault(word, line + b'\n')
        if records:
            stream_seeds.append(b''.join(records[:200]))

    picked = sorted(lines.values())[:MAX_DECODER_SEEDS]
    for i, line in enumerate(picked):
        write(outdir, 'decoder', decoder_header(flags=4 if i % 2 else 0) + line)
    # Windows around the message: explicit lengths, a position inside it, and outside.
    if picked:
        line = picked[0]
        write(outdir, 'decoder', decoder_header(flags=1, position=2, layer_length=3) + line)
        write(outdir, 'decoder', decoder_header(flags=1, position=-1, layer_length=3) + line)
        write(outdir, 'decoder', decoder_header(flags=5, position=0, layer_length=len(line) + 1)
              + line)
        write(outdir, 'decoder', decoder_header(type_code=0, value=0x41D0000000400000)
              + b'PORT 10,0,0,1,4,1\r\n')
        write(outdir, 'decoder', decoder_header(type_code=11, value=0x3433322e302e3031)
              + b'227 Entering Passive Mode (10,0,0,2,19,137)\r\n')
        write(outdir, 'decoder', decoder_header(type_code=5, status=1) + b'PORT 1,2,3,4,5,6\r\n')
    for seed in frame_seeds:
        write(outdir, 'packet_path', seed)
    for seed in stream_seeds[:MAX_STREAM_SEEDS]:
        write(outdir, 'control_stream', seed)
    for seed in reader_seeds[:MAX_READER_SEEDS]:
        write(outdir, 'capture_reader', seed)
    # The framing cases: a command split over two segments, pipelined
    # commands, a multi-line reply in pieces, a segment out of order, a
    # retransmission, and a data connection.
    def rec(flags, seq, payload, seconds=0):
        return struct.pack('<BIBB', flags, seq, seconds, len(payload)) + payload
    syn_c, syn_s = rec(0x02, 999, b''), rec(0x03, 4999, b'')
    write(outdir, 'control_stream', syn_c + syn_s + rec(1, 5000, b'220 Ready\r\n') +
          rec(0, 1000, b'RETR my re') + rec(0, 1010, b'port.txt\r\n'))
    write(outdir, 'control_stream', syn_c + syn_s + rec(0, 1000, b'USER a\r\nPASS b\r\nPASV\r\n'))
    write(outdir, 'control_stream', syn_c + syn_s + rec(1, 5000, b'230-Welcome\r\n') +
          rec(1, 5013, b' to the server\r\n', 1) + rec(1, 5030, b'230 Logged in\r\n'))
    write(outdir, 'control_stream', syn_c + syn_s + rec(0, 1006, b'PASV\r\n') +
          rec(0, 1000, b'TYPE I\r\n') + rec(0, 1000, b'TYPE I\r\n') +
          rec(0x04, 1012, b''))
    write(outdir, 'control_stream', syn_c + syn_s + rec(0, 1000, b'PORT 10,0,0,1,156,64\r\n') +
          rec(0x23, 7000, b'') + rec(0x21, 7001, b'file bytes') + rec(0x25, 7011, b''))

    for size, mode in ((0, 2), (1, 3), (100, 3), (283, 3), (284, 1), (-5, 3), (0x7FFFFFFF, 3)):
        write(outdir, 'config_document', struct.pack('<iB', size, mode) +
              b'Fam&ily\xffN<1>\xffna"me\xff\'vendor\xff\x0a\x00\x02\x00' +
              b'\x15\x00\x00\x00TCP\xffPort\xffctl & data\xff\x14\x00\x00\x00UDP\xff<x>\xff\xff')


if __name__ == '__main__':
    main()
