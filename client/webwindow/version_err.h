#pragma once

// The notice that this client is newer than the messaging server it reached, with a link to the
// server's download page on the OA platform. Shown modally, once per run, by the session.

#include "skin/cust_dialog.h"

#include <QString>

class CStaticLink;
class CPngButton;
class QLabel;

class CVersionErr : public CCustDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 257;
    static constexpr int kLinkId = 103;
    static constexpr int kTextId1 = 1001, kTextId2 = 1002, kTextId3 = 1003;
    // Where the OA platform offers the newest messaging server, after the OA server's address.
    static constexpr const char* kDownloadPath = "/vantrel/download/imserver";

    // The link goes to the download page of that OA server.
    explicit CVersionErr(const QString& oaServer, QWidget* parent = nullptr);
    ~CVersionErr() override;

    // The OA server's address followed by the download path.
    static QString DownloadUrl(const QString& oaServer);

    bool OnInitDialog() override;
    void OnDrawForeground(QPainter* painter) override;

    CStaticLink* Link() const { return m_link; }
    CPngButton* OkButton() const { return m_ok; }

private:
    QString m_oaServer;
    CStaticLink* m_link = nullptr;
    CPngButton* m_ok = nullptr;
};

// What the main window's version notice runs: the notice for that OA server, modal, with no
// parent.
int ShowVersionErr(const QString& oaServer);
