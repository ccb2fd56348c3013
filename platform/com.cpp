#include "platform/com.h"

#include <QRegularExpression>

namespace platform::com {

QString GuidToString(const GUID& guid) {
    QString text = QStringLiteral("{%1-%2-%3-")
                       .arg(guid.Data1, 8, 16, QLatin1Char('0'))
                       .arg(guid.Data2, 4, 16, QLatin1Char('0'))
                       .arg(guid.Data3, 4, 16, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            text += QLatin1Char('-');
        text += QStringLiteral("%1").arg(guid.Data4[i], 2, 16, QLatin1Char('0'));
    }
    text += QLatin1Char('}');
    return text.toUpper();
}

std::optional<GUID> GuidFromString(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^\\{([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})\\}$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    GUID guid;
    guid.Data1 = m.captured(1).toUInt(nullptr, 16);
    guid.Data2 = uint16_t(m.captured(2).toUInt(nullptr, 16));
    guid.Data3 = uint16_t(m.captured(3).toUInt(nullptr, 16));
    const QString tail = m.captured(4) + m.captured(5);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = uint8_t(tail.mid(2 * i, 2).toUInt(nullptr, 16));
    return guid;
}

} // namespace platform::com
