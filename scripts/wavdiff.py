#!/usr/bin/env python3
"""Compares the samples of two WAV files (16/24/32-bit PCM or 32/64-bit float).

    wavdiff.py A.wav B.wav [TOLERANCE]

Prints the channel count, frame count and the largest absolute difference;
exits 0 when both have the same rate, channels and frames and every sample
differs by at most TOLERANCE (default 0: identical), 1 otherwise, 2 when a
file cannot be read. The headers may differ (different writers add different
chunks); only the audio is compared.
"""
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF/WAVE file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk_id, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            code, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if code == 0xFFFE and len(body) >= 26:
                code = struct.unpack_from("<H", body, 24)[0]   # the sub-format's first two bytes
            fmt = (code, channels, rate, bits)
        elif chunk_id == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    code, channels, rate, bits = fmt
    width = bits // 8
    count = len(samples) // width
    if code == 3 and bits == 32:
        values = struct.unpack(f"<{count}f", samples[:count * 4])
    elif code == 3 and bits == 64:
        values = struct.unpack(f"<{count}d", samples[:count * 8])
    elif code == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack(f"<{count}h", samples[:count * 2])]
    elif code == 1 and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack(f"<{count}i", samples[:count * 4])]
    elif code == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, count * 3, 3)]
    else:
        raise ValueError(f"{path}: unsupported sample format {code}/{bits} bits")
    return rate, channels, values


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tolerance = float(sys.argv[3]) if len(sys.argv) == 4 else 0.0
    try:
        rate_a, channels_a, a = read_wav(sys.argv[1])
        rate_b, channels_b, b = read_wav(sys.argv[2])
    except (OSError, ValueError, struct.error) as error:
        print(f"wavdiff: error: {error}", file=sys.stderr)
        return 2
    if (rate_a, channels_a, len(a)) != (rate_b, channels_b, len(b)):
        print(f"wavdiff: different shapes: {rate_a} Hz x {channels_a} ch x {len(a) // max(channels_a, 1)} frames"
              f" vs {rate_b} Hz x {channels_b} ch x {len(b) // max(channels_b, 1)} frames")
        return 1
    worst = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    print(f"wavdiff: {channels_a} ch, {len(a) // max(channels_a, 1)} frames, max |difference| {worst:.3g}")
    return 0 if worst <= tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
