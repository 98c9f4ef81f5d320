#!/usr/bin/env python3
"""Points a linked Windows image at its load configuration (the symbol _load_config_used), which
the GNU linker of Debian 12 does not do itself. Run after linking, before stripping or signing.

    pe-load-config.py IMAGE NM
"""
import struct
import subprocess
import sys

LOAD_CONFIG = 10


def main():
    image, nm = sys.argv[1], sys.argv[2]
    symbols = subprocess.run([nm, image], check=True, capture_output=True, text=True).stdout
    address = None
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == "_load_config_used":
            address = int(parts[0], 16)
    if address is None:
        sys.exit(f"{image}: no _load_config_used symbol")
    with open(image, "r+b") as f:
        data = bytearray(f.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"{image}: not a PE image")
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            sys.exit(f"{image}: not a 64-bit image")
        image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        directories = optional + 112
        count = struct.unpack_from("<I", data, optional + 108)[0]
        if count <= LOAD_CONFIG:
            sys.exit(f"{image}: no room for a load configuration directory")
        rva = address - image_base
        # The structure says how long it is in its first field; the directory repeats it.
        size = struct.unpack_from("<I", data, rva_to_offset(data, pe, rva))[0]
        struct.pack_into("<II", data, directories + 8 * LOAD_CONFIG, rva, size)
        f.seek(0)
        f.write(data)


def rva_to_offset(data, pe, rva):
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(sections):
        entry = table + 40 * i
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, entry + 8)
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_pointer + rva - virtual_address
    sys.exit(f"RVA {rva:#x} is in no section")


if __name__ == "__main__":
    main()
