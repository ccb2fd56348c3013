#include "media/far_sharer.h"

#include "media/far_coding.h"
#include "media/far_coding_frames.h"

#include "core/qn_utility_language.h"
#include "media/assist_ports.h"
#include "platform/input_inject.h"
#include "platform/messages.h"
#include "platform/screen_grab.h"
#include "transport/client_socket.h"

#include <QMessageBox>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <deque>

namespace {

// One sharing per process: a second panel's start is refused while one runs.
std::atomic<bool> g_sharing{false};

// Connections waiting for admission, and what each may send before it is admitted.
constexpr size_t kMaxCandidates = 8;
constexpr qsizetype kMaxWaitingBytes = 4096;
// A viewer needs one connection (two across a reconnect, and one host may carry more than one
// client): one host cannot fill the waiting room.
constexpr int kMaxCandidatesPerAddress = 3;

bool sameToken(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

struct FarSharerLink {
    // The worker while its thread runs; cleared (UI thread) before it is shut down.
    FarSharerWorker* worker = nullptr;
    // Lives on the UI thread: the worker's requests to the UI land here.
    QObject anchor;
    std::function<void(const QString&, std::function<void(bool)>)> confirm;
    std::function<void()> withdraw;
};

class FarSharerWorker : public QObject {
public:
    FarSharerWorker(FarSharerLink* link, QByteArray token, int admitWindowMs, int tokenDeadlineMs,
                    std::unique_ptr<platform::ScreenGrab> grab, std::unique_ptr<platform::InputInjector> input)
        : m_link(link), m_token(std::move(token)), m_admitWindowMs(admitWindowMs), m_tokenDeadlineMs(tokenDeadlineMs),
          m_grab(std::move(grab)), m_input(std::move(input)) {}

    // On the worker thread from here on.
    uint16_t listen(const QHostAddress& address, int base) {
        m_server = new QTcpServer(this);
        const int low = base + 10;
        const int high = std::max(low + 1, 25000);
        for (int attempt = 0; attempt < 64 && low > 0 && low < 65536; ++attempt) {
            const auto port = static_cast<uint16_t>(low + int(QRandomGenerator::system()->bounded(high - low)));
            if (m_server->listen(address, port))
                break;
            if (m_server->serverError() != QAbstractSocket::AddressInUseError)
                break;
        }
        if (!m_server->isListening()) {
            qWarning() << "remote assistance: cannot listen on" << address << m_server->errorString();
            return 0;
        }
        connect(m_server, &QTcpServer::newConnection, this, [this] { onNewConnection(); });
        return m_server->serverPort();
    }

    void admit() {
        if (m_admitted || m_ended)
            return;
        m_admitted = true;
        // Whoever has not been admitted by then is not served at all.
        QTimer::singleShot(m_admitWindowMs, this, [this] {
            if (!m_session)
                endAll();
        });
        evaluate();
    }

    void answer(quint64 id, bool yes) {
        for (size_t i = 0; i < m_candidates.size(); ++i) {
            if (m_candidates[i].id != id)
                continue;
            if (yes && m_admitted && !m_session && !m_ended)
                startSession(i, 0);
            else
                dropCandidate(i);
            break;
        }
        evaluate();
    }

    void shutDown() {
        endAll();
        m_grab.reset();
        m_input.reset();
    }

private:
    struct Candidate {
        quint64 id;
        QTcpSocket* socket;
        far::ItemReader reader;
        QHostAddress address;
        bool asked = false;
        // It named the right token and waits only for the acceptance.
        bool named = false;
    };

    int candidatesFrom(const QHostAddress& address) const {
        return int(std::count_if(m_candidates.begin(), m_candidates.end(),
                                 [&](const Candidate& c) { return c.address.isEqual(address); }));
    }

    // Every connection has its time from its arrival, also before the acceptance: otherwise a few
    // hosts that connect early hold the waiting room for as long as the offer stands. One that
    // named the right token waits for the acceptance; one put to the requester, for the answer.
    void startDeadline(quint64 id) {
        QTimer::singleShot(m_tokenDeadlineMs, this, [this, id] {
            const qsizetype i = indexOf(id);
            if (i < 0 || m_candidates[size_t(i)].asked || m_candidates[size_t(i)].named)
                return;
            qInfo("remote assistance: a connection that named no token in time was closed");
            dropCandidate(size_t(i));
            evaluate();
        });
    }

    // A full room (or a host's full share of it) makes way for a newcomer over the oldest
    // connection that named no token and is not being asked about, taken from the host that holds
    // the most: whoever holds the room cannot keep the viewer with the token out, and a viewer
    // that just arrived from a host of its own is the last to go.
    bool makeWay(const QHostAddress& newcomer) {
        const bool hostFull = candidatesFrom(newcomer) >= kMaxCandidatesPerAddress;
        if (!hostFull && m_candidates.size() < kMaxCandidates)
            return true;
        qsizetype victim = -1;
        int victimHolds = 0;
        for (size_t i = 0; i < m_candidates.size(); ++i) {
            const Candidate& c = m_candidates[i];
            if (c.named || c.asked || (hostFull && !c.address.isEqual(newcomer)))
                continue;
            // Candidates are in order of arrival: the first of the biggest holder is its oldest.
            const int holds = candidatesFrom(c.address);
            if (holds > victimHolds) {
                victim = qsizetype(i);
                victimHolds = holds;
            }
        }
        if (victim < 0)
            return false;
        qInfo("remote assistance: a waiting connection that named no token made way for a new one");
        dropCandidate(size_t(victim));
        return true;
    }

    void onNewConnection() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            if (m_ended || m_session || !makeWay(socket->peerAddress())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            const quint64 id = ++m_nextId;
            m_candidates.push_back({id, socket, {}, socket->peerAddress()});
            startDeadline(id);
            connect(socket, &QTcpSocket::readyRead, this, [this, id] { onCandidateData(id); });
            connect(socket, &QTcpSocket::disconnected, this, [this, id] {
                if (const auto i = indexOf(id); i >= 0)
                    dropCandidate(size_t(i));
            });
        }
    }

    qsizetype indexOf(quint64 id) const {
        for (size_t i = 0; i < m_candidates.size(); ++i)
            if (m_candidates[i].id == id)
                return qsizetype(i);
        return -1;
    }

    void onCandidateData(quint64 id) {
        const qsizetype i = indexOf(id);
        if (i < 0)
            return;
        Candidate& c = m_candidates[size_t(i)];
        c.reader.append(c.socket->readAll());
        if (c.reader.buffered() > kMaxWaitingBytes) {
            dropCandidate(size_t(i));
            return;
        }
        evaluate();
    }

    void dropCandidate(size_t i) {
        if (m_candidates[i].asked) {
            // The requester is not left with a question about a connection that is gone.
            FarSharerLink* link = m_link;
            QMetaObject::invokeMethod(
                &link->anchor,
                [link] {
                    if (link->withdraw)
                        link->withdraw();
                },
                Qt::QueuedConnection);
        }
        QTcpSocket* socket = m_candidates[i].socket;
        m_candidates.erase(m_candidates.begin() + qsizetype(i));
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    // A token is judged when it comes; nobody is served before the peer accepted. Then the right
    // token admits at once; a client that sends anything else knows no token and is admitted only
    // by the requester's yes.
    void evaluate() {
        if (m_session || m_ended)
            return;
        bool asking = false;
        for (const Candidate& c : m_candidates)
            asking = asking || c.asked;
        static constexpr QByteArrayView auth("WM_AUTH;");
        for (size_t i = 0; i < m_candidates.size(); ++i) {
            Candidate& c = m_candidates[i];
            if (c.named) {
                if (!m_admitted)
                    continue;
                // Only our viewers know the token: they speak our level.
                startSession(i, FarSharer::kLevel);
                return;
            }
            const QByteArrayView pending = c.reader.pending();
            if (pending.isEmpty() || c.asked)
                continue;
            if (auth.startsWith(pending))
                continue;
            if (pending.startsWith(auth)) {
                far::Command command;
                const far::ItemReader::Status status = c.reader.takeCommand(command);
                if (status == far::ItemReader::Status::NeedMore)
                    continue;
                if (status == far::ItemReader::Status::Item && sameToken(command.fields[1], m_token)) {
                    c.named = true;
                    evaluate();
                    return;
                }
                qInfo("remote assistance: a connection with a wrong token was closed");
                dropCandidate(i);
                evaluate();
                return;
            }
            if (asking || !m_admitted)
                continue;
            c.asked = asking = true;
            const quint64 id = c.id;
            const QString address = c.socket->peerAddress().toString();
            FarSharerLink* link = m_link;
            QMetaObject::invokeMethod(
                &link->anchor,
                [link, id, address] {
                    if (!link->confirm || !link->worker) {
                        if (link->worker)
                            QMetaObject::invokeMethod(link->worker, [w = link->worker, id] { w->answer(id, false); });
                        return;
                    }
                    // The answer may come after the sharing ended; the link tells.
                    FarSharerWorker* worker = link->worker;
                    link->confirm(address, [link, worker, id](bool yes) {
                        if (link->worker == worker)
                            QMetaObject::invokeMethod(worker, [worker, id, yes] { worker->answer(id, yes); });
                    });
                },
                Qt::QueuedConnection);
        }
    }

    void startSession(size_t index, int level) {
        m_level = level;
        Candidate chosen = std::move(m_candidates[index]);
        m_candidates.erase(m_candidates.begin() + qsizetype(index));
        // One session: nobody else gets in once it runs.
        m_server->close();
        while (!m_candidates.empty())
            dropCandidate(0);
        m_session = chosen.socket;
        m_session->disconnect(this);
        // The viewer answers each item before the next goes: the end of a picture held back for an
        // acknowledgement the viewer delays would stall every refresh.
        m_session->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_reader = std::move(chosen.reader);
        connect(m_session, &QTcpSocket::readyRead, this, [this] {
            m_reader.append(m_session->readAll());
            process();
        });
        connect(m_session, &QTcpSocket::disconnected, this, [this] { endAll(); });
        m_reader.append(m_session->readAll());
        process();
    }

    void process() {
        using Status = far::ItemReader::Status;
        while (m_session && m_reader.buffered() > 0) {
            const QByteArrayView pending = m_reader.pending();
            const bool wm = pending.startsWith("WM_");
            // The peers do not check acknowledgements: whatever came stands for one, unless it is
            // input or the end.
            if (m_awaitAck && !wm && !pending.startsWith(far::kDisconnect)) {
                if (m_reader.takeAck() == Status::NeedMore)
                    return;
                sendNext();
                continue;
            }
            far::Command command;
            switch (m_reader.takeCommand(command)) {
            case Status::NeedMore:
                return;
            case Status::Malformed:
                // Text no viewer sends is ignored; a command longer than any viewer sends ends it.
                if (wm) {
                    qInfo("remote assistance: the viewer sent a command no peer sends; the session ends");
                    endAll();
                    return;
                }
                break;
            case Status::Item:
                handle(command);
                break;
            }
        }
    }

    void handle(const far::Command& c) {
        switch (c.kind) {
        case far::CommandKind::Disconnect:
            endAll();
            return;
        case far::CommandKind::Resolution: {
            const QSize size = m_grab ? m_grab->Size() : QSize();
            m_steps = {far::numberReply(size.width()), far::numberReply(size.height())};
            sendNext();
            return;
        }
        case far::CommandKind::Refresh:
            refresh();
            return;
        case far::CommandKind::Ok:
            return;
        case far::CommandKind::Wm:
            break;
        }
        const QByteArray& name = c.fields[0];
        const std::optional<int64_t> first = c.integer(1);
        const bool firstIsInt = first && *first >= INT_MIN && *first <= INT_MAX;
        if (name == "WM_KD" || name == "WM_KU") {
            if (!firstIsInt || !m_input)
                return;
            const int vk = int(*first);
            if (name == "WM_KD") {
                m_input->Key(vk, true);
                return;
            }
            // Windows viewers send Enter only as its release: it is a whole key stroke.
            if (vk == 0x0D && !m_input->IsKeyDown(vk))
                m_input->Key(vk, true);
            m_input->Key(vk, false);
        } else if (name == "WM_COMP") {
            if (firstIsInt && *first != m_mode) {
                m_mode = int(*first);
                resetPictures();
            }
        } else if (name == "WM_GRID") {
            const std::optional<int64_t> rows = c.integer(2);
            // A grid of more cells than a screen has pixels in a row is no grid: refused.
            if (first && rows && std::abs(*first) <= 1024 && std::abs(*rows) <= 1024) {
                m_columns = int(*first);
                m_rows = int(*rows);
                resetPictures();
            }
        } else if (name == "WM_CMOD") {
            if (firstIsInt)
                m_colourMode = int(*first);
        } else {
            mouse(c);
        }
    }

    void mouse(const far::Command& c) {
        static const struct {
            const char* name;
            platform::InputInjector::Button button;
            const char* strokes; // d down, u up
        } commands[] = {
            {"WM_MM", platform::InputInjector::Button::Left, ""},
            {"WM_LBD", platform::InputInjector::Button::Left, "d"},
            {"WM_LBU", platform::InputInjector::Button::Left, "u"},
            {"WM_LBK", platform::InputInjector::Button::Left, "dudu"},
            {"WM_MBD", platform::InputInjector::Button::Middle, "d"},
            {"WM_MBU", platform::InputInjector::Button::Middle, "u"},
            {"WM_MBK", platform::InputInjector::Button::Middle, "dudu"},
            {"WM_RBD", platform::InputInjector::Button::Right, "d"},
            {"WM_RBU", platform::InputInjector::Button::Right, "u"},
            {"WM_RBK", platform::InputInjector::Button::Right, "dudu"},
        };
        for (const auto& m : commands) {
            if (c.fields[0] != m.name)
                continue;
            if (!m_input)
                return;
            m_input->MoveTo(c.number(1).value_or(0.0), c.number(2).value_or(0.0));
            for (const char* s = m.strokes; *s; ++s)
                m_input->Press(m.button, *s == 'd');
            return;
        }
    }

    void refresh() {
        const QImage screen = m_grab ? m_grab->Grab() : QImage();
        // No picture, nothing changed, or a mode we do not serve: no records.
        std::vector<far::EncodedRecord> records = screen.isNull() ? std::vector<far::EncodedRecord>() : encode(screen);
        m_steps = {far::numberReply(qint64(records.size()))};
        for (far::EncodedRecord& r : records) {
            m_steps.push_back(far::formatRecord(r.record));
            m_steps.push_back(std::move(r.data));
        }
        sendNext();
    }

    std::vector<far::EncodedRecord> encode(const QImage& screen) {
        const int w = screen.width();
        const int h = screen.height();
        if (m_mode == far::kCompressJpeg) {
            QByteArray jpeg = far::encodeJpeg(screen);
            // The record names the size a 32-bit bitmap of the screen would have.
            return {{far::jpegRecord(w, h, 32, int32_t(jpeg.size())), std::move(jpeg)}};
        }
        if (far::isTileMode(m_mode))
            return m_tiles.refresh(screen, far::buildGrid(w, h, m_columns, m_rows), m_mode);
        // Changed cells only for a viewer that speaks our level; their cells reach the edges.
        if (m_mode == far::kCompressCells && m_level >= FarSharer::kLevel) {
            far::EncodedRecord cells = m_cells.refresh(screen, far::buildGrid(w, h, m_columns, m_rows, true));
            if (cells.record.offset > 0)
                return {std::move(cells)};
        }
        return {};
    }

    // A new mode or grid starts again from whole pictures.
    void resetPictures() {
        m_tiles.reset();
        m_cells.reset();
    }

    // Sends the next item of the exchange and waits for its acknowledgement; none left ends it.
    void sendNext() {
        if (m_steps.empty() || !m_session) {
            m_awaitAck = false;
            return;
        }
        m_session->write(m_steps.front());
        m_steps.pop_front();
        m_awaitAck = true;
    }

    void endAll() {
        m_ended = true;
        if (m_server)
            m_server->close();
        while (!m_candidates.empty())
            dropCandidate(0);
        if (m_session) {
            QTcpSocket* session = m_session;
            m_session = nullptr;
            session->disconnect(this);
            session->abort();
            session->deleteLater();
        }
        m_steps.clear();
        m_awaitAck = false;
        if (m_input)
            m_input->ReleaseAll();
    }

    FarSharerLink* m_link;
    QByteArray m_token;
    int m_admitWindowMs;
    int m_tokenDeadlineMs;
    std::unique_ptr<platform::ScreenGrab> m_grab;
    std::unique_ptr<platform::InputInjector> m_input;
    QTcpServer* m_server = nullptr;
    std::vector<Candidate> m_candidates;
    quint64 m_nextId = 0;
    bool m_admitted = false;
    bool m_ended = false;
    QTcpSocket* m_session = nullptr;
    far::ItemReader m_reader;
    std::deque<QByteArray> m_steps;
    bool m_awaitAck = false;
    // The viewer's settings; the grid and colour mode are kept for the tile modes.
    int m_mode = 9;
    int m_columns = 8;
    int m_rows = 2;
    int m_colourMode = 8;
    // 0 for a Windows viewer, FarSharer::kLevel for ours.
    int m_level = 0;
    far::TileModeEncoder m_tiles;
    far::CellFrameEncoder m_cells;
};

FarSharer::FarSharer(Config config) : m_config(std::move(config)) {}

FarSharer::~FarSharer() {
    Close();
}

bool FarSharer::Start(QObject* notify) {
    // Without the route to the server there is no address to offer, and listening on every
    // address is what we never do.
    if (m_thread || m_config.address.isNull() || g_sharing.exchange(true))
        return false;
    m_holdsSharing = true;
    std::unique_ptr<platform::ScreenGrab> grab = m_config.makeGrab ? m_config.makeGrab() : nullptr;
    std::unique_ptr<platform::InputInjector> input = m_config.makeInput ? m_config.makeInput() : nullptr;
    // Without the screen to show or the input to replay a supporter cannot help: nothing is offered.
    if (!grab || !grab->IsAvailable() || !input || !input->IsAvailable()) {
        m_unavailable = true;
        Close();
        return false;
    }

    QByteArray random(16, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(random.data()),
                                         reinterpret_cast<quint32*>(random.data() + random.size()));
    m_token = QString::fromLatin1(random.toHex());

    m_link = std::make_shared<FarSharerLink>();
    m_link->confirm = m_config.confirm;
    m_link->withdraw = m_config.withdraw;
    if (!m_link->confirm) {
        // The box asking now, if any.
        auto asking = std::make_shared<QPointer<QMessageBox>>();
        m_link->withdraw = [asking] {
            if (QMessageBox* box = asking->data())
                box->reject();
        };
        m_link->confirm = [notify = QPointer<QObject>(notify), asking](const QString& address,
                                                                       std::function<void(bool)> answer) {
            auto* panel = qobject_cast<QWidget*>(notify.data());
            auto* chat = panel ? dynamic_cast<ConversationPeer*>(panel->parentWidget()) : nullptr;
            const QString peer = chat ? chat->PeerName() : QString();
            const QString text =
                CQNUtility::GetLangString(QStringLiteral("REMOTE_ASSIST_CONFIRM"), QStringLiteral("Not found"))
                    .arg(peer, address);
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("远程协助"), text,
                                        QMessageBox::Yes | QMessageBox::No, panel ? panel->window() : nullptr);
            box->setTextFormat(Qt::PlainText);
            box->setDefaultButton(QMessageBox::No);
            box->setEscapeButton(QMessageBox::No);
            box->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(box, &QMessageBox::finished, box,
                             [answer](int result) { answer(result == QMessageBox::Yes); });
            *asking = box;
            box->open();
        };
    }

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("far sharer"));
    auto* worker = new FarSharerWorker(m_link.get(), m_token.toLatin1(), m_config.admitWindowMs,
                                       m_config.tokenDeadlineMs, std::move(grab), std::move(input));
    worker->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    m_thread->start();
    m_link->worker = worker;
    uint16_t port = 0;
    QMetaObject::invokeMethod(
        worker, [&] { port = worker->listen(m_config.address, m_config.portBase); }, Qt::BlockingQueuedConnection);
    if (!port) {
        Close();
        return false;
    }
    m_port = port;
    platform::postMessage(notify, WM_FAR_LISTENING, port, 0);
    return true;
}

