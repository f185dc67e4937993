#!/usr/bin/env python3
"""Writes sample.qel, the golden error-log file of the tests, from first principles:
a version-2 header (big-endian numbers, CRC-16/XMODEM computed bit by bit) and a raw log of
four 32-byte pages with 8-byte entries "EEEETTVV" (little-endian fields).
Expected records: sample_records.tsv, written by hand."""
import struct
import sys


def crc16_xmodem(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


PAGE_SIZE, PAGE_COUNT = 32, 4
error_numbers = [9, 41, 15, 54, 1] + list(range(6, 33))
display_formats = [0x11, 0x21, 0x10, 0x30] + [0x11] * 28

header = bytearray(b"-QUARN ErrorLog-")
header += struct.pack(">H", 2)
header += struct.pack(">III", 0x04101000, 5678, 1234)  # UID, serial number, item number
header += bytes([1, 2, 3, 4])                            # firmware version 1.2.3.4
header += struct.pack(">HB", PAGE_SIZE, PAGE_COUNT)
header += b"AFXXXXXX" + bytes([0]) + b"EEEETTVV"
header += struct.pack(">I", 0x0000000F)
header += bytes(error_numbers) + bytes(display_formats) + bytes([1, 2, 3]) + b"\xff"
assert len(header) == 126
header += struct.pack(">H", crc16_xmodem(header))
header += b"\xff" * (256 - len(header))

raw = bytearray(b"\xff" * (PAGE_SIZE * PAGE_COUNT))


def put(page, slot, e, t, v):
    at = page * PAGE_SIZE + 2 + slot * 8
    raw[at:at + 8] = struct.pack("<IHH", e, t, v)


def state(page, a, b):
    raw[page * PAGE_SIZE:page * PAGE_SIZE + 2] = bytes([a, b])


state(0, ord("B"), ord("S"))
state(1, ord("B"), 0xFF)       # origin
state(2, ord("B"), ord("S"))   # first start mark from the origin on: the walk begins here
state(3, 0xFF, 0xFF)
put(2, 0, ord("C"), 1, 250)    # START UP
put(2, 1, 0x1, 10, 1234)       # index 0 -> error 9, kind 1, 1 decimal
put(3, 0, 0x2, 20, 0xFFFB)     # index 1 -> error 41, kind 2, 1 decimal
put(3, 1, 0x10, 25, 7)         # index 4 -> error 1, not enabled: dropped by the filter
put(3, 2, 0x4, 30, 3300)       # index 2 -> error 15, kind 1, no decimals
put(0, 1, 0x1, 99, 99)         # behind an empty first slot: never read
put(1, 0, ord("A"), 40, 1234)  # OVER RANGE
put(1, 1, 0x8, 0x0000, 0x3F80) # index 3 -> error 54, kind 3: float 1.0 from T and V

sys.stdout.buffer.write(bytes(header) + bytes(raw))
