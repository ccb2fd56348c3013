/*
 * Builds and parses the chat packets as a chain: sender and receiver ids, then a text with its
 * font, then a recipient list, each class adding its fields behind those of its base. Constructors
 * run base first, so the last SetType in the chain decides the type. The text is encoded once in
 * SetText and kept as bytes, which lets GetLength count what Write sends; ToHtml decodes it again
 * for display.
 */
#include "protocol/pack_message.h"

#include "platform/codepage.h"
#include "protocol/pack_types.h"
#include "protocol/wire_io.h"

#include <QString>

CPackMessage::CPackMessage() {
    SetType(PT_SHAKE);
}

uint32_t CPackMessage::GetLength() {
    return CPackBase::GetLength() + 8;
}

void CPackMessage::Write(uint8_t* buffer) {
    CPackBase::Write(buffer);
    WireWriter w(buffer, CPackBase::GetLength());
    w.u32(m_fromUid);
    w.u32(m_toUid);
}

int CPackMessage::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackBase::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackBase::GetLength());
    return r.u32(m_fromUid) && r.u32(m_toUid) ? 1 : 0;
}

CPackText::CPackText() {
    SetType(PT_TEXT);
}

void CPackText::SetText(const QString& text) {
    m_text = platform::encodeText(text, platform::Codepage::GB18030);
}

QString CPackText::GetText() const {
    return platform::decodeText(m_text, platform::Codepage::GB18030);
}

uint32_t CPackText::GetLength() {
    // The first 4 is the body's byte count; 12 is style, font size and the font name's count; the
    // last 4 is the colour. The body is counted in bytes, the font name in two-byte units.
    return CPackMessage::GetLength() + 4 + static_cast<uint32_t>(m_text.size()) + 12 +
           2 * static_cast<uint32_t>(m_fontName.size()) + 4;
}

void CPackText::Write(uint8_t* buffer) {
    CPackMessage::Write(buffer);
    WireWriter w(buffer, CPackMessage::GetLength());
    w.block(m_text);
    w.u32(m_style);
    w.u32(m_fontSize);
    w.text(m_fontName);
    w.u32(m_color);
}

int CPackText::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackMessage::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    r.skip(CPackMessage::GetLength());
    return r.block(m_text) && r.u32(m_style) && r.u32(m_fontSize) && r.text(m_fontName) && r.u32(m_color) ? 1 : 0;
}

QString CPackText::ColorToHtml(uint32_t colorref) {
    // Red sits in the low byte, so the bytes come out in reverse: 0x00336699 gives #996633. The
    // zero padding keeps each part two digits wide.
    return QStringLiteral("#%1%2%3")
        .arg(colorref & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((colorref >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((colorref >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

namespace {

// A peer chooses the font name; inside style='...' a quote, ';' or '<' would let it add
// attributes or markup, so only name characters are kept.
QString fontNameForStyle(const QString& name) {
    QString out;
    // Walks code points rather than UTF-16 units, so a letter stored as a surrogate pair is judged
    // whole. A name such as Arial';x becomes Arialx.
    for (char32_t c : name.toUcs4()) {
        if (QChar::isLetterOrNumber(c) || c == U' ' || c == U'-' || c == U'_')
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

} // namespace

QString CPackText::ToHtml() const {
    // Built piece by piece: QString::arg would also expand '%1' found inside the peer's text.
    QString html = QStringLiteral("<div style='font-family:");
    html += fontNameForStyle(m_fontName);
    html += QStringLiteral(";font-size:") + QString::number(static_cast<int32_t>(m_fontSize));
    html += QStringLiteral("pt;color:") + ColorToHtml(m_color);
    html += QStringLiteral(";font-weight:") + QLatin1String((m_style & kStyleBold) ? "bold" : "normal");
    html += QStringLiteral(";font-style:") + QLatin1String((m_style & kStyleItalic) ? "italic" : "normal");
    html += QStringLiteral(";text-decoration:") + QLatin1String((m_style & kStyleUnderline) ? "underline" : "none");
    // The time attribute gets the whole style word, flag bits included, as a signed number; a word
    // with its top bit set comes out negative.
    html += QStringLiteral(";margin-left:10px;' time = '") + QString::number(static_cast<int32_t>(m_style));
    html += QStringLiteral("'>") + GetText() + QStringLiteral("</div>");
    return html;
}

CPackFanout::CPackFanout() {
    SetType(PT_FANOUT);
}

uint32_t CPackFanout::GetLength() {
    return CPackText::GetLength() + 4 + 4 * GetCount();
}

void CPackFanout::Write(uint8_t* buffer) {
    CPackText::Write(buffer);
    WireWriter w(buffer, CPackText::GetLength());
    w.u32(GetCount());
    for (uint32_t uid : m_recipients)
        w.u32(uid);
}

int CPackFanout::Read(const uint8_t* buffer, uint32_t length) {
    if (!CPackText::Read(buffer, length))
        return 0;
    WireReader r(buffer, length);
    // This length depends on the body and the font name, so it is right only after CPackText::Read
    // has filled them.
    r.skip(CPackText::GetLength());
    uint32_t count;
    // Dividing avoids an overflow: 0x40000000 * 4 would wrap to 0 in 32 bits and pass. The check
    // also bounds the reserve below and guarantees bytes for each id the loop reads.
    if (!r.u32(count) || r.remaining() / 4 < count)
        return 0;
    m_recipients.clear();
    m_recipients.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t uid = 0;
        r.u32(uid);
        m_recipients.append(uid);
    }
    return 1;
}
