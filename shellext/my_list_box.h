#pragma once

// The chooser's owner-drawn list: one row per answering client with its avatar (or the online or
// offline picture) and its name, all rows of one fixed height.

#include <QListWidget>
#include <QString>
#include <QStringList>

class QPainter;

class CMyListBox : public QListWidget {
public:
    // Item data of a row without an avatar file.
    static constexpr int kOnlineNoAvatar = -1;
    static constexpr int kOfflineNoAvatar = -2;

    explicit CMyListBox(QWidget* parent = nullptr);

    // Adds text with its item data (an index into m_avatars, or one of the two values above);
    // returns the row's index.
    int AddItem(int data, const QString& text);
    void SetItemHeight(int height);
    int ItemHeight() const { return m_itemHeight; }
    // Draws row index into rect as selected or not.
    void DrawItem(QPainter& painter, const QRect& rect, int index, bool selected) const;

    QStringList m_avatars;

private:
    int m_itemHeight = 16;
};
