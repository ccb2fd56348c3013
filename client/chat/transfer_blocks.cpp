/*
 * Builds the HTML that the chat page shows for file and folder transfers. Show functions return a
 * complete block whose element id is a prefix plus the transfer's number; Set functions return
 * only the header and body that fit inside such a block, followed by a progress bar while data is
 * moving. Links call methods of the page's "external" object and carry the number, which is how a
 * click finds its transfer. Names, reasons and header texts come in plain and are escaped here
 * once. Nothing is stored between calls: each result depends on the arguments and, in part, on the
 * language texts.
 */
#include "chat/transfer_blocks.h"

#include "core/html_sanitiser.h"
#include "core/qn_utility_language.h"
#include "core/qn_utility_text.h"

namespace ChatBlocks {
namespace {

// Blue marks what is received and green our own sends. Each value ends in a semicolon because it
// is pasted into the middle of a style attribute.
const QString kBlue = QStringLiteral("color: blue;");
const QString kGreen = QStringLiteral("color: ForestGreen;");
const QString kGap = QStringLiteral("&nbsp;&nbsp;&nbsp;");

QString Time(const QDateTime& now) {
    return CQNUtility::GetCurrentTimeText(now);
}

// Takes 64 bits so that it serves the compression and entry ids as well as the 32-bit transfer
// ids.
QString Id(int64_t id) {
    return QString::number(id);
}

// An appended block: opening, header, the break of our own sends, body, closings.
QString Appended(const QString& prefix, int64_t id, const QString& colour, const QString& header, bool ownSend,
                 const QString& body) {
    // The two closings end the body's and the block's div, so the body passed in must not close
    // either of them.
    return BlockOpening(prefix + Id(id), colour) + header + (ownSend ? QStringLiteral("<BR>") : QString()) +
           BodyOpening() + body + QStringLiteral("</div>") + QStringLiteral("</div>");
}

// A state: header, body (which carries its own closing tag).
QString State(const QString& header, const QString& body) {
    // Leaves the body's div open for the caller's text to close. That lets a caller put a progress
    // bar behind the body instead of inside it.
    return header + BodyOpening() + body;
}

// "<a href='javascript:;' onclick ='external.M(id)' id='LINKid'>text" — the caller adds the
// closing and what follows it.
QString ReceiveLink(const char* method, int64_t id, const char* linkId, const QString& rest) {
    // The rest has to start with the quote and bracket that end the id attribute and the opening
    // tag. SendFileSave with id 5 and IDSAVE gives a link that calls external.SendFileSave(5) and
    // has the element id IDSAVE5.
    return QStringLiteral("<a href='javascript:;' onclick ='external.%1(").arg(QLatin1String(method)) + Id(id) +
           QStringLiteral(")' id='%1").arg(QLatin1String(linkId)) + Id(id) + rest;
}

// Like ReceiveLink, with the same rule for the rest; only the capital A and the missing space
// before onclick differ.
QString SendLink(const char* method, int64_t id, const char* linkId, const QString& rest) {
    return QStringLiteral("<A href='javascript:;'onclick ='external.%1(").arg(QLatin1String(method)) + Id(id) +
           QStringLiteral(")' id='%1").arg(QLatin1String(linkId)) + Id(id) + rest;
}

// Offers the switch to an offline send, and brings its own gap, so it can directly follow the
// cancel link.
QString ToOfflineLink(int32_t id) {
    return kGap + SendLink("SendToOffline", id, "IDTOOFFLINE", QStringLiteral("'>转为离线文件</a>"));
}

// The size text whose formats come from the language file.
QString LanguageSizeText(const QString& name, uint64_t size) {
    // Escapes the name itself, so callers pass it plain; escaping it before as well would show the
    // entities as text.
    return SizeText(CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE6"), QStringLiteral("%s 大小：%.2fMB")),
                    CQNUtility::GetLangString(QStringLiteral("CHAT_MESSAGE7"), QStringLiteral("%s 大小：%.2fKB")),
                    EscapeHtml(name), size);
}

// Its formats are fixed here and not taken from the language file; it escapes the name just as
// LanguageSizeText does.
QString OfflineSizeText(const QString& name, uint64_t size) {
    return SizeText(QStringLiteral("离线%s 文件大小：%.2fMB"), QStringLiteral("离线%s 文件大小： %.2fKB"),
                    EscapeHtml(name), size);
}

// The open links of a received file or folder.
QString OpenLinks(const QString& name, const QString& path, int folder) {
    // For a file the links carry the path as given. For a folder the path is that of the archive,
    // and the target is worked out from it and the shown name.
    QString target = path;
    if (folder) {
        // The folder sits beside the archive it came in, under its own name.
        const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
        // With the path C:\in\a.zip and the name 文件夹[docs], the wrapper is taken off and the
        // target becomes C:\in\docs. A path without any separator gives cut = -1, so left(0) is
        // empty and the plain name stands alone.
        QString plain = name;
        plain.remove(QStringLiteral("文件夹[")).remove(QLatin1Char(']'));
        target = path.left(cut + 1) + plain;
    }
    // The path becomes a double-quoted script string; the onclick attribute around it uses single
    // quotes, so the two do not clash.
    const QString quoted = QLatin1Char('"') + ScriptStringInAttribute(target) + QLatin1Char('"');
    // A folder gets a single link, which opens the folder itself through OpenSendFile; a file gets
    // one link to open it and one for the folder it lies in.
    if (folder)
        return QStringLiteral("<a href='javascript:;' onclick ='external.OpenSendFile(") + quoted +
               QStringLiteral(")'>") + QStringLiteral("打开文件夹") + QStringLiteral("</a><br>");
    return QStringLiteral("<a href='javascript:;' onclick ='external.OpenSendFile(") + quoted + QStringLiteral(")'>") +
           QStringLiteral("打开文件") + QStringLiteral("</a>&nbsp;&nbsp;&nbsp;") +
           QStringLiteral("<a href='javascript:;' onclick ='external.OpenSendFolder(") + quoted +
           QStringLiteral(")'>") + QStringLiteral("打开所在文件夹") + QStringLiteral("</a><br>");
}

// Shared by the direct and the offline receive. Path and folder count only on success, the reason
// only on failure, and both branches close the body's div as State requires.
QString ReceiveFinishedBody(const QString& name, uint64_t size, const QString& path, int success, int folder,
                            const QString& reason) {
    if (success)
        return LanguageSizeText(name, size) + QStringLiteral(" 接收完毕！<BR>") + OpenLinks(name, path, folder) +
               QStringLiteral("</div>");
    return LanguageSizeText(name, size) + QStringLiteral("接收未成功！") + EscapeHtml(reason) +
           QStringLiteral("</div>");
}

} // namespace

// Leaves the div open for the caller to close. The id is written without quotes, so it must hold
// no space or bracket; the callers here build it from a fixed prefix and a number. The colour has
// to be a finished style entry.
QString BlockOpening(const QString& elementId, const QString& colour) {
    return QStringLiteral("<div ID = ") + elementId + QStringLiteral(" style='") +
           QStringLiteral("font-family: 宋体;") + QStringLiteral("font-size:12;") + colour + QStringLiteral("'>");
}

// Opens the indented black body inside a coloured block; whoever adds the text also closes the
// div.
QString BodyOpening() {
    return QStringLiteral("<div ") + QStringLiteral(" style='") + QStringLiteral("font-family: 宋体;") +
           QStringLiteral("font-size:12;") + QStringLiteral("color: Black;") + QStringLiteral("margin-left:10px;'>");
}

// Makes a line of text with the id barId_TITLE, a frame with barId_DIV and the bar with barId
// itself, so the text and the bar's width can be changed apart. It starts at 0KB and a width of
// 1%. All its divs are closed, so it can stand after any finished body.
QString ProgressBar(const QString& barId, uint64_t size) {
    const QString speed = QStringLiteral("速度：0KB/S     0KB/%1").arg(CQNUtility::FormatFileSize(size));
    return QStringLiteral("<div id = '") + barId + QStringLiteral("_TITLE'>") + speed + QStringLiteral(" </div>") +
           QStringLiteral("<div id = '") + barId +
           QStringLiteral("_DIV'style='width: 300px; height: 4px; border:1px teal solid;padding:1px;'>") +
           QStringLiteral("<div id = '") + barId +
           QStringLiteral("'style='width: 1%; background-color: limegreen;margin:0px;border:1px'>") +
           QStringLiteral("</div></div>");
}

// Puts the name in as it comes, so it must already be escaped. From 1048576 bytes on the size is
// given in MB: 1572864 gives 1.50 with the MB format, 512 gives 0.50 with the KB format. One byte
// below the limit is still KB and rounds to 1024.00.
QString SizeText(const QString& mbFormat, const QString& kbFormat, const QString& name, uint64_t size) {
    const bool mb = size / 1048576 != 0;
    const double value = double(size) / (mb ? 1048576.0 : 1024.0);
    // Only the one %s and the one %.2f of the format are filled; a name is never read as a format.
    QString text = mb ? mbFormat : kbFormat;
    const qsizetype number = text.indexOf(QLatin1String("%.2f"));
    const qsizetype slot = text.indexOf(QLatin1String("%s"));
    // QString::number writes a point whatever the system's locale is.
    const QString value2 = QString::number(value, 'f', 2);
    // Whichever placeholder stands later is filled first, so the position of the earlier one stays
    // right. With the name first, as in the formats here, the number goes in before the name: a
    // file called "%.2f" is therefore shown under that name. A format that lacks a placeholder
    // simply goes without that value.
    if (number >= 0 && slot > number) {
        text.replace(slot, 2, name);
        text.replace(number, 4, value2);
    } else {
        if (number >= 0)
            text.replace(number, 4, value2);
        const qsizetype s = text.indexOf(QLatin1String("%s"));
        if (s >= 0)
            text.replace(s, 2, name);
    }
    return text;
}

// Escapes for two readers in the reverse of the order they read: the page decodes the attribute
// first and the script engine then reads the string, so script escapes go in first and HTML
// escapes over them. The result has no quotes around it; the caller adds them.
QString ScriptStringInAttribute(const QString& text) {
    QString script;
    script.reserve(text.size() + 8);
    // Works through the source text one character at a time, so a backslash added by an escape is
    // not doubled: C:\a becomes C:\\a.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            script += QLatin1String("\\\\");
            break;
        case '"':
            script += QLatin1String("\\\"");
            break;
        case '\'':
            script += QLatin1String("\\'");
            break;
        // A raw line end would break off the string literal and with it the whole onclick call.
        case '\n':
            script += QLatin1String("\\n");
            break;
        case '\r':
            script += QLatin1String("\\r");
            break;
        // Older script engines take U+2028 and U+2029 as line ends too, so they are written as
        // escapes.
        case 0x2028:
            script += QLatin1String("\\u2028");
            break;
        case 0x2029:
            script += QLatin1String("\\u2029");
            break;
        default:
            script += c;
        }
    }
    return EscapeHtml(script);
}