void FarSharer::AdmitViewer() {
    if (m_link && m_link->worker)
        QMetaObject::invokeMethod(m_link->worker, [w = m_link->worker] { w->admit(); });
}

void FarSharer::Close() {
    if (m_thread) {
        FarSharerWorker* worker = m_link->worker;
        m_link->worker = nullptr;
        if (m_link->withdraw)
            m_link->withdraw();
        // The worker never waits on the UI thread, so waiting for it here cannot deadlock.
        QMetaObject::invokeMethod(
            worker, [worker] { worker->shutDown(); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        if (!m_thread->wait(5000)) {
            qWarning("remote assistance: the sharer's thread did not end; abandoned");
            // It may still use its link: both stay for the rest of the process.
            static std::vector<std::shared_ptr<FarSharerLink>> abandoned;
            abandoned.push_back(m_link);
            (void)m_thread.release();
        }
        m_thread.reset();
    }
    m_port = 0;
    if (m_holdsSharing) {
        m_holdsSharing = false;
        g_sharing = false;
    }
}

uint16_t FarSharer::Port() const {
    return m_port;
}

QHostAddress FarSharer::RouteAddressTo(const QHostAddress& host) {
    bool isV4 = false;
    const quint32 v4 = host.toIPv4Address(&isV4);
    const int family = isV4 ? AF_INET : AF_INET6;
    if (host.isNull())
        return {};
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    QHostAddress result;
    // Connecting a datagram socket sends nothing; it only picks the route and its source address.
    if (isV4) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(v4);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            result = QHostAddress(ntohl(local.sin_addr.s_addr));
    } else {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(9);
        const Q_IPV6ADDR a = host.toIPv6Address();
        std::memcpy(&to.sin6_addr, a.c, 16);
        sockaddr_in6 local{};
        socklen_t length = sizeof local;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            result = QHostAddress(reinterpret_cast<const quint8*>(&local.sin6_addr));
    }
    ::close(fd);
    return result;
}

QHostAddress FarSharer::OfferedAddress(const CClientSocket& socket) {
    return RouteAddressTo(socket.GetServer().address);
}

std::unique_ptr<ScreenSharer> FarSharer::Create(const CClientSocket& socket, int portBase) {
    Config config;
    config.address = OfferedAddress(socket);
    config.portBase = portBase;
    config.makeGrab = [] { return platform::createScreenGrab(); };
    config.makeInput = [] { return platform::createInputInjector(); };
    return std::make_unique<FarSharer>(std::move(config));
}
