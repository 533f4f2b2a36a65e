#!/usr/bin/env python3
"""Scan the executable modules of every running process, as `ovrascan scan` does,
and list what was found. Run as root with the component registered
(`ovrascan register`) and vexora installed (`pip install --no-build-isolation ./python`).
`--clean` also cleans what can be cleaned. Ctrl-C cancels the scan."""

import os
import sys

import vexora


def progress(name, status, percent):
    shown = os.fsencode(name).decode("utf-8", "backslashreplace")[-70:]
    print(f"\r{percent:3d}% {shown:<70}", end="", flush=True)


try:
    result = vexora.scan(clean="--clean" in sys.argv[1:], progress=progress)
except KeyboardInterrupt:
    sys.exit("\ncancelled")
print()
for detection in result.detections:
    print(f"{detection.virus}: {detection.name}")
print(f"{len(result.detections)} found" + (" (cancelled)" if result.cancelled else ""))
for code in result.errors:
    print(f"error {code:#x} {vexora.error_text(code)}", file=sys.stderr)