// A direct offer waiting for an answer. Its three links carry the same number but different id
// prefixes, so each can be found alone. The file name is escaped before SizeText gets it, since
// that function does not escape.
QString ShowFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                           const QDateTime& now) {
    const QString body =
        EscapeHtml(sender) + QStringLiteral("向您发送文件请求!<BR>") + QStringLiteral("是否接收") +
        SizeText(QStringLiteral("%s 大小：%.2fMB"), QStringLiteral("%s 大小： %.2fKB"), EscapeHtml(fileName), size) +
        QStringLiteral("<BR>") + ReceiveLink("SendFileSave", id, "IDSAVE", QStringLiteral("'>保存</a>") + kGap) +
        ReceiveLink("SendFileSaveAs", id, "IDSAVE_AS", QStringLiteral("'>另存为</a>") + kGap) +
        ReceiveLink("SendFileReject", id, "IDREJECT", QStringLiteral("'>拒绝</a>")) + QStringLiteral("<BR>");
    return Appended(QLatin1String(kAcceptSpan), id, kBlue, Time(now), false, body);
}

// Gives the rows and the line below them an element each, so either can be replaced without the
// other: entry 12 yields the entry prefix with 12, then the same with _ROWS and with _MORE. Rows
// and line go in unescaped and must be finished HTML.
QString OfferEntryBlock(int64_t entryId, const QStringList& rows, const QString& line) {
    const QString id = QLatin1String(kOfferEntry) + Id(entryId);
    return QStringLiteral("<div ID = ") + id + QStringLiteral("><div ID = ") + id + QStringLiteral("_ROWS>") +
           rows.join(QString()) + QStringLiteral("</div><div ID = ") + id + QStringLiteral("_MORE>") + line +
           QStringLiteral("</div></div>");
}

