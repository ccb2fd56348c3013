// The transfer blocks' HTML, written out by hand piece by piece from the display format.

#include "chat/transfer_blocks.h"

#include "core/qn_utility_language.h"
#include "support/chat_block_texts.h"
#include "support/eval_js.h"
#include "support/fake_web_server.h"
#include "support/view_server.h"
#include "support/wait.h"
#include "webview/kem_html_view.h"

#include <QJsonArray>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <QDateTime>
#include <functional>
#include <gtest/gtest.h>

using namespace ChatBlocks;

namespace {

using testsupport::evalJs;

using testsupport::blocks::kNow;
using testsupport::blocks::T;
// The HTML that the block builders return is compared with strings assembled by hand from a few
// shared pieces: an outer div, a time header, the body's opening and a progress bar. After the
// table of whole blocks come the size texts, the formats read from the language lines, and the
// escaping of outside text. The last test loads two blocks into a real page and clicks their
// links, to show that the escaping undoes itself there. The language lines are a global that the
// fixture saves and restores around each test.
const QString H = QStringLiteral("2015-12-08  10:00:00");
using testsupport::blocks::BODY;

// Opens the outer div that the Show builders write, with the number at the end of its id, as in
// ACCEPTSPAN17. The results of the Set builders have no such div and start at the time header, so
// they close one div where the others close two. Spacing and quoting count, as the whole text is
// compared.
QString open(const QString& id, const QString& colour) {
    return QStringLiteral("<div ID = ") + id + QStringLiteral(" style='font-family: 宋体;font-size:12;color: ") +
           colour + QStringLiteral(";'>");
}

// Three elements share the prefix p: p_TITLE for the speed text, p_DIV for the frame and p itself
// for the filled part, which starts at 1%. The total has its own format: 512 bytes read "512.00B"
// here but "0.50KB" in the sentence above the bar.
QString bar(const QString& p, const QString& total) {
    return QStringLiteral("<div id = '") + p + QStringLiteral("_TITLE'>速度：0KB/S     0KB/") + total +
           QStringLiteral(" </div><div id = '") + p +
           QStringLiteral("_DIV'style='width: 300px; height: 4px; border:1px teal solid;padding:1px;'><div id = '") +
           p + QStringLiteral("'style='width: 1%; background-color: limegreen;margin:0px;border:1px'></div></div>");
}

// Lookups find no key, so the built-in formats apply.
class TransferBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is global, so a test may replace it freely as long as TearDown puts the copy
        // back. TearDown also runs after a failed assertion.
        saved = g_arrIniLines;
        g_arrIniLines = QStringList{QStringLiteral("[String]"), QStringLiteral("Unrelated=1")};
    }
    void TearDown() override { g_arrIniLines = saved; }
    QStringList saved;
};

// The builders take different arguments, so each case wraps its call in a closure without any. The
// name is printed when the case fails.
struct BlockCase {
    const char* name;
    std::function<QString()> build;
    QString expected;
};

} // namespace

