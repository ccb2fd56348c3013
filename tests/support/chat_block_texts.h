#pragma once

#include <QDateTime>
#include <QString>

// The moment the chat block tests write their blocks at, and the texts the blocks show for it.
namespace testsupport::blocks {

inline const QDateTime kNow(QDate(2015, 12, 9), QTime(7, 57, 9));
// kNow as a block's heading shows it.
inline const QString T = QStringLiteral("2015-12-09  07:57:09");
// How a message body opens.
inline const QString BODY =
    QStringLiteral("<div  style='font-family: 宋体;font-size:12;color: Black;margin-left:10px;'>");

} // namespace testsupport::blocks
