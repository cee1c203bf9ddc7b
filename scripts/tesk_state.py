#!/usr/bin/env python3
"""Reads and edits the state files tesk-render writes (--save-state).

    tesk_state.py show FILE               prints Tesk's own state document (XML)
    tesk_state.py set-scale IN OUT SCALE  writes IN with the window scale SCALE

A state file is the hosting framework's block (magic, text length, XML text,
a zero byte) whose
"IComponent" element holds the plug-in's component state in the framework's
own base64 form ("<size>.<characters>", bits least significant first). That
state is Tesk's block (magic, length, XML text) plus the wrapper's private data.
Exit codes: 0 done, 1 not a Tesk state, 2 usage.
"""
import re
import struct
import sys

MAGIC = 0x21324356
TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def split_block(data):
    """The XML text of a framework block, and where it lies in data."""
    if len(data) < 8 or struct.unpack_from("<I", data, 0)[0] != MAGIC:
        raise ValueError("not a state block")
    length = struct.unpack_from("<I", data, 4)[0]
    text = data[8:8 + length].split(b"\0", 1)[0]
    return text, 8, 8 + len(text)


def decode64(text):
    size, chars = text.split(".", 1)
    size = int(size)
    value = 0
    for i, c in enumerate(chars):
        value |= TABLE.index(c) << (6 * i)
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def encode64(data):
    value = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(TABLE[(value >> (6 * i)) & 63] for i in range(count))


def component_state(outer):
    text, _, _ = split_block(outer)
    match = re.search(rb"<IComponent>([^<]*)</IComponent>", text)
    if not match:
        raise ValueError("no IComponent state")
    return text, match, decode64(match.group(1).decode("ascii"))


def main():
    args = sys.argv[1:]
    if not args or args[0] not in ("show", "set-scale") or len(args) != (2 if args[0] == "show" else 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(args[1], "rb") as f:
            outer = f.read()
        text, match, inner = component_state(outer)
        tesk, start, end = split_block(inner)
        if args[0] == "show":
            print(tesk.decode("utf-8"))
            return 0
        scale = float(args[3])
        edited, n = re.subn(rb'uiScale="[^"]*"', f'uiScale="{scale!r}"'.encode(), tesk)
        if n != 1:
            raise ValueError("no uiScale in the state")
        inner = inner[:4] + struct.pack("<I", len(edited)) + edited + inner[end:]
        text = text[:match.start(1)] + encode64(inner).encode("ascii") + text[match.end(1):]
        with open(args[2], "wb") as f:
            f.write(struct.pack("<II", MAGIC, len(text)) + text + b"\0")
        return 0
    except (OSError, ValueError, UnicodeDecodeError) as e:
        print(f"tesk_state.py: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