TEST_F(TransferBlocks, EveryBuilderWritesItsBlock) {
    // Builders given kNow must print it as T, while those given H must print that text as it is.
    // The folder compression cases use the id 5000000000, above the 32-bit limit of 4294967295, so
    // an id cut to 32 bits on the way would show.
    const BlockCase cases[] = {
        {"ShowFileOfferBlock",
         [] { return ShowFileOfferBlock(17, QStringLiteral("张三"), QStringLiteral("a.txt"), 1048576, kNow); },
         open("ACCEPTSPAN17", "blue") + T + BODY +
             "张三向您发送文件请求!<BR>是否接收a.txt 大小：1.00MB<BR>"
             "<a href='javascript:;' onclick ='external.SendFileSave(17)' id='IDSAVE17'>保存</a>&nbsp;&nbsp;&nbsp;"
             "<a href='javascript:;' onclick ='external.SendFileSaveAs(17)' "
             "id='IDSAVE_AS17'>另存为</a>&nbsp;&nbsp;&nbsp;"
             "<a href='javascript:;' onclick ='external.SendFileReject(17)' id='IDREJECT17'>拒绝</a><BR></div></div>"},
        {"ShowOfflineFileOfferBlock",
         [] { return ShowOfflineFileOfferBlock(17, QStringLiteral("张三"), QStringLiteral("a.txt"), 512, H); },
         open("OFFLINE_ACCEPTSPAN17", "blue") + H + BODY +
             "张三向您发送离线文件!<BR>是否接收离线a.txt 文件大小： 0.50KB<BR>"
             "<a href='javascript:;' onclick ='external.SendOfflineFileSave(17)' "
             "id='IDSAVE17'>保存</a>&nbsp;&nbsp;&nbsp;"
             "<a href='javascript:;' onclick ='external.SendOfflineFileSaveAs(17)' id='IDSAVE_AS17'>另存为</a>"
             "&nbsp;&nbsp;&nbsp;"
             "<a href='javascript:;' onclick ='external.SendFileNext(17)' id='IDSAVE_NEXT17'>下次接收</a>"
             "&nbsp;&nbsp;&nbsp;"
             "<a href='javascript:;' onclick ='external.SendOfflineFileReject(17)' id='IDREJECT17'>拒绝</a>"
             "<BR></div></div>"},
        {"ShowMobileFileOfferBlock",
         [] { return ShowMobileFileOfferBlock(17, QStringLiteral("张三"), QStringLiteral("a.txt"), 0, kNow); },
         open("OFFLINE_ACCEPTSPAN17", "blue") + T + BODY +
             "张三向您发送文件!<BR>是否接收移动端[a.txt] 文件大小： 0.00KB<BR>"
             "<a href='javascript:;' onclick ='external.SendOfflineFileSave(17)' "
             "id='IDSAVE17'>保存</a>&nbsp;&nbsp;&nbsp;"
             "<a href='javascript:;' onclick ='external.SendOfflineFileSaveAs(17)' id='IDSAVE_AS17'>另存为</a>"
             "&nbsp;&nbsp;&nbsp;"
             "<a href='javascript:;' onclick ='external.SendOfflineFileReject(17)' id='IDREJECT17'>拒绝</a>"
             "<BR></div></div>"},
        {"ShowFileRequestBlock",
         [] { return ShowFileRequestBlock(17, QStringLiteral("李四"), QStringLiteral("a.txt 大小：1.00MB"), kNow); },
         open("SENDSPAN17", "ForestGreen") + T + "<BR>" + BODY +
             "您向李四发送文件请求!<BR>正等待对方接收a.txt 大小：1.00MB<BR>"
             "<A href='javascript:;'onclick ='external.SendFileCancel(17)' id='IDCONCEL17'>取消</a>"
             "&nbsp;&nbsp;&nbsp;<A href='javascript:;'onclick ='external.SendToOffline(17)' id='IDTOOFFLINE17'>"
             "转为离线文件</a><BR></div></div>"},
        {"ShowOfflineSendBlock", [] { return ShowOfflineSendBlock(17, QStringLiteral("a.txt 大小：1.00MB"), kNow); },
         open("OFFLINE_SENDSPAN17", "ForestGreen") + T + "<BR>" + BODY +
             "发送离线a.txt 大小：1.00MB<BR>"
             "<A href='javascript:;'onclick ='external.SendOfflineFileCancel(17)' id='IDCONCEL17'>取消</a>"
             "<BR></div></div>"},
        {"ShowFolderCompressBlock",
         [] { return ShowFolderCompressBlock(5000000000ll, QStringLiteral("docs"), 1048575, kNow); },
         open("SENDSPAN5000000000", "ForestGreen") + T + "<BR>" + BODY +
             "正在压缩文件夹[docs] 大小：1024.00KB...<BR>"
             "<A href='javascript:;'onclick ='external.CompressFolderCancel(5000000000)' id='IDCONCEL5000000000'>"
             "取消压缩</a><BR></div></div>"},
        {"ShowFolderUnpackFailedBlock",
         [] {
             // Path and error text are both escaped, and each line break of the error becomes
             // <BR>, the last one too: "line one\nline <two>\n" ends in "&lt;two&gt;<BR>".
             return ShowFolderUnpackFailedBlock(2, QStringLiteral("/in/<b>d.1.QNFolser7z"),
                                                QStringLiteral("line one\nline <two>\n"), kNow);
         },
         open("UNPACKSPAN2", "blue") + T + BODY +
             "文件夹&lt;/in/&lt;b&gt;d.1.QNFolser7z&gt;解压缩失败错误提示：line one<BR>line "
             "&lt;two&gt;<BR></div></div>"},
        {"SetSendAcceptedState", [] { return SetSendAcceptedState(17, QStringLiteral("a.txt"), 1048576, kNow); },
         T + BODY +
             "对方同意了接收a.txt 大小：1.00MB，正在发送...<BR>"
             "<A href='javascript:;'onclick ='external.SendFileCancel(17)' id='IDCONCEL17'>取消文件发送</a>"
             "&nbsp;&nbsp;&nbsp;<A href='javascript:;'onclick ='external.SendToOffline(17)' id='IDTOOFFLINE17'>"
             "转为离线文件</a></div>" +
             bar("PROGRESS_SEND_17", "1.00MB")},
        {"SetReceiveAcceptedState", [] { return SetReceiveAcceptedState(17, QStringLiteral("a.txt"), 512, kNow); },
         T + BODY +
             "您同意了接收a.txt 大小：0.50KB，正在接收...<BR>"
             "<a href='javascript:;' onclick ='external.SendFileReject(17)' id='IDREJECT17'>取消文件接收</a></div>" +
             bar("PROGRESS_ACCEPT_17", "512.00B")},
        {"SetOfflineReceiveAcceptedState",
         [] { return SetOfflineReceiveAcceptedState(17, QStringLiteral("a.txt"), 512, H); },
         H + BODY +
             "您同意了接收a.txt 大小：0.50KB，正在接收...<BR>"
             "<a href='javascript:;' onclick ='external.SendOfflineFileReject(17)' id='IDREJECT17'>取消文件接收</a>"
             "</div>" +
             bar("PROGRESS_OFFLINE_ACCEPT_17", "512.00B")},
        {"SetOfflineUploadingState", [] { return SetOfflineUploadingState(17, QStringLiteral("a.txt"), 0, kNow); },
         T + BODY +
             "离线a.txt 文件大小： 0.00KB，正在上传...<BR>"
             "<A href='javascript:;'onclick ='external.SendOfflineFileCancel(17)' id='IDCONCEL17'>取消离线文件上传</a>"
             "</div>" +
             bar("PROGRESS_OFFLINE_SEND_17", "0.00B")},
        {"SetSendFinishedState success",
         [] { return SetSendFinishedState(17, QStringLiteral("a.txt"), 1048576, 1, kNow); },
         T + BODY + "a.txt 大小：1.00MB 传送完毕！</div>"},
        {"SetSendFinishedState failure",
         [] { return SetSendFinishedState(17, QStringLiteral("a.txt"), 1048576, 0, kNow); },
         T + BODY + "传送未成功！</div>"},
        {"SetReceiveFinishedState file",
         [] {
             // The 1 marks success and the 0 a plain file, which gets two links, one for the file
             // and one for its folder. Each backslash of the path is doubled in the output,
             // because the path stands inside a script string.
             return SetReceiveFinishedState(17, QStringLiteral("b.txt"), 1048576, QStringLiteral("C:\\a\\b.txt"), 1, 0,
                                            QString(), kNow);
         },
         T + BODY +
             R"(b.txt 大小：1.00MB 接收完毕！<BR><a href='javascript:;' onclick ='external.OpenSendFile("C:\\a\\b.txt")'>)"
             R"(打开文件</a>&nbsp;&nbsp;&nbsp;<a href='javascript:;' onclick ='external.OpenSendFolder("C:\\a\\b.txt")'>)"
             "打开所在文件夹</a><br></div>"},
        {"SetReceiveFinishedState folder",
         [] {
             // With the second flag at 1 the result is a folder, and only one link is written. It
             // calls OpenSendFile too, with the folder's path.
             return SetReceiveFinishedState(17, QStringLiteral("文件夹[x]"), 0, QStringLiteral("C:\\in\\x"), 1, 1,
                                            QString(), kNow);
         },
         T + BODY +
             R"(文件夹[x] 大小：0.00KB 接收完毕！<BR><a href='javascript:;' onclick ='external.OpenSendFile("C:\\in\\x")'>)"
             "打开文件夹</a><br></div>"},
        {"SetReceiveFinishedState folder on a local path",
         [] {
             // The path given is the archive's, and the link must lead to the unpacked folder:
             // "/home/u/in/x.7z" becomes "/home/u/in/x".
             return SetReceiveFinishedState(17, QStringLiteral("文件夹[x]"), 0, QStringLiteral("/home/u/in/x.7z"), 1, 1,
                                            QString(), kNow);
         },
         T + BODY +
             R"(文件夹[x] 大小：0.00KB 接收完毕！<BR><a href='javascript:;' onclick ='external.OpenSendFile("/home/u/in/x")'>)"
             "打开文件夹</a><br></div>"},
        {"SetReceiveFinishedState failure",
         [] {
             // On failure the path is not shown and no link is written. The reason follows the
             // sentence directly.
             return SetReceiveFinishedState(17, QStringLiteral("b.txt"), 1048576, QStringLiteral("C:\\a\\b.txt"), 0, 0,
                                            QStringLiteral("磁盘已满"), kNow);
         },
         T + BODY + "b.txt 大小：1.00MB接收未成功！磁盘已满</div>"},
        {"SetOfflineReceiveFinishedState",
         [] {
             // The offline variant takes a ready header text in place of the time. Apart from that
             // header it writes the same kind of block as the online one.
             return SetOfflineReceiveFinishedState(17, QStringLiteral("b.txt"), 512, QStringLiteral("C:\\a\\b.txt"), 1,
                                                   0, QString(), H);
         },
         H + BODY +
             R"(b.txt 大小：0.50KB 接收完毕！<BR><a href='javascript:;' onclick ='external.OpenSendFile("C:\\a\\b.txt")'>)"
             R"(打开文件</a>&nbsp;&nbsp;&nbsp;<a href='javascript:;' onclick ='external.OpenSendFolder("C:\\a\\b.txt")'>)"
             "打开所在文件夹</a><br></div>"},
        {"SetOfflineUploadFinishedState success",
         [] { return SetOfflineUploadFinishedState(17, QStringLiteral("a.txt"), 1048576, 1, QString(), kNow); },
         T + BODY + "a.txt 大小：1.00MB 上传完毕！</div>"},
        {"SetOfflineUploadFinishedState failure",
         [] {
             // The reason is added as it comes, so the blank before it in the output is its own.
             // Name and size are left out of the failure text.
             return SetOfflineUploadFinishedState(17, QStringLiteral("a.txt"), 1048576, 0, QStringLiteral(" 无权限"),
                                                  kNow);
         },
         T + BODY + "上传未成功！ 无权限</div>"},
        {"SetPeerRefusedState", [] { return SetPeerRefusedState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "对方拒绝了a.txt的接收！</div>"},
        {"SetUploadTooLargeState", [] { return SetUploadTooLargeState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "a.txt大小超过服务器设置最大可上传文件！</div>"},
        {"SetReceiveNextLoginState", [] { return SetReceiveNextLoginState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "选择下次登录提醒接收a.txt！</div>"},
        {"SetOfflineRefusedState", [] { return SetOfflineRefusedState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "您拒绝了a.txt的接收！</div>"},
        {"SetRefusedState", [] { return SetRefusedState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "您拒绝了a.txt的接收！</div>"},
        {"SetPeerCancelledState", [] { return SetPeerCancelledState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "对方取消了a.txt的发送！</div>"},
        {"SetPeerSwitchedToOfflineState",
         [] { return SetPeerSwitchedToOfflineState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "对方把a.txt转为离线发送！</div>"},
        {"SetSendCancelledState", [] { return SetSendCancelledState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "您取消了文件a.txt的发送！</div>"},
        {"SetOfflineSendCancelledState", [] { return SetOfflineSendCancelledState(17, QStringLiteral("a.txt"), kNow); },
         T + BODY + "您取消了a.txt的发送！</div>"},
        {"SetOfflineSendCancelledState without name", [] { return SetOfflineSendCancelledState(17, QString(), kNow); },
         T + BODY + "您取消了文件的发送！</div>"},
        {"SetFolderCompressedState",
         [] { return SetFolderCompressedState(5000000000ll, QStringLiteral("docs"), kNow); },
         T + BODY + "文件夹[docs]压缩成功！</div>"},
        {"SetFolderCompressCancelledState",
         [] { return SetFolderCompressCancelledState(5000000000ll, QStringLiteral("docs"), kNow); },
         T + BODY + "您取消了文件夹[docs]的发送！</div>"},
    };
    // Compared as UTF-8 strings, which gtest prints in readable form. EXPECT lets the remaining
    // cases run after a mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(c.build().toStdString(), c.expected.toStdString()) << c.name;
}

// MB from exactly 1048576 bytes on; the KB formats of the offers have a blank after the colon.
TEST_F(TransferBlocks, SizesSwitchToMegabytesAtOneMebibyte) {
    struct Size {
        // The largest value needs 64 bits: 5 * 1024 * 1024 * 1024 is 5368709120. It is still
        // written in megabytes, as 5120.00MB.
        uint64_t bytes;
        // Expected from ShowFileOfferBlock. The blank after the colon belongs to its KB format
        // alone, so it is gone at 1048576.
        const char* offer;
        // Expected from SetSendFinishedState. 1048575 / 1024 is 1023.999, which two decimals round
        // to 1024.00, yet the unit stays KB because the choice goes by the bytes and not by the
        // rounded figure.
        const char* language;
    } sizes[] = {
        {0, "a 大小： 0.00KB", "a 大小：0.00KB"},
        {512, "a 大小： 0.50KB", "a 大小：0.50KB"},
        {1048575, "a 大小： 1024.00KB", "a 大小：1024.00KB"},
        {1048576, "a 大小：1.00MB", "a 大小：1.00MB"},
        {5ull * 1024 * 1024 * 1024, "a 大小：5120.00MB", "a 大小：5120.00MB"},
    };
    for (const auto& s : sizes) {
        // The <BR> is part of the search, so nothing may follow the unit.
        EXPECT_TRUE(ShowFileOfferBlock(1, QString(), QStringLiteral("a"), s.bytes, kNow)
                        .contains(QString::fromUtf8(s.offer) + QStringLiteral("<BR>")))
            << s.bytes;
        // Held on both sides, by the body's opening and by the closing words, so the size text has
        // to match in full.
        EXPECT_TRUE(SetSendFinishedState(1, QStringLiteral("a"), s.bytes, 1, kNow)
                        .contains(BODY + QString::fromUtf8(s.language) + QStringLiteral(" 传送完毕！")))
            << s.bytes;
    }
}

// The language file's formats are used where it has them, and a name with "%" is never a format.
TEST_F(TransferBlocks, LanguageSizeFormatsComeFromTheLanguageFile) {
    // Key 6 holds the megabyte format and key 7 the kilobyte one. The wording differs from the
    // built-in text, so a fallback would be noticed.
    g_arrIniLines = QStringList{QStringLiteral("[String]"), QStringLiteral("CHAT_MESSAGE6=%s size: %.2fMB"),
                                QStringLiteral("CHAT_MESSAGE7=%s size: %.2fKB")};
    // 2048 bytes take the KB format and give 2.00. The "%s" and "%d" in the name must come out
    // untouched; if the filled-in text were formatted again, they would be read as placeholders.
    EXPECT_EQ(SetSendFinishedState(1, QStringLiteral("100%s%d.txt"), 2048, 1, kNow),
              T + BODY + QStringLiteral("100%s%d.txt size: 2.00KB 传送完毕！</div>"));
}

// Outside names, reasons, headers and paths cannot open tags or leave the script string.
TEST_F(TransferBlocks, OutsideTextsStayInert) {
    // Tries each way out at once: a double quote and a bracket to end a script call, a tag, and a
    // single quote to end an attribute.
    const QString evil = QStringLiteral("a\"<b>'x\");alert(1)//");
    // Only the quotes and the angle brackets change. The round brackets, the semicolon and the
    // slashes mean nothing to HTML here and stay.
    const QString escaped = QStringLiteral("a&quot;&lt;b&gt;&#39;x&quot;);alert(1)//");
    const QString offer = ShowFileOfferBlock(3, evil, evil, 10, kNow);
    // Two places, since the same text is passed as the sender's name and as the file's.
    EXPECT_EQ(offer.count(escaped), 2);
    EXPECT_FALSE(offer.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(SetPeerRefusedState(3, evil, kNow).contains(QStringLiteral("对方拒绝了") + escaped));
    EXPECT_TRUE(
        SetOfflineUploadFinishedState(3, QString(), 0, 0, evil, kNow).contains(escaped + QStringLiteral("</div>")));
    // The header is passed in as text here, not as a time, so it needs escaping like a name does.
    EXPECT_TRUE(ShowOfflineFileOfferBlock(3, QString(), QString(), 0, evil).contains(escaped + BODY));
    EXPECT_TRUE(ShowFileRequestBlock(3, evil, evil, kNow).contains(QStringLiteral("您向") + escaped));

    // In the script string: backslash and quotes escaped for the script, then the whole for the
    // attribute, so the page hands the path back unchanged.
    const QString path = QStringLiteral("C:\\x\"y'<z>\");");
    // A double quote in the path first becomes \" for the script and then \&quot; for the
    // attribute. The browser undoes the two in reverse order, so swapping the steps would break
    // the string. An angle bracket needs the second step only.
    const QString finished = SetReceiveFinishedState(3, evil, 0, path, 1, 0, QString(), kNow);
    EXPECT_TRUE(finished.contains(
        QStringLiteral(R"(onclick ='external.OpenSendFile("C:\\x\&quot;y\&#39;&lt;z&gt;\&quot;);")'>)")))
        << finished.toStdString();
    // Each of the two links has two attributes in single quotes, which makes eight, and one more
    // pair stands before them. A raw single quote from the name or the path would push the count
    // above ten.
    EXPECT_EQ(finished.count(QLatin1Char('\'')), 2 * 5) << finished.toStdString();
}

// In a real page: a click on a link calls its method with the id or the path as it was, and a
// name that looks like markup or script does nothing.
TEST_F(TransferBlocks, LinksInTheRealPageCallTheirMethodWithIdOrPath) {
    // Every way of getting through sets another number: 1 if the image tag comes alive, 2 if the
    // name leaves a script string, and 3, in the path below, if the path does.
    const QString evil = QStringLiteral("<img src=x onerror=\"window.pwned=1\">'\");window.pwned=2;//");
    const QString path = QStringLiteral("C:\\in\\x\"y'<z>\");window.pwned=3;//.txt");
    // An offer with id 3 is followed by a finished transfer with id 4. The second sits in its own
    // div, because its links have no ids to be found by.
    const QString page = QStringLiteral("<html><body>") + ShowFileOfferBlock(3, evil, evil, 10, kNow) +
                         QStringLiteral("<div id=done>") + SetReceiveFinishedState(4, evil, 0, path, 1, 0, evil, kNow) +
                         QStringLiteral("</div></body></html>");
    testsupport::FakeWebServer oa;
    // toStdString gives UTF-8, so the charset is named. Without it the Chinese text could be
    // decoded wrongly.
    oa.serve("/page.html", 200, page.toStdString(), "text/html; charset=utf-8");
    // Declared before the view and so destroyed after it, since the handlers write into this list
    // through a reference.
    QList<QPair<QString, QString>> calls;
    CKemHtmlView view(testsupport::ViewServer(oa.baseUrl()));
    // SendFileSave is registered but never clicked below, so a call to it would upset the expected
    // list.
    for (const char* name : {"SendFileSave", "SendFileSaveAs", "SendFileReject", "OpenSendFile", "OpenSendFolder"}) {
        const QString method = QString::fromLatin1(name);
        // The method name is captured by copy, as the loop variable ends with each round, while
        // the list is shared by all the handlers.
        view.AddExternal(method, [&calls, method](const QJsonArray& args) {
            // Going through QVariant turns a numeric id into "3" and leaves a path as it is, so
            // both kinds of argument fit one list. A call without arguments is recorded with an
            // empty string.
            calls.append({method, args.isEmpty() ? QString() : args[0].toVariant().toString()});
            return QJsonValue();
        });
    }
    view.resize(400, 300);
    view.show();
    view.Navigate(QUrl(oa.url(QStringLiteral("/page.html"))));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // Being complete is not enough, as an empty starting page could be that too. The
            // "done" element shows that it is the served page.
            return evalJs(&view, "document.readyState === 'complete' && !!document.getElementById('done')", 5000)
                .toBool();
        },
        30000));
    // The offer's links are found by id and the finished block's by position: the first opens the
    // file, the second its folder.
    evalJs(&view, "document.getElementById('IDSAVE_AS3').click();"
                  "document.getElementById('IDREJECT3').click();"
                  "var a = document.querySelectorAll('#done a'); a[0].click(); a[1].click(); true");
    // The calls travel from the page to the program and may arrive after the script has returned,
    // so they are waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.size() == 4; }));
    EXPECT_EQ(calls[0], qMakePair(QStringLiteral("SendFileSaveAs"), QStringLiteral("3")));
    EXPECT_EQ(calls[1], qMakePair(QStringLiteral("SendFileReject"), QStringLiteral("3")));
    // Equal to the original path, with single backslashes, quotes and brackets: the HTML and
    // script escapes were undone completely.
    EXPECT_EQ(calls[2], qMakePair(QStringLiteral("OpenSendFile"), path));
    EXPECT_EQ(calls[3], qMakePair(QStringLiteral("OpenSendFolder"), path));
    // Checked after the clicks, because the path's script string is only run when its link is
    // clicked.
    EXPECT_FALSE(evalJs(&view, "typeof window.pwned !== 'undefined'").toBool());
    // The name shows as the text it is.
    EXPECT_TRUE(evalJs(&view, "document.body.innerText").toString().contains(evil));
}
