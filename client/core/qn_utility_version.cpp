#include "core/qn_utility_version.h"

namespace CQNUtility {

QString GetVersionString() { return QStringLiteral("2015.12.09"); }

double GetVersionNumber() {
    QString digits = GetVersionString();
    digits.remove(QLatin1Char('.'));
    return digits.toDouble();
}

} // namespace CQNUtility
