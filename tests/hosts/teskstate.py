"""Tesk's own state block for the real-host checks: made with CUSTOM steps, handed to
a host (as an LV2 preset bundle, or inside the VST3 state of a saved Ardour session),
and read back out of what the host saved.

The block is the framework's: "VC2!", the text's length, the XML text and its zero.
An LV2 keeps it as one string in the framework's own base64 ("size.data"), a VST3
as its component state."""
import base64
import os
import re
import struct
import xml.etree.ElementTree as ET

from hostcheck import JUCE_BASE64, juce_base64_decode  # noqa: F401  (one reader of the framework's base64)

LV2_URI = "urn:velmora:tesk"
STATE_KEY = LV2_URI + ":StateString"     # the property the framework's LV2 keeps the block under
MAX_STEPS = 32


def juce_base64_encode(data):
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(count))


def block(xml_text):
    text = xml_text.encode() + b"\0"
    return b"VC2!" + struct.pack("<I", len(text)) + text


def xml_of(blob):
    """The XML text of a state block (None when it is not one)."""
    if len(blob) < 9 or blob[:4] != b"VC2!":
        return None
    length = struct.unpack_from("<I", blob, 4)[0]
    return blob[8:8 + length].split(b"\0", 1)[0].decode("utf-8", "replace")


def state_with_steps(template_xml, levels, on, params=None, root=None):
    """Tesk's state XML: the template's, with CUSTOM chosen and its steps (levels and on
    for the first len(levels) steps, the rest full), the PARAM values in params and the
    root attributes in root."""
    tree = ET.fromstring(template_xml)
    values = dict(params or {}, custom=1.0)
    for param in tree.findall("PARAM"):
        if param.get("id") in values:
            param.set("value", repr(float(values.pop(param.get("id")))))
    for pid, value in values.items():
        ET.SubElement(tree, "PARAM", id=pid, value=repr(float(value)))
    for old in tree.findall("CustomSteps"):
        tree.remove(old)
    full_levels = [float(x) for x in levels] + [1.0] * (MAX_STEPS - len(levels))
    full_on = [1 if x else 0 for x in on] + [1] * (MAX_STEPS - len(on))
    ET.SubElement(tree, "CustomSteps", length=str(len(levels)), levels=" ".join(f"{x:g}" for x in full_levels),
                  on=" ".join(map(str, full_on)))
    for key, value in (root or {}).items():
        tree.set(key, value)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(tree, encoding="unicode")


def bundled_preset_xml(build, label="Init"):
    """The XML of one of the LV2 bundle's factory presets, by label."""
    with open(os.path.join(build, "Tesk_artefacts", "Release", "LV2", "Tesk.lv2", "presets.ttl")) as f:
        text = f.read()
    # One block a preset: its label, the values of its control ports, then its state.
    for block in re.split(r"\n(?=<)", text):
        found = re.search(r'rdfs:label "([^"]*)"', block)
        string = re.search(r'<[^>]*StateString> "([^"]*)"', block)
        if found and string and found.group(1) == label:
            return xml_of(juce_base64_decode(string.group(1)))
    raise RuntimeError(f"no bundled preset {label}")


def custom_steps(xml_text):
    """(custom parameter, length, levels, on) of a state's XML; None when it holds no
    CustomSteps."""
    if not xml_text:
        return None
    tree = ET.fromstring(xml_text)
    steps = tree.find("CustomSteps")
    if steps is None:
        return None
    custom = next((float(p.get("value")) for p in tree.findall("PARAM") if p.get("id") == "custom"), None)
    return (custom, int(steps.get("length")), [float(x) for x in steps.get("levels").split()],
            [int(x) for x in steps.get("on").split()])


def write_lv2_preset(folder, uri, label, xml_text):
    """An LV2 preset bundle holding the block, as a host's own user preset is stored;
    returns the folder to put on LV2_PATH."""
    bundle = os.path.join(folder, "tesk-check-presets.lv2")
    os.makedirs(bundle, exist_ok=True)
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    name = re.sub(r"[^A-Za-z0-9]+", "-", label).strip("-").lower() + ".ttl"
    with open(os.path.join(bundle, "manifest.ttl"), "a") as f:
        f.write(prefixes + f"<{uri}> a pset:Preset ;\n\tlv2:appliesTo <{LV2_URI}> ;\n\trdfs:seeAlso <{name}> .\n")
    with open(os.path.join(bundle, name), "w") as f:
        f.write(prefixes + f"<{uri}> a pset:Preset ;\n\tlv2:appliesTo <{LV2_URI}> ;\n\trdfs:label \"{label}\" ;\n"
                f"\tstate:state [\n\t\t<{STATE_KEY}> \"{juce_base64_encode(block(xml_text))}\"\n\t] .\n")
    return folder


def vst3_state_with(chunk, xml_text):
    """A VST3's state as Ardour keeps it (a .vstpreset's layout: header, chunks, chunk
    list) with Tesk's block in its component state replaced, the framework's data
    after the block kept."""
    list_at = struct.unpack_from("<q", chunk, 40)[0]
    count = struct.unpack_from("<i", chunk, list_at + 4)[0]
    entries = [(chunk[list_at + 8 + 20 * i:list_at + 12 + 20 * i],) + struct.unpack_from("<qq", chunk, list_at + 12 + 20 * i)
               for i in range(count)]
    out, listing = bytearray(chunk[:40] + b"\0" * 8), []
    for cid, offset, size in entries:
        data = chunk[offset:offset + size]
        if cid == b"Comp":
            old = 8 + struct.unpack_from("<I", data, 4)[0]
            data = block(xml_text) + data[old:]
        listing.append((cid, len(out), len(data)))
        out += data
    struct.pack_into("<q", out, 40, len(out))
    out += b"List" + struct.pack("<i", len(listing))
    for cid, offset, size in listing:
        out += cid + struct.pack("<qq", offset, size)
    return bytes(out)


def inject_vst3_state(session_dir, xml_text):
    """Puts the block into the VST3 state of the (one) plug-in in a saved session's
    file, as a project made elsewhere would bring it."""
    path = next(os.path.join(session_dir, n) for n in os.listdir(session_dir) if n.endswith(".ardour"))
    with open(path) as f:
        text = f.read()
    chunks = re.findall(r"<chunk>([^<]*)</chunk>", text)
    if len(chunks) != 1:
        raise RuntimeError(f"{path} holds {len(chunks)} VST3 states, not one")
    state = vst3_state_with(base64.b64decode(chunks[0]), xml_text)
    with open(path, "w") as f:
        f.write(text.replace(chunks[0], base64.b64encode(state).decode()))


def saved_states(session_dir):
    """Tesk's state blocks in what Ardour saved in a session folder, oldest first: a
    VST3's in the session file (base64 of its .vstpreset-like stream, whose component
    state starts with the block), an LV2's in its state folder's state.ttl."""
    blobs = []
    paths = [os.path.join(folder, name) for folder, _, files in os.walk(session_dir) for name in files]
    for path in sorted(paths, key=os.path.getmtime):
        name = os.path.basename(path)
        if name.endswith(".ardour"):
            with open(path) as f:
                for chunk in re.findall(r"<chunk>([^<]*)</chunk>", f.read()):
                    data = base64.b64decode(chunk)
                    start = data.find(b"VC2!")
                    blobs.append(data[start:] if start >= 0 else data)
        elif name == "state.ttl":
            with open(path) as f:
                blobs += [juce_base64_decode(s) for s in re.findall(r'"(\d+\.[^"]*)"', f.read())]
    return blobs
