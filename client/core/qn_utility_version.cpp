/*
 * Derives every form from one dotted text: without its dots it reads as the number 20151209, which
 * is then sliced into "2015-12-09".
 */
#include "core/qn_utility_version.h"

namespace CQNUtility {

QString GetVersionString() { return QStringLiteral("2015.12.09"); }

double GetVersionNumber() {
    QString digits = GetVersionString();
    digits.remove(QLatin1Char('.'));
    return digits.toDouble();
}

QString GetVersionDateText() {
    const QString digits = QString::number(qint64(GetVersionNumber()));
    return digits.left(4) + QLatin1Char('-') + digits.mid(4, 2) + QLatin1Char('-') + digits.mid(6, 2);
}

} // namespace CQNUtility
