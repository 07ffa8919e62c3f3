#!/usr/bin/env python3
"""The layers of src/ include only downwards: app -> scan -> jobs ->
codec/resample -> memory -> platform -> base. Each folder below src/ may
include its own headers and those of the layers under it; base includes
nothing of the project, platform only base. Fails naming every include
that reaches up or sideways, or a folder the table does not place.

    layering_test.py [REPO_ROOT]
"""
import os
import re
import sys

# Each layer and what it may include besides itself; peers on one floor
# (codec, resample) do not include each other.
BELOW = {
    "base": [],
    "platform": ["base"],
    "memory": ["platform", "base"],
    "codec": ["memory", "platform", "base"],
    "resample": ["memory", "platform", "base"],
    "jobs": ["codec", "resample", "memory", "platform", "base"],
    "scan": ["jobs", "codec", "resample", "memory", "platform", "base"],
    "app": ["scan", "jobs", "codec", "resample", "memory", "platform", "base"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE = (".h", ".cpp", ".inl")


def project_layer(target, quoted, including_dir, src, layers):
    """The layer an include names, or None for a header from outside."""
    first = target.split("/", 1)[0]
    if first in layers:
        return first
    # A quoted name beside the including file is still the project's.
    if quoted and os.path.exists(os.path.join(including_dir, target)):
        return os.path.relpath(including_dir, src).split(os.sep, 1)[0]
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    src = os.path.join(root, "src")
    layers = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    faults = []
    for layer in layers:
        if layer not in BELOW:
            faults.append(f"src/{layer}/: a folder the layer table does not place")
            continue
        allowed = {layer, *BELOW[layer]}
        for dirpath, _, files in os.walk(os.path.join(src, layer)):
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = project_layer(m.group(2), m.group(1) == '"', dirpath, src, BELOW)
                        if target is not None and target not in allowed:
                            rel = os.path.relpath(path, root)
                            faults.append(f"{rel}:{number}: {layer} includes {m.group(2)} ({target} is not below it)")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(layers)} layers include only downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
