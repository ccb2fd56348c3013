#pragma once

// Clients for the extension to find: fake ones on raw sockets (answering, silent, dead) that keep
// every frame's bytes, and the client's own protocol with a real upload thread posting to a fake
// OA web server.

#include "platform/local_endpoint.h"
#include "platform/messages.h"
#include "app/copy_data.h"
#include "core/view_messages.h"
#include "app/upload_thread.h"
#include "support/fake_web_server.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <algorithm>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace shellexttest {

inline const QString kClientTitle = QStringLiteral("聿川OA沃澜");

struct RawFrame {
    uint32_t dwData = 0;
    uint32_t cbData = 0;
    QByteArray bytes; // the whole frame as it came
    QString text;
};

// A client endpoint on a raw socket, published under the client's title.
class FakeClient {
public:
    enum class Mode { Answer, Silent, Dead };

    FakeClient(const QString& folder, int serial, Mode mode, QString answer = QString())
        : m_folder(folder), m_mode(mode), m_answer(std::move(answer)) {
        QDir().mkpath(folder);
        const QString name = QStringLiteral("%1-%2").arg(::getpid()).arg(9000 + serial);
        m_socketPath = folder + QLatin1Char('/') + name + QStringLiteral(".sock");
        QFile title(folder + QLatin1Char('/') + name + QStringLiteral(".title"));
        title.open(QIODevice::WriteOnly);
        title.write(kClientTitle.toUtf8());
        title.close();
        if (mode == Mode::Dead) {
            // Its socket file is left, nobody listens on it.
            QFile(m_socketPath).open(QIODevice::WriteOnly);
            return;
        }
        m_server.listen(m_socketPath);
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    ~FakeClient() {
        m_server.close();
        QFile::remove(m_socketPath);
    }

    QString SocketPath() const { return m_socketPath; }
    std::vector<RawFrame> frames;

private:
    void read(QLocalSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        while (buffer.size() >= 8) {
            RawFrame f;
            auto u32 = [&](int at) {
                return uint32_t(uchar(buffer[at])) | uint32_t(uchar(buffer[at + 1])) << 8 |
                       uint32_t(uchar(buffer[at + 2])) << 16 | uint32_t(uchar(buffer[at + 3])) << 24;
            };
            f.dwData = u32(0);
            f.cbData = u32(4);
            if (buffer.size() < 8 + qsizetype(f.cbData))
                return;
            f.bytes = buffer.left(8 + f.cbData);
            buffer.remove(0, 8 + f.cbData);
            f.text = QString::fromUtf16(reinterpret_cast<const char16_t*>(f.bytes.constData() + 8),
                                        qsizetype(f.cbData / 2) - 1);
            frames.push_back(f);
            if (m_mode == Mode::Silent)
                continue;
            socket->write(QByteArray("\0\0\0\0", 4));
            if (f.text.startsWith(QLatin1String("0_")) && !m_answer.isNull()) {
                const QString asker = platform::FindLocalEndpoint(f.text.mid(2), m_folder);
                if (!asker.isEmpty())
                    platform::PostLocalFrame(asker, 2, m_answer);
            }
        }
    }

    QString m_folder;
    Mode m_mode;
    QString m_answer;
    QString m_socketPath;
    QLocalServer m_server;
    std::map<QLocalSocket*, QByteArray> m_buffers;
};

// The client's side as the main window runs it: its endpoint and protocol, a real upload thread
// per batch, the OA web server a fake one that takes every upload.
class RealClient final : public CopyDataHost {
    // Before the server, whose thread writes them until it is gone.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;

public:
    static constexpr const char* kUploadPath = "/general/file_folder/upload.php";

    RealClient(const QString& endpointFolder, const QString& dataFolder)
        : m_endpointFolder(endpointFolder), m_dataFolder(dataFolder) {
        QDir().mkpath(dataFolder);
        server.onPost(kUploadPath, [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            for (const auto& [name, file] : request.files)
                m_received.push_back(file.content);
            response.set_content("+OK", "text/plain");
        });
        m_owner.protocol = &protocol;
    }
    bool Start() { return protocol.StartListening(kClientTitle, m_endpointFolder); }

    int ViewingUserId() const override { return 12; }
    int ViewingUserOnline() const override { return 1; }
    QString ViewingUserName() const override { return QStringLiteral("王_五"); }
    QString DataFolder() const override { return m_dataFolder; }
    bool SendCopyData(const QString& title, uint32_t dwData, const QString& text) override {
        return SendCopyDataToEndpoint(title, dwData, text, m_endpointFolder);
    }
    std::unique_ptr<UploadThreadLink> CreateUploadThread() override {
        return std::make_unique<UploadThreadWorkerLink>(OaServerAddress{server.baseUrl()}, m_dataFolder);
    }
    QObject* UploadOwner() override { return &m_owner; }

    // How many uploads carried a file with these contents (each test file's are its own).
    int UploadsOf(const QByteArray& contents) const {
        std::lock_guard lock(m_mutex);
        return int(std::count(m_received.begin(), m_received.end(), contents.toStdString()));
    }
    int Uploads() const { return server.countFor(kUploadPath); }

    testsupport::FakeWebServer server;
    CopyDataProtocol protocol{this};

private:
    class Owner : public platform::MessageObject {
    public:
        CopyDataProtocol* protocol = nullptr;

    protected:
        intptr_t onMessage(platform::Message& message) override {
            if (message.msg == WM_UPLOAD_DONE && protocol)
                protocol->OnUploadDone(uint64_t(message.lParam));
            return 1;
        }
    };

    QString m_endpointFolder;
    QString m_dataFolder;
    Owner m_owner;
};

} // namespace shellexttest
