#include "media/far_viewer.h"

#include "media/far_coding_frames.h"

#include "core/qn_utility_language.h"
#include "platform/input_inject.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Input written right before "REFRESH" could reach a Windows sharer in the same read, and it
// drops what follows a "WM_" command there: the refresh waits this long after input.
constexpr int kInputGapMs = 40;
// Replies are short; anything longer outside a picture's data is no reply of a sharer.
constexpr qsizetype kMaxReply = 4096;

QString lostText() {
    return CQNUtility::GetLangString(QStringLiteral("REMOTE_SCREEN_LOST"), QStringLiteral("Not found"));
}

} // namespace

FarViewer::FarViewer(QObject* parent) : QObject(parent) {
    m_refreshTimer.setSingleShot(true);
    // A coarse timer may come 5% late every time, and then ten refreshes take longer than a second.
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { startRefresh(); });
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] { fail(lostText()); });
    m_closedTimer.setSingleShot(true);
    connect(&m_closedTimer, &QTimer::timeout, this, [this] { fail(lostText()); });
    m_tell = [](const QString& text) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("远程协助"), text, QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    };
}

FarViewer::~FarViewer() {
    Disconnect();
}

void FarViewer::SetOffer(int level, const QString& token) {
    // Only a sharer of our level knows the token's command and the changed cells. The token
    // goes into a command as it came: anything but the 32 hex digits a sharer makes is no token.
    static const QRegularExpression kToken(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    m_token = level >= 1 && kToken.match(token).hasMatch() ? token.toLatin1() : QByteArray();
    m_level = m_token.isEmpty() ? 0 : level;
}

bool FarViewer::Connect(const QString& address, uint16_t port, QWidget* canvas) {
    const QHostAddress host(address.trimmed());
    if (host.isNull() || port == 0 || !canvas)
        return false;
    Disconnect();
    m_canvas = canvas;
    canvas->installEventFilter(this);
    canvas->setMouseTracking(true);
    canvas->setFocusPolicy(Qt::StrongFocus);
    m_reader.clear();
    m_picture = QImage();
    m_changed = QRegion();
    m_queuedInput.clear();
    m_lastInput.invalidate();
    m_ticks.invalidate();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] { onConnected(); });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { onData(); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_state == State::Connecting) {
            fail(QStringLiteral("Connect() failed: %1").arg(int(error)));
        } else if (error == QAbstractSocket::RemoteHostClosedError) {
            // A requester who ends the assistance closes the connection before its cancel reaches
            // our chat window, which then ends it here without a word: only a sharer that went
            // without one is lost.
            closeSocket(false);
            m_closedTimer.start(m_closedGraceMs);
        } else {
            fail(lostText());
        }
    });
    m_state = State::Connecting;
    m_stallTimer.start(m_stallMs);
    m_socket->connectToHost(host, port);
    return true;
}

void FarViewer::Disconnect() {
    closeSocket(true);
    m_state = State::Ended;
    if (m_canvas)
        m_canvas->removeEventFilter(this);
}

