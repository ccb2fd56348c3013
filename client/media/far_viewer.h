#pragma once

// The supporter's connection to a requester's sharer: asks for the screen size, then for a
// whole-screen JPEG every refresh interval, draws it on the canvas and sends the supporter's mouse
// and keys over it as Windows viewers do. Everything runs on the UI thread without waiting on the
// network; a sharer that makes no progress for the stall time ends the assistance with a box.

#include "media/far_coding.h"
#include "media/far_screen_client.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <deque>
#include <functional>

class QTcpSocket;

class FarViewer final : public QObject, public ScreenViewer {
public:
    // Bounds on what a sharer may announce, checked before anything is allocated.
    static constexpr int kMaxSide = far::kMaxScreenSide;
    static constexpr int kMaxRecords = 4096;

    explicit FarViewer(QObject* parent = nullptr);
    ~FarViewer() override;

    // The offer's pair: the sharer's level and its one-time token. Without a token the viewer
    // talks exactly as a Windows viewer does.
    void SetOffer(int level, const QString& token) override;

    bool Connect(const QString& address, uint16_t port, QWidget* canvas) override;
    void Disconnect() override;

    bool IsConnected() const { return m_socket != nullptr; }
    QSize RemoteSize() const { return m_remote; }
    const QImage& Picture() const { return m_picture; }
    // 9 (whole-screen JPEG) or 14 (changed cells), as asked of the sharer.
    int Compression() const { return m_compression; }

    int m_refreshIntervalMs = 100;
    int m_stallMs = 10000;
    // How long a connection the sharer closed waits for the chat window to end the assistance
    // before the supporter is told it was lost.
    int m_closedGraceMs = 5000;
    // Tells the supporter why the assistance ended.
    std::function<void(const QString&)> m_tell;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { Connecting, Width, Height, Idle, Count, Record, Data, Ended };

    void onConnected();
    void onData();
    void process();
    // The next number, Malformed when it is outside min..max.
    far::ItemReader::Status takeNumber(qint64 min, qint64 max, qint64& value);
    void startRefresh();
    void finishRefresh();
    void takePicture(const QByteArray& data);
    void send(const QByteArray& bytes);
    void input(const QByteArray& command);
    void mouse(const char* name, const QPoint& at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void fail(const QString& why);
    void closeSocket(bool sayGoodbye);

    QTcpSocket* m_socket = nullptr;
    QPointer<QWidget> m_canvas;
    QByteArray m_token;
    State m_state = State::Ended;
    far::ItemReader m_reader;
    // What the sharer was asked for: 9, or 14 of a sharer of our level with its grid.
    int m_level = 0;
    int m_compression = far::kCompressJpeg;
    int m_columns = 8;
    int m_rows = 4;
    std::vector<far::Tile> m_grid;
    far::TileRecord m_record;
    QSize m_remote;
    QImage m_picture;
    // What the refresh under way changed in the picture.
    QRegion m_changed;
    int m_recordsLeft = 0;
    std::deque<QByteArray> m_queuedInput;
    QElapsedTimer m_lastInput;
    // The refresh timer's ticks count from the first refresh.
    QElapsedTimer m_ticks;
    qint64 m_refreshStartedAt = 0;
    QTimer m_refreshTimer;
    QTimer m_stallTimer;
    QTimer m_closedTimer;
};
