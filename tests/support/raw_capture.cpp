/*
 * Serves a single HTTP exchange over loopback and hands the raw request to the test's thread.
 * run() publishes its port first, which releases the waiting constructor, and the captured text
 * last, which releases head() and body(). Both handovers go through m_mutex and m_ready.
 */
#include "support/raw_capture.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace testsupport {

void RawCapture::run() {
    QTcpServer server;
    // Port 0 lets the system choose a free port, so the real number has to be read back before
    // url() can be built.
    server.listen(QHostAddress::LocalHost, 0);
    {
        std::lock_guard lock(m_mutex);
        m_port = server.serverPort();
    }
    m_ready.notify_all();
    std::string head, body;
    if (server.waitForNewConnection(20000)) {
        QTcpSocket* socket = server.nextPendingConnection();
        QByteArray all;
        qsizetype end = -1;
        qint64 length = 0;
        while (socket->waitForReadyRead(20000)) {
            all += socket->readAll();
            // Searches all bytes so far, so a blank line split between two reads is still found.
            // Once end is set, the headers are not parsed again.
            if (end < 0 && (end = all.indexOf("\r\n\r\n")) >= 0) {
                for (const QByteArray& line : all.left(end).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's own length: with end at 120 and a length of 30, reading
            // stops at 154 bytes.
            if (end >= 0 && all.size() >= end + 4 + length)
                break;
        }
        head = all.left(end).toStdString();
        body = all.mid(end + 4).toStdString();
        socket->write(
            QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: ") +
            QByteArray::number(qsizetype(m_reply.size())) + "\r\n\r\n" + QByteArray::fromStdString(m_reply));
        socket->waitForBytesWritten(20000);
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->waitForDisconnected(5000);
    }
    // Reached even when no client connects within 20 s; the waiting callers then get empty strings
    // instead of blocking forever.
    std::lock_guard lock(m_mutex);
    m_head = head;
    m_body = body;
    m_done = true;
    m_ready.notify_all();
}

} // namespace testsupport
