#!/usr/bin/env python3
"""Reads and edits the state files tesk-render writes (--save-state).

    tesk_state.py show FILE                 prints Tesk's own state document (XML)
    tesk_state.py set IN OUT NAME=VALUE...  writes IN with the state element's
                                            attributes (uiScale, presetName,
                                            presetIsFactory...) set to VALUE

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
from xml.sax.saxutils import escape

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
    usage_ok = (len(args) == 2 and args[0] == "show") or (
        len(args) >= 4 and args[0] == "set" and all("=" in a for a in args[3:]))
    if not usage_ok:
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
        edited = tesk
        for assignment in args[3:]:
            name, value = assignment.split("=", 1)
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                raise ValueError(f"not an attribute name: {name}")
            # Only an attribute the state already has, so a typo cannot pass unseen.
            edited, n = re.subn(rb"(\s" + name.encode() + rb')="[^"]*"',
                                lambda m: m.group(1) + b'="' + escape(value, {'"': "&quot;"}).encode("utf-8") + b'"',
                                edited, count=1)
            if n != 1:
                raise ValueError(f"no {name} in the state")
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