// Empty when no offer is left unshown, which leaves the entry without a line. The two links act on
// the waiting offers together: they pass 0 and their ids carry no number, unlike those from
// ReceiveLink.
QString OfferEntryLine(int unshown, bool refused) {
    if (unshown <= 0)
        return {};
    QString text = CQNUtility::GetLangString(QStringLiteral("CHAT_OFFERS_WAITING"), QStringLiteral("Not found"));
    // The count goes into the plain text, and the whole is escaped afterwards.
    text.replace(QLatin1String("%d"), QString::number(unshown));
    return QStringLiteral("<div style='font-family: 宋体;font-size:12;") + kBlue + QStringLiteral("'>") +
           EscapeHtml(text) + kGap +
           QStringLiteral("<a href='javascript:;' onclick ='external.SendFileSaveWaiting(0)' id='IDSAVEWAITING' "
                          "style='white-space:nowrap'>") +
           EscapeHtml(CQNUtility::GetLangString(QStringLiteral("CHAT_OFFERS_SAVE_ALL"), QStringLiteral("Not found"))) +
           QStringLiteral("</a>") + kGap +
           QStringLiteral("<a href='javascript:;' onclick ='external.SendFileRejectWaiting(0)' id='IDREJECTWAITING'>") +
           EscapeHtml(
               CQNUtility::GetLangString(QStringLiteral("CHAT_OFFERS_REFUSE_ALL"), QStringLiteral("Not found"))) +
           QStringLiteral("</a>") +
           (refused ? QStringLiteral("<BR>") + EscapeHtml(CQNUtility::GetLangString(
                                                   QStringLiteral("CHAT_OFFERS_REFUSED"), QStringLiteral("Not found")))
                    : QString()) +
           QStringLiteral("</div>");
}