void FarViewer::closeSocket(bool sayGoodbye) {
    m_refreshTimer.stop();
    m_stallTimer.stop();
    m_closedTimer.stop();
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    if (sayGoodbye && socket->state() == QAbstractSocket::ConnectedState) {
        socket->write("DISCONNECT");
        socket->flush();
    }
    // It goes once its last bytes are out; it outlives the viewer for that, not longer.
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(3000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void FarViewer::fail(const QString& why) {
    if (m_state == State::Ended)
        return;
    closeSocket(true);
    m_state = State::Ended;
    if (m_tell)
        m_tell(why);
    // The window closes as if the supporter closed it, which ends the assistance in the chat.
    if (m_canvas)
        QMetaObject::invokeMethod(m_canvas->window(), "close", Qt::QueuedConnection);
}

void FarViewer::send(const QByteArray& bytes) {
    if (m_socket)
        m_socket->write(bytes);
}

void FarViewer::onConnected() {
    // Every item waits for the other side's answer: a short one held back for an acknowledgement
    // the sharer delays would stall each step. The option only takes once the socket is connected.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!m_token.isEmpty())
        send("WM_AUTH;" + m_token + ";0;0;0;");
    send("RESOLUTION");
    m_state = State::Width;
    m_stallTimer.start(m_stallMs);
}

void FarViewer::onData() {
    if (!m_socket)
        return;
    m_reader.append(m_socket->readAll());
    if (m_state != State::Idle)
        m_stallTimer.start(m_stallMs);
    process();
}

far::ItemReader::Status FarViewer::takeNumber(qint64 min, qint64 max, qint64& value) {
    int64_t number = 0;
    const far::ItemReader::Status status = m_reader.takeNumber(number);
    if (status != far::ItemReader::Status::Item)
        return status;
    value = number;
    return number >= min && number <= max ? status : far::ItemReader::Status::Malformed;
}

void FarViewer::process() {
    using Status = far::ItemReader::Status;
    // A record without data has all of it at once.
    while (m_socket && (m_reader.buffered() > 0 || (m_state == State::Data && m_record.dataSize == 0))) {
        if (m_state != State::Data && m_reader.buffered() > kMaxReply)
            return fail(lostText());
        qint64 value = 0;
        Status status = Status::NeedMore;
        switch (m_state) {
        case State::Width:
            status = takeNumber(1, kMaxSide, value);
            if (status == Status::NeedMore)
                return;
            if (status == Status::Malformed)
                return fail(lostText());
            m_remote.setWidth(int(value));
            send("OK");
            m_state = State::Height;
            break;
        case State::Height:
            status = takeNumber(1, kMaxSide, value);
            if (status == Status::NeedMore)
                return;
            if (status == Status::Malformed)
                return fail(lostText());
            m_remote.setHeight(int(value));
            send("OK");
            if (m_level >= 1) {
                // Cells of about 64 pixels, sent only when they changed.
                m_compression = far::kCompressCells;
                m_columns = std::clamp((m_remote.width() + 32) / 64, 1, far::kMaxGridSide);
                m_rows = std::clamp((m_remote.height() + 32) / 64, 1, far::kMaxGridSide);
                m_grid = far::buildGrid(m_remote.width(), m_remote.height(), m_columns, m_rows, true);
            } else {
                // The grid a Windows viewer asks for, and the whole-screen JPEG.
                m_compression = far::kCompressJpeg;
                m_columns = 8;
                m_rows = 4;
            }
            send(far::gridCommand(m_columns, m_rows) + far::compressionCommand(m_compression));
            m_lastInput.restart();
            if (m_canvas)
                m_canvas->setFixedSize(m_remote);
            m_state = State::Idle;
            m_stallTimer.stop();
            m_refreshTimer.start(0);
            break;
        case State::Count:
            status = takeNumber(0, kMaxRecords, value);
            if (status == Status::NeedMore)
                return;
            if (status == Status::Malformed)
                return fail(lostText());
            send("OK");
            m_recordsLeft = int(value);
            if (m_recordsLeft == 0)
                return finishRefresh();
            m_state = State::Record;
            break;
        case State::Record: {
            far::TileRecord record;
            status = m_reader.takeRecord(record);
            if (status == Status::NeedMore)
                return;
            // Sizes are checked before anything is allocated for them.
            if (status == Status::Malformed || (m_compression == far::kCompressJpeg && record.offset != 0) ||
                !far::recordWithinBounds(record, m_compression, m_remote.width(), m_remote.height()))
                return fail(lostText());
            m_record = record;
            send("OK");
            m_state = State::Data;
            break;
        }
        case State::Data: {
            QByteArray data;
            if (m_reader.takeData(m_record.dataSize, data) != Status::Item)
                return;
            takePicture(data);
            send("OK");
            if (--m_recordsLeft <= 0)
                return finishRefresh();
            m_state = State::Record;
            break;
        }
        default:
            // Nothing is due from the sharer now.
            m_reader.clear();
            return;
        }
    }
}

void FarViewer::takePicture(const QByteArray& data) {
    const QSize size(m_record.column, m_record.row);
    if (m_compression == far::kCompressCells) {
        // A new screen size starts a new picture on a grid of the same counts.
        if (m_picture.size() != size) {
            m_picture = QImage(size, QImage::Format_RGB32);
            m_picture.fill(Qt::black);
            m_grid = far::buildGrid(size.width(), size.height(), m_columns, m_rows, true);
            m_changed = m_picture.rect();
        }
        // A record that cannot be read is dropped; the cells drawn before stay.
        far::paintCells(m_picture, m_grid, m_record, data, &m_changed);
    } else {
        // A picture larger than its record announced is dropped; the last one stays.
        const auto image = far::decodeJpeg(data, size.width(), size.height());
        if (!image)
            return;
        m_picture = image->convertToFormat(QImage::Format_RGB32);
        m_changed = m_picture.rect();
    }
    if (m_picture.size() != m_remote && m_canvas)
        m_canvas->setFixedSize(m_picture.size());
    m_remote = m_picture.size();
}

void FarViewer::startRefresh() {
    if (!m_socket || m_state != State::Idle)
        return; // a refresh runs
    if (m_lastInput.isValid() && m_lastInput.elapsed() < kInputGapMs) {
        m_refreshTimer.start(int(kInputGapMs - m_lastInput.elapsed()));
        return;
    }
    send("REFRESH");
    if (!m_ticks.isValid())
        m_ticks.start();
    m_refreshStartedAt = m_ticks.elapsed();
    m_state = State::Count;
    m_stallTimer.start(m_stallMs);
}

void FarViewer::finishRefresh() {
    m_state = State::Idle;
    m_stallTimer.stop();
    if (!m_queuedInput.empty()) {
        QByteArray all;
        for (const QByteArray& command : m_queuedInput)
            all += command;
        m_queuedInput.clear();
        send(all);
        m_lastInput.restart();
    }
    // Only what changed is drawn again: a screen of cells mostly stays as it was.
    if (m_canvas && !m_changed.isEmpty())
        m_canvas->update(m_changed);
    m_changed = QRegion();
    // Refreshes start on the ticks of a periodic timer: the exchange's own time is not added to the
    // interval, and a tick that came while a refresh ran starts the next one at once.
    qint64 wait = 0;
    if (m_refreshIntervalMs > 0) {
        const qint64 nextTick = (m_refreshStartedAt / m_refreshIntervalMs + 1) * m_refreshIntervalMs;
        wait = std::max<qint64>(nextTick - m_ticks.elapsed(), 0);
    }
    m_refreshTimer.start(int(wait));
}

void FarViewer::input(const QByteArray& command) {
    // Nothing to aim at before the first picture.
    if (!m_socket || m_picture.isNull())
        return;
    if (m_state == State::Idle) {
        send(command);
        m_lastInput.restart();
        return;
    }
    // Input waits for the refresh to end; of several moves only the last matters.
    if (!m_queuedInput.empty() && command.startsWith("WM_MM;") && m_queuedInput.back().startsWith("WM_MM;"))
        m_queuedInput.back() = command;
    else if (m_queuedInput.size() < 1024)
        m_queuedInput.push_back(command);
}

void FarViewer::mouse(const char* name, const QPoint& at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    int flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= platform::MK_LBUTTON;
    if (buttons & Qt::RightButton)
        flags |= platform::MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        flags |= platform::MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        flags |= platform::MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        flags |= platform::MK_CONTROL;
    input(QByteArray(name) + ';' + QByteArray::number(at.x()) + ';' + QByteArray::number(at.y()) + ';' +
          QByteArray::number(flags) + ";0;");
}

bool FarViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_canvas)
        return false;
    switch (event->type()) {
    case QEvent::Paint: {
        if (m_picture.isNull())
            return false;
        QPainter painter(m_canvas.data());
        for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
            painter.drawImage(r.topLeft(), m_picture, r);
        return true;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPointF p = e->position();
        const QPoint at(int(std::floor(p.x())), int(std::floor(p.y())));
        if (event->type() == QEvent::MouseMove) {
            mouse("WM_MM", at, e->buttons(), e->modifiers());
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress)
            m_canvas->setFocus(Qt::MouseFocusReason);
        const int kind = event->type() == QEvent::MouseButtonPress     ? 0
                         : event->type() == QEvent::MouseButtonRelease ? 1
                                                                       : 2;
        static const char* const names[3][3] = {
            {"WM_LBD", "WM_LBU", "WM_LBK"}, {"WM_MBD", "WM_MBU", "WM_MBK"}, {"WM_RBD", "WM_RBU", "WM_RBK"}};
        const int button = e->button() == Qt::LeftButton     ? 0
                           : e->button() == Qt::MiddleButton ? 1
                           : e->button() == Qt::RightButton  ? 2
                                                             : -1;
        if (button >= 0)
            mouse(names[button][kind], at, e->buttons(), e->modifiers());
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* e = static_cast<QKeyEvent*>(event);
        const int vk = platform::VirtualKeyFromQtKey(e->key(), e->modifiers() & Qt::KeypadModifier);
        if (!vk)
            return true;
        const bool press = event->type() == QEvent::KeyPress;
        // Windows viewers send Enter only as its release, which a sharer turns into a whole
        // stroke; a held key's repeats come as further presses.
        if (press && vk != 0x0D)
            input("WM_KD;" + QByteArray::number(vk) + ";1;1;" + QByteArray::number(e->isAutoRepeat() ? 0x4000 : 0) +
                  ';');
        else if (!press && (vk == 0x0D || !e->isAutoRepeat()))
            input("WM_KU;" + QByteArray::number(vk) + ";0;1;" + QByteArray::number(0xC000) + ';');
        return true;
    }
    default:
        return false;
    }
}
