/*
 * Builds the HTML of chat entries from editor text, peers' messages and notices. For a message
 * being written, BuildBody cuts and converts the editor's HTML and WrapMessage puts the chosen
 * style around it. For text from elsewhere, ExpandFolders, SanitiseHtml and BalanceTags run in
 * that order, so the policy sees the expanded paths and the balancing sees the tags that are left.
 * Names are plain text and are escaped instead. No state is kept between calls.
 */
#include "chat/chat_text_rules.h"

#include "core/html_sanitiser.h"
#include "core/qn_utility_text.h"

#include <QRegularExpression>

namespace chattext {

namespace {

// HTML shows a run of blanks as one, so each pair becomes a blank and a non-breaking one. Three
// blanks give one converted pair and a plain blank; a single blank stays and still lets the line
// wrap.
QString replaceBlankPairs(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char(' ') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char(' ')) {
            out += QStringLiteral(" &nbsp;");
            ++i;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

const QString kFanoutLabel =
    QStringLiteral("<div style='font-family: 宋体;font-size:12;color: #FF0000;'><b>群发：</b></div>");

} // namespace

// The limit counts UTF-16 units, markup included. The result may be shorter than the limit, as the
// cut only ever moves back.
QString CutBody(const QString& text, int limit) {
    if (text.size() <= limit)
        return text;
    // A cut between the halves of a surrogate pair would leave a broken character, so the whole
    // pair goes.
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    // A "<" after the last ">" before the cut opens a tag the cut would split.
    const qsizetype lt = text.lastIndexOf(QLatin1Char('<'), end - 1);
    // With "12345678<b>x" and a limit of 10, the "<" is at 8 and its ">" at 10, past the cut, so
    // the text ends at 8. A "<" that no ">" follows is plain text and does not move the cut.
    if (lt >= 0) {
        const qsizetype gt = text.lastIndexOf(QLatin1Char('>'), end - 1);
        if (gt < lt && text.indexOf(QLatin1Char('>'), lt) >= 0)
            end = lt;
    }
    return text.left(end);
}

// Copies each tag unchanged, since an entity put between attributes would damage it, and converts
// only the text around it. Blanks on the two sides of a tag are not taken as a pair.
QString ReplaceSpacesOutsideTags(const QString& text) {
    QString result;
    QString rest = text;
    for (;;) {
        const qsizetype lt = rest.indexOf(QLatin1Char('<'));
        const qsizetype gt = rest.indexOf(QLatin1Char('>'));
        if (lt < 0 || gt < 0 || lt >= gt) {
            result += replaceBlankPairs(rest);
            return result;
        }
        result += replaceBlankPairs(rest.left(lt));
        result += rest.mid(lt, gt - lt + 1);
        rest = rest.mid(gt + 1);
    }
}

// The cut comes first, so the limit holds for the editor's HTML and the finished body can be
// longer. Links are made before the blanks are converted, so that tags added by then are passed
// over.
QString BuildBody(const QString& editorHtml) {
    QString body = CutBody(editorHtml);
    body = CQNUtility::LinkifyUrls(body);
    body = ReplaceSpacesOutsideTags(body);
    body.replace(QLatin1Char('\t'), QStringLiteral("&nbsp&nbsp&nbsp"));
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return body;
}

// The style values go unescaped into a single-quoted attribute, so none may contain a single
// quote. The body is already HTML and goes in as it is.
QString WrapMessage(const QString& body, const EditorStyle& s) {
    return QStringLiteral("<div style='") + QStringLiteral("font-family: ") + s.family + QStringLiteral(";") +
           QStringLiteral("font-size: ") + s.size + QStringLiteral(";") + QStringLiteral("color: ") + s.color +
           QStringLiteral(";") + QStringLiteral("font-weight: ") + s.weight + QStringLiteral(";") +
           QStringLiteral("font-style: ") + s.style + QStringLiteral(";") + QStringLiteral("text-decoration: ") +
           s.decoration + QStringLiteral(";") + QStringLiteral("margin-left:10px;'>") + body + QStringLiteral("</div>");
}

// The time number fills the upper 16 bits and the flags sit in the lower ones: number 5 with bold
// and italic gives 0x00050011.
uint32_t StyleWord(const QTime& time, int bold, int italic, int underline) {
    uint32_t word = static_cast<uint32_t>(GetTimeOfDayNumber(time)) << 16;
    if (italic)
        word |= 0x1;
    if (bold)
        word |= 0x10;
    if (underline)
        word |= 0x100;
    return word;
}

// Turns the separators into digits, leaving a name without characters a file name may not hold:
// "9/8 7:05" becomes "9187605".
QString PictureNameFromTime(const QString& timeText) {
    QString name = timeText;
    name.replace(QLatin1Char('/'), QLatin1Char('1'));
    name.remove(QLatin1Char(' '));
    name.replace(QLatin1Char('-'), QLatin1Char('2'));
    name.replace(QLatin1Char(':'), QLatin1Char('6'));
    return name;
}

// A phrase of 16 units stays whole; one of 17 is cut to 16 and gets the dots.
QString QuickReplyMenuText(const QString& phrase) {
    return phrase.size() > 16 ? phrase.left(16) + QStringLiteral("...") : phrase;
}

QString ExpandFolders(const QString& html, const QString& baseFolder) {
    static const QString marker = QStringLiteral("INFO_MODULEFILEDIR\\");
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = html.indexOf(marker, from);
        if (at < 0) {
            out += html.mid(from);
            break;
        }
        out += html.mid(from, at - from) + baseFolder;
        // The path after the marker runs to its closing quote; its separators become "/".
        qsizetype end = at + marker.size();
        while (end < html.size() && html.at(end) != QLatin1Char('"') && html.at(end) != QLatin1Char('\'') &&
               html.at(end) != QLatin1Char('>') && html.at(end) != QLatin1Char(' '))
            ++end;
        out += html.mid(at + marker.size(), end - at - marker.size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The search goes on in the source after the path, so the inserted folder is never
        // expanded itself.
        from = end;
    }
    out.replace(QStringLiteral("INFO_FANOUT"), kFanoutLabel);
    return out;
}

// Keeps a stack of open tags so that a fragment cannot close or leave open an element of the page
// around it. "<b><i>x</b></i>" becomes "<b><i>x</i></b>": the "</b>" closes the inner tag first,
// and the late "</i>" finds nothing open and is dropped.
QString BalanceTags(const QString& html) {
    static const QRegularExpression tag(QStringLiteral("<(/?)([A-Za-z][A-Za-z0-9]*)[^>]*>"));
    // These have no closing tag and stay off the stack; a "</br>" added at the end would show as
    // another line break.
    static const QStringList empty = {QStringLiteral("br"), QStringLiteral("img"), QStringLiteral("hr")};
    QString out;
    QStringList open;
    qsizetype from = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += html.mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const QString name = m.captured(2).toLower();
        const bool closing = !m.captured(1).isEmpty();
        if (!closing) {
            out += m.captured(0);
            if (!empty.contains(name) && !m.captured(0).endsWith(QStringLiteral("/>")))
                open.append(name);
            continue;
        }
        const qsizetype at = open.lastIndexOf(name);
        if (at < 0)
            continue;
        while (open.size() > at)
            out += QStringLiteral("</") + open.takeLast() + QLatin1Char('>');
    }
    out += html.mid(from);
    while (!open.isEmpty())
        out += QStringLiteral("</") + open.takeLast() + QLatin1Char('>');
    return out;
}

// The message goes in as markup, neither sanitised nor balanced here, so it must arrive well
// formed.
QString SentFragment(const QString& ownName, const QString& time, const QString& messageHtml) {
    return QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") +
           QStringLiteral("color: ForestGreen;") + QStringLiteral("'") + QStringLiteral("time=") + time +
           QStringLiteral(">") + EscapeHtml(ownName) + QStringLiteral("  ") + time + QStringLiteral("</div>") +
           messageHtml;
}

QString ReceivedFragment(const QString& peerName, const QString& head, const QString& html, const QString& baseFolder,
                         const HtmlSanitiserPolicy& policy) {
    QString body = html;
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    const QString when = head.isEmpty() ? CQNUtility::GetCurrentTimeText() : head;
    // The mass-message label is ours: it goes in between the peer's parts once they are safe.
    QStringList parts = body.split(QStringLiteral("INFO_FANOUT"));
    // Each part is balanced by itself, so no tag of the peer's reaches around the label: a "<b>"
    // opened before it is closed there, and its "</b>" after it is dropped.
    for (QString& part : parts)
        part = BalanceTags(SanitiseHtml(ExpandFolders(part, baseFolder), policy));
    const QString safe = parts.join(kFanoutLabel);
    return QStringLiteral("<div style='font-family: 宋体;font-size:12;color: blue;'>") + EscapeHtml(peerName) +
           QStringLiteral("  ") + EscapeHtml(when) + QStringLiteral("</div>") + safe;
}

// The header with its link is added after sanitising, so the policy applies to the message text
// alone. The link passes the peer's uid to the page's external object, and its id carries the same
// uid.
QString SystemFragment(const QString& peerName, int peerUid, const QString& time, const QString& text,
                       const QString& baseFolder, const HtmlSanitiserPolicy& policy) {
    const QString safe = BalanceTags(SanitiseHtml(ExpandFolders(text, baseFolder), policy));
    return QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") +
           QStringLiteral("color: blue;") + QStringLiteral("'>") + EscapeHtml(peerName) + QStringLiteral("  ") + time +
           QStringLiteral("&nbsp;&nbsp;&nbsp;<A href='javascript:;'onclick ='external.NotRemind(") +
           QString::number(peerUid) + QStringLiteral(")' id='SYSCONTENT") + QString::number(peerUid) +
           QStringLiteral("'>不再提醒</a>") + QStringLiteral("</div>") + safe;
}

// Takes markup, unlike RedFragment, and treats it like a received message before putting it under
// the warning.
QString UnsentFragment(const QString& html, const QString& baseFolder, const HtmlSanitiserPolicy& policy) {
    return QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") +
           QStringLiteral("color: #FF0000;") + QStringLiteral("'>") +
           QStringLiteral("系统提示：以下信息可能没有发送成功！") + QStringLiteral("</div>") +
           BalanceTags(SanitiseHtml(ExpandFolders(html, baseFolder), policy));
}

// Takes plain text: any markup in it is shown as characters.
QString RedFragment(const QString& text) {
    return QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") +
           QStringLiteral("color: #FF0000;") + QStringLiteral("'>") + EscapeHtml(text) + QStringLiteral("</div>");
}

// The caller decides whether the shake was allowed; a refused one still gets an entry, with the
// notice to wait.
QString ShakeSentFragment(const QString& time, bool allowed) {
    return QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") +
           QStringLiteral("color: ForestGreen;") + QStringLiteral("'>") + time + QStringLiteral("</div>") +
           QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") +
           QStringLiteral("margin-left:10px'>") +
           (allowed ? QStringLiteral("您给对方发送了一个闪屏！")
                    : QStringLiteral("您发送窗口抖动过于频繁，请稍候再发！")) +
           QStringLiteral("</div>");
}

// An empty time means now, as with an empty head in ReceivedFragment.
QString ShakeReceivedFragment(const QString& time) {
    const QString when = time.isEmpty() ? CQNUtility::GetCurrentTimeText() : time;
    return QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") +
           QStringLiteral("color: blue;") + QStringLiteral("'>") + EscapeHtml(when) + QStringLiteral("</div>") +
           QStringLiteral("<div style='") + QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") +
           QStringLiteral("margin-left:10px;'>") + QStringLiteral("对方给您发送了一个闪屏！") +
           QStringLiteral("</div>");
}

} // namespace chattext