// Unlike a direct offer it takes its header as text instead of a time, calls the offline methods,
// and adds a link that puts the receipt off until next time.
QString ShowOfflineFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                                  const QString& headerText) {
    const QString body = EscapeHtml(sender) + QStringLiteral("向您发送离线文件!<BR>") + QStringLiteral("是否接收") +
                         OfflineSizeText(fileName, size) + QStringLiteral("<BR>") +
                         ReceiveLink("SendOfflineFileSave", id, "IDSAVE", QStringLiteral("'>保存</a>") + kGap) +
                         ReceiveLink("SendOfflineFileSaveAs", id, "IDSAVE_AS", QStringLiteral("'>另存为</a>") + kGap) +
                         ReceiveLink("SendFileNext", id, "IDSAVE_NEXT", QStringLiteral("'>下次接收</a>") + kGap) +
                         ReceiveLink("SendOfflineFileReject", id, "IDREJECT", QStringLiteral("'>拒绝</a>")) +
                         QStringLiteral("<BR>");
    return Appended(QLatin1String(kOfflineAcceptSpan), id, kBlue, EscapeHtml(headerText), false, body);
}

// Uses the same span prefix and the same offline methods as ShowOfflineFileOfferBlock, so later
// states reach it in the same way; it has no link to put the receipt off, and its header is the
// time.
QString ShowMobileFileOfferBlock(int32_t id, const QString& sender, const QString& fileName, uint64_t size,
                                 const QDateTime& now) {
    const QString body =
        EscapeHtml(sender) + QStringLiteral("向您发送文件!<BR>") + QStringLiteral("是否接收") +
        SizeText(QStringLiteral("移动端[%s] 文件大小：%.2fMB"), QStringLiteral("移动端[%s] 文件大小： %.2fKB"),
                 EscapeHtml(fileName), size) +
        QStringLiteral("<BR>") + ReceiveLink("SendOfflineFileSave", id, "IDSAVE", QStringLiteral("'>保存</a>") + kGap) +
        ReceiveLink("SendOfflineFileSaveAs", id, "IDSAVE_AS", QStringLiteral("'>另存为</a>") + kGap) +
        ReceiveLink("SendOfflineFileReject", id, "IDREJECT", QStringLiteral("'>拒绝</a>")) + QStringLiteral("<BR>");
    return Appended(QLatin1String(kOfflineAcceptSpan), id, kBlue, Time(now), false, body);
}

