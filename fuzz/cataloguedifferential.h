#pragma once

#include <QByteArray>
#include <QString>

// Reads one catalogue reply body both ways the program can: the direct reader (whole, from a file
// a few bytes at a time, and for where its packages lie, each of which must read alone into the
// same record) and, wherever the direct reader takes the body, the general JSON reader as well. The two must agree on everything:
// whether the envelope is valid, its code, whether the whole list was accepted, and every field of
// every record read (in order). Returns an empty string, or the first disagreement. The fuzzer and
// the corpus replay in the tests share it.
QString runCatalogueDifferential(const QByteArray &input);
