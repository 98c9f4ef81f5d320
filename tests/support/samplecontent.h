#pragma once

#include <QByteArray>

// Compressible but not trivially repetitive, so the inflater spans several output windows; the
// same seed gives the same bytes.
inline QByteArray sampleContent(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>('a' + (x >> 28));
    }
    return out;
}
