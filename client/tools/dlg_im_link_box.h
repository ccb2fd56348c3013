#pragma once

// The connection status box: once a second it shows the messaging connection's upload and download
// speed, the traffic so far, when the program started and the user signed in, and the heartbeats
// sent and lost. Modeless; closing it (its one button or the caption's) ends it.

#include "skin/cust_dialog.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>

class CPngButton;

// What the box shows of the link, read again on each tick.
struct ImLinkStatistics {
    // What went out and came in on the session socket, in bytes.
    uint64_t bytesSent, bytesReceived;
    // The heartbeats sent, and those the server left unanswered.
    int keepAlivesSent, keepAlivesLost;
    // When the user signed in and when the program started, as the box shows them.
    QString loginTime, startTime;
};

class CDlgImLinkBox : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 552;
    static constexpr int kTimer = 4000;
    static constexpr int kTickMs = 1000;
    static constexpr int kTitleHeight = 50;
    static constexpr QRgb kFill = 0xFFE8EAF2; // RGB(232, 234, 242)

    explicit CDlgImLinkBox(std::function<ImLinkStatistics()> statistics, QWidget* parent = nullptr);
    ~CDlgImLinkBox() override;

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnDrawForeground(QPainter* painter) override;
    void DrawFrame(QPainter* painter) override;

    // Reads the counters again: the speeds are what moved since the last read.
    void Update();
    // The six rows, top first.
    QStringList Lines() const;

    QString m_strLine0;

private:
    QRect ContentRect() const;

    std::function<ImLinkStatistics()> m_statistics;
    CPngButton* m_btnClose = nullptr;
    QString m_strSpeed, m_strTraffic;
    QRect m_rcText;
    QString m_strStart, m_strLogin, m_strHeartbeat;
    QImage m_pImgLine;
    uint64_t m_nSentAtLastTick = 0;
    uint64_t m_nRecvAtLastTick = 0;
};