// The size text is escaped here as a whole, so it must be plain: one whose name was escaped before
// would be escaped twice. As one of our own sends it has a break between header and body.
QString ShowFileRequestBlock(int32_t id, const QString& peerName, const QString& sizeText, const QDateTime& now) {
    const QString body = QStringLiteral("您向") + EscapeHtml(peerName) + QStringLiteral("发送文件请求!<BR>") +
                         QStringLiteral("正等待对方接收") + EscapeHtml(sizeText) + QStringLiteral("<BR>") +
                         SendLink("SendFileCancel", id, "IDCONCEL", QStringLiteral("'>取消</a>")) + ToOfflineLink(id) +
                         QStringLiteral("<BR>");
    return Appended(QLatin1String(kSendSpan), id, kGreen, Time(now), true, body);
}

// Needs a plain size text just as ShowFileRequestBlock does, and offers only to cancel, since this
// send is already offline.
QString ShowOfflineSendBlock(int32_t id, const QString& sizeText, const QDateTime& now) {
    const QString body = QStringLiteral("发送离线") + EscapeHtml(sizeText) + QStringLiteral("<BR>") +
                         SendLink("SendOfflineFileCancel", id, "IDCONCEL", QStringLiteral("'>取消</a>")) +
                         QStringLiteral("<BR>");
    return Appended(QLatin1String(kOfflineSendSpan), id, kGreen, Time(now), true, body);
}

// Shares the span prefix with ShowFileRequestBlock. A compression id therefore has to differ from
// the ids of the sends shown on the same page, or two blocks would carry one element id.
QString ShowFolderCompressBlock(int64_t compressionId, const QString& folderName, uint64_t size, const QDateTime& now) {
    const QString body = QStringLiteral("正在压缩文件夹") +
                         SizeText(QStringLiteral("[%s] 大小：%.2fMB"), QStringLiteral("[%s] 大小：%.2fKB"),
                                  EscapeHtml(folderName), size) +
                         QStringLiteral("...<BR>") +
                         SendLink("CompressFolderCancel", compressionId, "IDCONCEL", QStringLiteral("'>取消压缩</a>")) +
                         QStringLiteral("<BR>");
    return Appended(QLatin1String(kSendSpan), compressionId, kGreen, Time(now), true, body);
}

// Both values are filled in by one arg call, so a path that contains "%2" is not taken for a
// placeholder. Trimming the reason keeps line ends at its end from adding empty lines to the
// block.
QString ShowFolderUnpackFailedBlock(int64_t id, const QString& archivePath, const QString& reason,
                                    const QDateTime& now) {
    // The angle brackets around the path are text too.
    const QString text = QStringLiteral("文件夹<%1>解压缩失败错误提示：%2").arg(archivePath, reason.trimmed());
    // Escaping comes first; the other way round, the breaks put in for the line ends would be
    // shown as text.
    const QString body = EscapeHtml(text).replace(QLatin1Char('\n'), QLatin1String("<BR>")) + QStringLiteral("<BR>");
    return Appended(QLatin1String(kUnpackSpan), id, kBlue, Time(now), false, body);
}

// The body closes its div before the bar is added, so the bar lies below the indented text. Id 5
// gives the bar the id PROGRESS_SEND_5; the other states with a bar use other prefixes, so equal
// numbers of different kinds do not meet.
QString SetSendAcceptedState(int32_t id, const QString& name, uint64_t size, const QDateTime& now) {
    return State(Time(now), QStringLiteral("对方同意了接收") + LanguageSizeText(name, size) +
                                QStringLiteral("，正在发送...<BR>") +
                                SendLink("SendFileCancel", id, "IDCONCEL", QStringLiteral("'>取消文件发送</a>")) +
                                ToOfflineLink(id) + QStringLiteral("</div>")) +
           ProgressBar(QStringLiteral("PROGRESS_SEND_") + Id(id), size);
}

