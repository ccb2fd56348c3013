#pragma once

// The popup under the search box: the directory search over all entries, and the browser view
// that lists the results.

#include "directory/ac_search_data.h"
#include "directory/directory_search.h"
#include "webview/view_context.h"

#include <QColor>
#include <QDialog>
#include <QRect>
#include <functional>

class CElementUser;
class CSearchResultView;

class CSearchResultDlg : public QDialog, public SearchEntrySink {
public:
    static constexpr int kTemplateId = 735;
    static constexpr int kViewPlaceId = 1121;

    // The user behind each result line.
    using UserFinder = std::function<const CElementUser*(int32_t uid)>;

    // Created hidden; the parent is the search box, whose focus the popup gives back. Its result
    // page's view is made with `views`.
    CSearchResultDlg(QWidget* searchBox, UserFinder findUser, ViewContext views);
    ~CSearchResultDlg() override;

    void AddEntry(const QString& name, const QString& pinyin, const QString& workPhone, const QString& mobile,
                  const QString& qq, const QString& email, int32_t uid) override;
    void ClearEntries() override;

    // 1 when results were shown; -1 when the text was empty after trimming (the popup hides).
    int Search(const QString& text);
    void SortResults() { m_search.SortResults(); }

    // Where the popup lies: over the main window's directory area (the window's rectangle less
    // 3 px left and right, 146 px at the top and 45 px at the bottom), moved, and cut only
    // where it is larger, to lie inside the screen's available area.
    static QRect DirectoryArea(const QRect& mainWindow, const QRect& available);
    // Puts the popup there, on the screen that shows the middle of the main window.
    void PlaceOver(const QRect& mainWindow);

    // The search is over: soon after, unless the popup or the search box shows again first, the
    // popup lets go of its result page (with the renderer process behind it) and of its window,
    // whose pictures nobody sees until the next search makes them again. Not at once, since the
    // page's own call may end the search.
    void ReleaseAfterSearch();

    DirectorySearch& Data() { return m_search; }
    CSearchResultView* View() const { return m_view; }
    QColor BackgroundColour() const { return m_background; }

protected:
    // The view keeps its margins when the main window gives the popup its size.
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();

    QWidget* m_searchBox;
    DirectorySearch m_search;
    CSearchResultView* m_view = nullptr;
    QColor m_background{142, 142, 142};
    UserFinder m_findUser;
    ViewContext m_views;
};
