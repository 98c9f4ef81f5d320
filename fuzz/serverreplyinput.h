#pragma once

#include <QByteArray>
#include <QString>

// Runs one arbitrary server reply through everything that reads one: the catalogue reader
// (envelope, records, version order), the verification reader, the path rules for every file and
// program path, and a catalogue tree built from whatever records were read, checked and unchecked
// in an order taken from the input itself. Returns an empty string, or what went wrong when one of
// the tree's invariants broke. The fuzzer and the corpus replay in the tests share it.
QString runServerReplyInput(const QByteArray &input);
