#pragma once

#include <QByteArray>
#include <QString>

// What the program and a package server say to each other, in one place: the program's requests,
// vendrel-repo's routes, the test servers and the benchmarks all take the paths and the file body
// layout from here, so that none of them can drift from the others.
namespace Protocol {

// Request paths, appended to the server address.
inline constexpr char cataloguePath[] = "/pkg/api/allpkginfo";
inline constexpr char tokenVerifyPath[] = "/pkg/api/verify/tokeninfo";
inline constexpr char filePathPrefix[] = "/pkg/api/get/"; // then "<version id>/<file id>"

QString filePath(int vid, int fid);

// A file reply's body: the content's length as 4 bytes big-endian, then the content as one zlib
// stream. The program reads it back with PayloadDecoder.
QByteArray encodePayload(const QByteArray &content);

} // namespace Protocol