// The cancel link calls SendFileReject under the same element id as the offer's refusal, so that
// method is reached both before the receive has begun and while it is running.
QString SetReceiveAcceptedState(int32_t id, const QString& name, uint64_t size, const QDateTime& now) {
    return State(Time(now), QStringLiteral("您同意了接收") + LanguageSizeText(name, size) +
                                QStringLiteral("，正在接收...<BR>") +
                                ReceiveLink("SendFileReject", id, "IDREJECT", QStringLiteral("'>取消文件接收</a>")) +
                                QStringLiteral("</div>")) +
           ProgressBar(QStringLiteral("PROGRESS_ACCEPT_") + Id(id), size);
}

// The offline counterpart of SetReceiveAcceptedState: its link goes to SendOfflineFileReject, and
// the header is passed in as plain text.
QString SetOfflineReceiveAcceptedState(int32_t id, const QString& name, uint64_t size, const QString& headerText) {
    return State(EscapeHtml(headerText),
                 QStringLiteral("您同意了接收") + LanguageSizeText(name, size) + QStringLiteral("，正在接收...<BR>") +
                     ReceiveLink("SendOfflineFileReject", id, "IDREJECT", QStringLiteral("'>取消文件接收</a>")) +
                     QStringLiteral("</div>")) +
           ProgressBar(QStringLiteral("PROGRESS_OFFLINE_ACCEPT_") + Id(id), size);
}

// Keeps the cancel method and link id of ShowOfflineSendBlock; only the label changes once the
// upload is under way.
QString SetOfflineUploadingState(int32_t id, const QString& name, uint64_t size, const QDateTime& now) {
    return State(Time(now),
                 OfflineSizeText(name, size) + QStringLiteral("，正在上传...<BR>") +
                     SendLink("SendOfflineFileCancel", id, "IDCONCEL", QStringLiteral("'>取消离线文件上传</a>")) +
                     QStringLiteral("</div>")) +
           ProgressBar(QStringLiteral("PROGRESS_OFFLINE_SEND_") + Id(id), size);
}

// The number is not used, as no link is left to carry it. On failure the text names neither the
// file nor its size.
QString SetSendFinishedState(int32_t, const QString& name, uint64_t size, int success, const QDateTime& now) {
    return State(Time(now), (success ? LanguageSizeText(name, size) + QStringLiteral(" 传送完毕！")
                                     : QStringLiteral("传送未成功！")) +
                                QStringLiteral("</div>"));
}

// Unlike the failed case of SetSendFinishedState, this one names the file and its size and adds
// the reason, which may be empty.
QString SetSendUnconfirmedState(int32_t, const QString& name, uint64_t size, const QString& reason,
                                const QDateTime& now) {
    return State(Time(now), LanguageSizeText(name, size) + QStringLiteral(" 传送未成功！") + EscapeHtml(reason) +
                                QStringLiteral("</div>"));
}

// On success the body carries the open links, so path must then be the place where the file or the
// folder's archive was saved.
QString SetReceiveFinishedState(int32_t, const QString& name, uint64_t size, const QString& path, int success,
                                int folder, const QString& reason, const QDateTime& now) {
    return State(Time(now), ReceiveFinishedBody(name, size, path, success, folder, reason));
}

// Stands for a receive that found everything already there: the wording says so, and the open
// links are those of a normal finish.
QString ReceivedEarlierState(const QString& name, uint64_t size, const QString& path, int folder,
                             const QDateTime& now) {
    return State(Time(now), LanguageSizeText(name, size) + QStringLiteral(" 接收完毕！上次已全部收到。<BR>") +
                                OpenLinks(name, path, folder) + QStringLiteral("</div>"));
}

// Wraps the state in a block of its own, for use when there is no earlier block to fill; the last
// closing ends that block, since the state closes only its body.
QString ReceivedEarlierBlock(int64_t id, const QString& name, uint64_t size, const QString& path, int folder,
                             const QDateTime& now) {
    // Coloured as a receive's block, which a finished state keeps.
    return BlockOpening(QLatin1String(kEarlierSpan) + Id(id), kBlue) +
           ReceivedEarlierState(name, size, path, folder, now) + QStringLiteral("</div>");
}

// Gives code outside this namespace block the bare links, built by the same rules for folders and
// quoting as in the finished states.
QString ReceivedOpenLinks(const QString& name, const QString& path, int folder) {
    return OpenLinks(name, path, folder);
}

