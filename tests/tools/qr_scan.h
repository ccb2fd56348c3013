#pragma once

// The outside reader for our QR codes: zbarimg, as a phone's scanner would read the picture.

#include "tools/qr_encoder.h"

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <vector>

namespace qrtest {

// What zbarimg --raw reads from the picture, without its closing line break; nothing when it
// finds no code (or is not installed: tools/install-deps.sh installs zbar-tools).
inline std::optional<QByteArray> ScanRaw(const QImage& picture) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("code.png"));
    if (!dir.isValid() || !picture.save(file))
        return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbar.waitForFinished(60000) || zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0)
        return std::nullopt;
    QByteArray text = zbar.readAllStandardOutput();
    if (text.endsWith('\n'))
        text.chop(1);
    return text;
}

// The encoder's grid as a picture: `scale` pixels a module and the four-module quiet zone.
inline QImage GridPicture(const CQrEncoder& encoder, int scale) {
    const int side = (encoder.m_size + 8) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int py = 0; py < side; ++py) {
        uchar* line = image.scanLine(py);
        for (int px = 0; px < side; ++px) {
            const int x = px / scale - 4, y = py / scale - 4;
            if (x >= 0 && y >= 0 && x < encoder.m_size && y < encoder.m_size && encoder.m_modules[x][y])
                line[px] = 0;
        }
    }
    return image;
}

// The longest texts version 40 holds at level M in each mode, as the card window encodes them
// (Chinese as UTF-8 bytes after the character-set designator), and each with one character more.
struct LongestText {
    const char* mode;
    QByteArray text;
    QByteArray oneMore;
};

inline std::vector<LongestText> LongestAtLevelM() {
    QByteArray digits, capitals, bytes;
    for (int i = 0; i < 5596; ++i)
        digits += char('0' + (i * 7) % 10);
    for (int i = 0; i < 3391; ++i)
        capitals += "ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"[(i * 11) % 35];
    for (int i = 0; i < 2331; ++i)
        bytes += char('a' + (i * 5) % 26);
    QString han;
    for (int i = 0; i < 776; ++i)
        han += QChar(0x4E00 + (i * 131) % 0x5000);
    const QByteArray chinese = han.toUtf8();
    return {{"digits", digits, digits + '7'},
            {"capitals", capitals, capitals + 'Q'},
            {"bytes", bytes, bytes + 'q'},
            {"Chinese characters", chinese, chinese + QString::fromUtf8("中").toUtf8()}};
}

} // namespace qrtest
