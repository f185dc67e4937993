#!/usr/bin/env python3
"""Writes a zip archive with Python's own zip writer, for reading tests of the bundle reader.

make_zip.py OUT [--stored|--deflated] NAME CONTENTFILE [NAME CONTENTFILE ...]

Members are written in argument order; a method flag applies to the members after it.
Time stamps are fixed so that the same arguments give the same bytes.
"""
import sys
import warnings
import zipfile


def main(argv):
    # Bundles may hold several members of one name on purpose.
    warnings.filterwarnings("ignore", "Duplicate name")
    out = argv[1]
    method = zipfile.ZIP_DEFLATED
    args = argv[2:]
    with zipfile.ZipFile(out, "w") as archive:
        i = 0
        while i < len(args):
            if args[i] == "--stored":
                method = zipfile.ZIP_STORED
                i += 1
                continue
            if args[i] == "--deflated":
                method = zipfile.ZIP_DEFLATED
                i += 1
                continue
            info = zipfile.ZipInfo(args[i], date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            with open(args[i + 1], "rb") as content:
                archive.writestr(info, content.read())
            i += 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