// Same body as SetReceiveFinishedState, but the header is the offer's text, escaped here, and not
// the time.
QString SetOfflineReceiveFinishedState(int32_t, const QString& name, uint64_t size, const QString& path, int success,
                                       int folder, const QString& reason, const QString& headerText) {
    return State(EscapeHtml(headerText), ReceiveFinishedBody(name, size, path, success, folder, reason));
}

// The brackets around the choice matter: the reason belongs to the failed branch alone, while the
// closing div follows both.
QString SetOfflineUploadFinishedState(int32_t, const QString& name, uint64_t size, int success, const QString& reason,
                                      const QDateTime& now) {
    return State(Time(now), (success ? LanguageSizeText(name, size) + QStringLiteral(" 上传完毕！")
                                     : QStringLiteral("上传未成功！") + EscapeHtml(reason)) +
                                QStringLiteral("</div>"));
}

// The peer's refusal of our send. Like the other closing states below it carries no link, so
// putting it in place of the old content also takes the cancel link off the page.
QString SetPeerRefusedState(int32_t, const QString& name, const QDateTime& now) {
    return State(Time(now), QStringLiteral("对方拒绝了") + EscapeHtml(name) + QStringLiteral("的接收！</div>"));
}

QString SetUploadTooLargeState(int32_t, const QString& name, const QDateTime& now) {
    return State(Time(now), EscapeHtml(name) + QStringLiteral("大小超过服务器设置最大可上传文件！</div>"));
}

// Answers the put-off link of ShowOfflineFileOfferBlock; the text says that the person will be
// reminded at the next login.
QString SetReceiveNextLoginState(int32_t, const QString& name, const QDateTime& now) {
    return State(Time(now), QStringLiteral("选择下次登录提醒接收") + EscapeHtml(name) + QStringLiteral("！</div>"));
}

// Reads the same as SetRefusedState, which serves direct offers; a change of wording belongs in
// both.
QString SetOfflineRefusedState(int32_t, const QString& name, const QDateTime& now) {
    return State(Time(now), QStringLiteral("您拒绝了") + EscapeHtml(name) + QStringLiteral("的接收！</div>"));
}

QString SetRefusedState(int32_t, const QString& name, const QDateTime& now) {
    return State(Time(now), QStringLiteral("您拒绝了") + EscapeHtml(name) + QStringLiteral("的接收！</div>"));
}

// The sender withdrew the offer or the running transfer; the wording is the same for either.
QString SetPeerCancelledState(int32_t, const QString& name, const QDateTime& now) {
    return State(Time(now), QStringLiteral("对方取消了") + EscapeHtml(name) + QStringLiteral("的发送！</div>"));
}

QString SetPeerSwitchedToOfflineState(int32_t, const QString& name, const QDateTime& now) {
    return State(Time(now), QStringLiteral("对方把") + EscapeHtml(name) + QStringLiteral("转为离线发送！</div>"));
}

QString SetSendCancelledState(int32_t, const QString& name, const QDateTime& now) {
    return State(Time(now), QStringLiteral("您取消了文件") + EscapeHtml(name) + QStringLiteral("的发送！</div>"));
}

// The name may be missing here, and the sentence then speaks of the file without one;
// SetSendCancelledState has no such case.
QString SetOfflineSendCancelledState(int32_t, const QString& name, const QDateTime& now) {
    if (name.isEmpty())
        return State(Time(now), QStringLiteral("您取消了文件的发送！</div>"));
    return State(Time(now), QStringLiteral("您取消了") + EscapeHtml(name) + QStringLiteral("的发送！</div>"));
}

// Takes the bare folder name and adds the brackets itself, so a name already in its bracketed
// display form would get them twice.
QString SetFolderCompressedState(int64_t, const QString& folderName, const QDateTime& now) {
    return State(Time(now), QStringLiteral("文件夹[") + EscapeHtml(folderName) + QStringLiteral("]压缩成功！</div>"));
}

// Ends a compression block after its cancel link was used; like SetFolderCompressedState it
// expects the bare folder name.
QString SetFolderCompressCancelledState(int64_t, const QString& folderName, const QDateTime& now) {
    return State(Time(now),
                 QStringLiteral("您取消了文件夹[") + EscapeHtml(folderName) + QStringLiteral("]的发送！</div>"));
}

} // namespace ChatBlocks
