#pragma once

#include "protocol/pack_base.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Two-party packet: the sender's and the receiver's id (a user, or a group for group traffic).
// Also the base of the chat text and of the file-transfer packets.
class CPackMessage : public CPackBase {
public:
    CPackMessage();

    void SetFromUid(uint32_t uid) { m_fromUid = uid; }
    void SetToUid(uint32_t uid) { m_toUid = uid; }
    uint32_t GetFromUid() const { return m_fromUid; }
    uint32_t GetToUid() const { return m_toUid; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    uint32_t m_fromUid = 0;
    uint32_t m_toUid = 0;
};

// Style word bits as the chat window builds them; the high 16 bits carry the sending time.
inline constexpr uint32_t kStyleItalic = 0x1;
inline constexpr uint32_t kStyleBold = 0x10;
inline constexpr uint32_t kStyleUnderline = 0x100;

// A chat text: the body travels as GB18030 bytes, followed by style, font and colour.
class CPackText : public CPackMessage {
public:
    CPackText();

    void SetText(const QString& text);
    QString GetText() const;
    // The body exactly as it travels.
    const QByteArray& GetTextBytes() const { return m_text; }

    void SetStyle(uint32_t style) { m_style = style; }
    uint32_t GetStyle() const { return m_style; }
    void SetFontSize(uint32_t points) { m_fontSize = points; }
    uint32_t GetFontSize() const { return m_fontSize; }
    void SetFontName(const QString& name) { m_fontName = name; }
    const QString& GetFontName() const { return m_fontName; }
    // A Windows COLORREF: 0x00BBGGRR.
    void SetColor(uint32_t colorref) { m_color = colorref; }
    uint32_t GetColor() const { return m_color; }

    // The message as one HTML block for the display and the history. The text is put in as it
    // is (it carries peers' pictures; the display sanitises it); the font name, which lands
    // inside a style attribute, is reduced to characters that cannot leave it.
    QString ToHtml() const;
    static QString ColorToHtml(uint32_t colorref);

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    QByteArray m_text;
    uint32_t m_style = 0;
    uint32_t m_fontSize = 14;
    QString m_fontName;
    uint32_t m_color = 0xFFFFFF;
};

// A mass message: the text part, then the receivers' user ids.
class CPackFanout : public CPackText {
public:
    CPackFanout();

    void AddRecipient(uint32_t uid) { m_recipients.append(uid); }
    uint32_t GetCount() const { return static_cast<uint32_t>(m_recipients.size()); }
    const QList<uint32_t>& GetRecipients() const { return m_recipients; }

    uint32_t GetLength() override;
    void Write(uint8_t* buffer) override;
    int Read(const uint8_t* buffer, uint32_t length) override;

private:
    QList<uint32_t> m_recipients;
};
