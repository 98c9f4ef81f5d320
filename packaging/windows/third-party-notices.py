#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for the Windows package: what vendrel.exe contains of others' work,
with each copyright and licence, taken from the very sources the Windows toolchain builds from.
Run by hand when the toolchain's sources change, and commit the result:

    third-party-notices.py QTBASE_SOURCE OPENSSL_SOURCE SQLITE_SOURCE > THIRD-PARTY-NOTICES.txt

QTBASE_SOURCE etc. are the unpacked Debian source packages (apt-get source qtbase-opensource-src
openssl sqlite3).
"""
import json
import os
import sys

# The parts of qtbase that a static Windows build with scripts/setup-windows' flags links in.
QT_THIRD_PARTY = ["double-conversion", "easing", "freebsd", "freetype", "harfbuzz-ng", "icc", "libpng", "md4",
                  "md5", "pcre2", "pixman", "rfc6234", "sha1", "sha3", "tinycbor", "zlib"]

HEADER = """Nimbra Package Manager (vendrel) for Windows: third-party notices
===================================================================

vendrel.exe and vendrel.com are single programs into which the following libraries are linked
statically. Each is listed with its copyright and licence; the full licence texts follow.

Qt (qtbase {qt_version}) is used under the GNU Lesser General Public License version 3 (LGPLv3).
As LGPLv3 asks of a program linked statically against the library:
- The source code of the Qt version used is the Debian source package qtbase-opensource-src
  {qt_debian}, from any Debian mirror or https://sources.debian.org/.
- You may modify Qt and relink the program with your modified version. Everything needed to do so
  is the program's own source code and build scripts, which are available from the publisher on
  request at no charge beyond the cost of providing them; scripts/setup-windows builds the toolchain
  and scripts/package-windows the program from them. Reverse engineering of the program to debug
  such modifications is permitted.
- The LGPLv3 and the GNU General Public License version 3 it refers to are reproduced below.

"""


def loose_json(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # Qt's attribution files hold line breaks inside strings; some list several entries.
    data = json.loads(text, strict=False)
    return data if isinstance(data, list) else [data]


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().strip() + "\n"


def section(title, body):
    return f"\n{'-' * 78}\n{title}\n{'-' * 78}\n\n{body}"


def main():
    qtbase, openssl, sqlite = sys.argv[1:4]
    qt_debian = os.path.basename(os.path.normpath(qtbase))
    out = [HEADER.format(qt_version="5.15", qt_debian=qt_debian)]
    licences = {}

    out.append(section("Qt (qtbase)", "Copyright (C) The Qt Company Ltd. and other contributors.\n"
                                       "Licence: GNU Lesser General Public License v3 (see below).\n"))
    for part in QT_THIRD_PARTY:
        folder = os.path.join(qtbase, "src", "3rdparty", part)
        for entry in loose_json(os.path.join(folder, "qt_attribution.json")):
            body = f"{entry.get('Description', '').strip()}\nVersion: {entry.get('Version', '')}\n" \
                   f"Licence: {entry.get('License', '')}\n\n{entry.get('Copyright', '').strip()}\n"
            files = entry.get("LicenseFile", "")
            for name in [n.strip() for n in files.replace(",", " ").split() if n.strip()]:
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    body += "\n" + read(path)
            out.append(section(f"{entry.get('Name', part)} (in Qt)", body))

    out.append(section("OpenSSL", "Licence: Apache License 2.0 (see below).\n\n" + read(os.path.join(openssl, "LICENSE.txt"))))
    licences["Apache License 2.0"] = "/usr/share/common-licenses/Apache-2.0"
    out.append(section("SQLite", "SQLite is in the public domain.\n\n"
                                 "The author disclaims copyright to this source code. In place of a legal notice, here\n"
                                 "is a blessing:\n\n   May you do good and not evil.\n   May you find forgiveness for "
                                 "yourself and forgive others.\n   May you share freely, never taking more than you give.\n"))
    out.append(section("MinGW-w64 runtime and GCC runtime libraries",
                       read("/usr/share/doc/mingw-w64-common/copyright")
                       + "\nThe GCC runtime libraries (libstdc++, libgcc) are used under the GCC Runtime Library "
                         "Exception,\nwhich places no conditions on a program compiled with GCC.\n"))
    licences["GNU Lesser General Public License v3"] = "/usr/share/common-licenses/LGPL-3"
    licences["GNU General Public License v3"] = "/usr/share/common-licenses/GPL-3"
    for title, path in licences.items():
        out.append(section(title, read(path)))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
