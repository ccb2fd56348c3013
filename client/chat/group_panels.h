#pragma once

// The panels of the group and discussion-group window: the OA server's message page
// (CGroupChatDisplay), the member information side panel (CGroupMemInfo) stacking the group's
// notice, topic and introduction (CGroupState) above the server's member list (CGroupUserList),
// and the browser view both pages use (CGroupChatDisplayHtmlView).

#include "core/oa_server_source.h"
#include "core/view_messages.h"
#include "webview/web_html_view.h"
#include "skin/cust_child_dialog.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

class CPngButton;
class QTextEdit;

// The remark text the server answers, taken apart: what a group shows as notice and
// introduction, and what the box shows first. Plain text, never markup.
struct GroupRemark {
    QString shown;
    QString notice;
    QString introduction;
};
// kind 0 group, 1 discussion group; previous holds the notice and introduction shown so far.
GroupRemark ParseGroupRemark(int kind, const QString& body, const GroupRemark& previous = {});
// The HTML as the server's page takes it: emoticons 21100..21189 become the server's pictures.
QString GroupPageHtml(const QString& html);

class CGroupChatDisplayHtmlView : public CWebHtmlView {
public:
    explicit CGroupChatDisplayHtmlView(ViewContext context, QWidget* parent = nullptr)
        : CWebHtmlView(std::move(context), parent) {}
    void RefreshMessages();
};

class CGroupChatDisplay : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 133;
    // Its view is made with `views`.
    explicit CGroupChatDisplay(ViewContext views, QWidget* parent = nullptr);

    int m_groupId = 0;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    intptr_t onMessage(platform::Message& message) override;

    void Navigate(const QString& url);
    void SendGroupSms(const QString& html);
    CGroupChatDisplayHtmlView* View() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ViewContext m_views;
    CGroupChatDisplayHtmlView* m_view = nullptr;
};

class CGroupState : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 124;
    // The remark is read from the OA server as the source names it at every reading.
    CGroupState(QWidget* parent, int kind, OaServerSource oaServer);

    int m_kind = 0;
    QString m_shownText;
    QString m_notice;
    QString m_introduction;
    // Reads a URL's text (the OA server's remark); HttpGetText unless a test puts another in.
    std::function<bool(const QString& url, QString& body)> m_fetch;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    void OnDrawForeground(QPainter* painter) override;
    intptr_t onMessage(platform::Message& message) override;

    void LoadRemark(int groupId);
    void OnShowNotice();
    void OnShowIntroduction();
    QTextEdit* Box() const { return m_box; }
    CPngButton* Tab(int command) const { return command == 13501 ? m_noticeButton : m_introButton; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowText();

    OaServerSource m_oaServer;
    QImage m_header;
    QSize m_headerSize;
    QImage m_icon;
    CPngButton* m_noticeButton = nullptr;
    CPngButton* m_introButton = nullptr;
    QTextEdit* m_box = nullptr;
};

class CGroupUserList : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 134;
    explicit CGroupUserList(ViewContext views, QWidget* parent = nullptr, int kind = 0);

    int m_kind = 0;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    void OnDrawForeground(QPainter* painter) override;
    CGroupChatDisplayHtmlView* View() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A close reaching the panel goes on to the window it sits in.
    void closeEvent(QCloseEvent* event) override;

private:
    ViewContext m_views;
    CGroupChatDisplayHtmlView* m_view = nullptr;
    QImage m_header;
    QSize m_headerSize;
    QImage m_icon;
};

class CGroupMemInfo : public CCustChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 269;
    // The notice panel reads its remark from the OA server serverUrl gives; the member list's
    // view is made with `views`.
    CGroupMemInfo(QWidget* parent, int kind, OaServerSource oaServer, ViewContext views);

    int m_groupId = 0;

    bool OnInitDialog() override;
    void FitHostedChild() override;
    void SetGroupId(int id);
    CGroupState* State() const { return m_state; }
    CGroupUserList* UserList() const { return m_users; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CGroupState* m_state = nullptr;
    CGroupUserList* m_users = nullptr;
};
