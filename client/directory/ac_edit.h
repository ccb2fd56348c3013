#pragma once

// The directory search box: attached to the host's line edit (or the edit of a combo box), it
// marks the text as changed while the user types, searches on the ticks of its timer (which
// the host arms) and shows the matches in its result popup.

#include "directory/ac_search_data.h"
#include "webview/view_context.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class CElementUser;
class CSearchResultDlg;
class QLineEdit;

namespace platform {
class TimerTable;
}

class CACEdit : public QObject, public SearchEntrySink {
public:
    static constexpr int kTimerId = 6666;
    static constexpr int kModeWholeText = 1;

    // findUser: the user behind each result line of the popup; the popup's view is made with
    // `views`.
    CACEdit(QWidget* control, std::function<const CElementUser*(int32_t uid)> findUser, ViewContext views);
    ~CACEdit() override;

    // Recognises the control: 1 for a line edit, 2 for a combo box; anything else stays -1
    // and inert. A recognised control gets its popup.
    void Init();
    void SetMode(int mode);

    void AddEntry(const QString& name, const QString& pinyin, const QString& workPhone, const QString& mobile,
                  const QString& qq, const QString& email, int32_t uid) override;
    void ClearEntries() override;
    // Hides the result popup.
    void HidePopups() override;

    // The control's timer, armed and killed by the host.
    void SetTimer(int id, int milliseconds);
    void KillTimer(int id);
    bool IsTimerActive(int id) const;
    void OnTimer(int id);

    int GetKind() const { return m_kind; }
    int GetMode() const { return m_mode; }
    int IsChanged() const { return m_changed; }
    CSearchResultDlg* Popup() const;
    QWidget* Control() const { return m_control; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* editPart() const;
    QString readText() const;
    void centreText();
    bool preTranslateKey(int key);

    QPointer<QWidget> m_control;
    std::function<const CElementUser*(int32_t uid)> m_findUser;
    ViewContext m_views;
    // A child of the control: it goes with the control when the host destroys that first.
    QPointer<CSearchResultDlg> m_popup;
    QString m_text;
    int m_mode = 1;
    int m_kind = -1;
    QPointer<QLineEdit> m_comboEdit;
    int m_timerId = kTimerId;
    int m_changed = 0;
    std::unique_ptr<platform::TimerTable> m_timers;
};
