#include "server/protocol.h"

namespace Protocol {

QString filePath(int vid, int fid)
{
    return QLatin1String(filePathPrefix) + QString::number(vid) + QLatin1Char('/') + QString::number(fid);
}

// qCompress writes exactly this layout.
QByteArray encodePayload(const QByteArray &content) { return qCompress(content); }

} // namespace Protocol
