#pragma once

// The browser's remote debugging port as the tests and benchmarks reach it: a plain HTTP GET for
// the list of pages, and the WebSocket framing of the calls made to one page.

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QTcpSocket>
#include <optional>

namespace devtoolswire {

inline QByteArray httpGet(quint16 port, const QString& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\n\r\n").arg(path).arg(port).toLatin1());
    QByteArray data;
    qsizetype bodyStart = -1, length = -1;
    while (socket.waitForReadyRead(5000)) {
        data += socket.readAll();
        if (bodyStart < 0 && (bodyStart = data.indexOf("\r\n\r\n")) >= 0) {
            bodyStart += 4;
            const QRegularExpression field(QStringLiteral("Content-Length:\\s*(\\d+)"),
                                           QRegularExpression::CaseInsensitiveOption);
            length = field.match(QString::fromLatin1(data.left(bodyStart))).captured(1).toLongLong();
        }
        if (bodyStart >= 0 && data.size() - bodyStart >= length)
            return data.mid(bodyStart, length);
    }
    return {};
}

// A text frame from the client: masked, as the protocol wants (with a zero mask, which leaves
// the payload as it is).
inline QByteArray textFrame(const QByteArray& payload) {
    QByteArray frame("\x81", 1);
    if (payload.size() < 126) {
        frame += char(0x80 | payload.size());
    } else {
        frame += char(0x80 | 126);
        frame += char((payload.size() >> 8) & 0xFF);
        frame += char(payload.size() & 0xFF);
    }
    return frame + QByteArray(4, '\0') + payload;
}

// The payload of the next whole frame in the buffer (taken out of it), or nothing yet.
inline std::optional<QByteArray> takeFrame(QByteArray& buffer) {
    if (buffer.size() < 2)
        return std::nullopt;
    quint64 length = quint8(buffer[1]) & 0x7F;
    int offset = 2;
    if (length >= 126) {
        const int bytes = length == 126 ? 2 : 8;
        if (buffer.size() < 2 + bytes)
            return std::nullopt;
        length = 0;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | quint8(buffer[2 + i]);
        offset += bytes;
    }
    if (quint64(buffer.size()) < offset + length)
        return std::nullopt;
    const QByteArray payload = buffer.mid(offset, qsizetype(length));
    buffer.remove(0, offset + qsizetype(length));
    return payload;
}

} // namespace devtoolswire
