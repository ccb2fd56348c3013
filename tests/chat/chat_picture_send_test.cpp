/*
 * Checks how pictures in a chat message are stored, uploaded and turned into tokens, and which
 * local pictures the res scheme hands out. A PictureFolders makes the folders and picture files,
 * and its sender gets an upload callback that records its arguments and answers with a fixed
 * reply, so no server is needed. Prepare takes the whole message and its body and gives back two
 * texts: packetText, where uploaded pictures have become tokens, and messageHtml, where they stay
 * images with their new paths. Each PictureFolders owns its own temporary folder, so files do not
 * pass from one test to another.
 */
#include "chat/chat_picture_send.h"
#include "webview/res_scheme.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The members are initialised in the order they are declared, and each path is built from the one
// before it, so dir, data and temp must stay in this order. Both paths end with a slash because
// the tests append names to them directly. The folder is removed together with the object.
struct PictureFolders {
    QTemporaryDir dir;
    QString data = dir.path() + QStringLiteral("/");
    QString temp = data + QStringLiteral("temp/");

    PictureFolders() { QDir().mkpath(temp); }

    QString picture(const QString& name) {
        QImage img(4, 4, QImage::Format_RGB32);
        img.fill(Qt::red);
        // Qt has no writer for EMF, so a name that does not end in .png gets BMP bytes. Only the
        // file name is .emf, which is enough for tests that look at names and moves and not at the
        // picture format.
        img.save(temp + name, name.endsWith(QLatin1String(".png")) ? "PNG" : "BMP");
        return temp + name;
    }

    ChatPictureSend sender(QStringList* uploads, const QString& reply = QStringLiteral("+OK 42")) {
        ChatPictureSend s;
        s.tempFolder = temp;
        s.baseFolder = data;
        s.peerUid = 7;
        s.ownUid = 3;
        // The callback runs after this function has returned. The reply is therefore captured by
        // value, while uploads is a plain pointer to a list that must outlive the sender. An entry
        // reads path|name|size, which lets the tests check with startsWith and leave the size
        // open.
        s.upload = [uploads, reply](const QString& path, const QString& name, uint64_t size) {
            *uploads << QStringLiteral("%1|%2|%3").arg(path, name).arg(size);
            return reply;
        };
        return s;
    }
};

QString editorImg(const QString& src, const QString& id) {
    // The path is written twice, as src and as temp, so one picture adds two paths to the message.
    // Tests that count paths in messageHtml rely on this.
    return QStringLiteral("<img src=\"%1\" id=\"%2\" temp=\"%1\">").arg(src, id);
}

TEST(ChatPictures, AMessageWithoutPicturesMakesNoFolderAndKeepsThePacket) {
    PictureFolders f;
    QStringList uploads;
    // The image here has the bare number 21100 as its source and no file path. It must not count
    // as a picture to send: it stays in the packet, nothing is uploaded and the users folder is
    // not created.
    const QString body = QStringLiteral("hello <img src=\"21100\" style=\"width: 22px;\">");
    const auto r = f.sender(&uploads).Prepare(QStringLiteral("<div>") + body + QStringLiteral("</div>"), body);
    EXPECT_EQ(r.packetText, body);
    EXPECT_EQ(r.pictures, 0);
    EXPECT_TRUE(uploads.isEmpty());
    EXPECT_FALSE(QDir(f.data + QStringLiteral("users")).exists());
}

TEST(ChatPictures, PngAndEmfAreMovedUploadedAndReplacedByTokens) {
    PictureFolders f;
    const QString png = f.picture(QStringLiteral("111.png"));
    const QString emf = f.picture(QStringLiteral("222.emf"));
    const QString body = QStringLiteral("a") + editorImg(png, QStringLiteral("111")) + QStringLiteral("b") +
                         editorImg(emf, QStringLiteral("222"));
    QStringList uploads;
    const auto r = f.sender(&uploads).Prepare(QStringLiteral("<div>") + body + QStringLiteral("</div>"), body);
    // The 7 in the path is peerUid from the sender, not ownUid, so pictures are filed under the
    // person they are sent to.
    const QString folder = f.data + QStringLiteral("users/7/images/");
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("111.png")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("222.emf")));
    EXPECT_FALSE(QFile::exists(png));
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_TRUE(uploads[0].startsWith(folder + QStringLiteral("111.png|111.png|")));
    // The 42 is the id from the reply "+OK 42", followed by the stored name and then the size.
    EXPECT_TRUE(r.packetText.startsWith(QStringLiteral("a[im]42|111.png|")));
    EXPECT_TRUE(r.packetText.contains(QStringLiteral("b[im]42|222.emf|")));
    EXPECT_FALSE(r.packetText.contains(QStringLiteral("<img")));
    EXPECT_TRUE(r.messageHtml.contains(folder + QStringLiteral("111.png")));
    // Neither src nor temp may still point to the temp folder, because the files have been moved
    // out of it and such a path would lead nowhere.
    EXPECT_FALSE(r.messageHtml.contains(f.temp));
    EXPECT_TRUE(r.failed.isEmpty());
    EXPECT_TRUE(QDir(f.temp).entryList(QDir::Files).isEmpty());
}

TEST(ChatPictures, AFailedUploadDropsThePictureFromThePacketOnlyAndIsReported) {
    PictureFolders f;
    const QString png = f.picture(QStringLiteral("333.png"));
    const QString body = QStringLiteral("text ") + editorImg(png, QStringLiteral("333"));
    // Two kinds of failure are tried, an error answer and a null string with no answer at all.
    // Both must have the same result.
    for (const QString& reply : {QStringLiteral("-ERR too large"), QString()}) {
        QStringList uploads;
        // The round before moved the picture out of temp, so it is made again. The stored copy is
        // removed as well, since otherwise the name would be taken and the second round would
        // store 333_1.png, which the checks below do not expect.
        f.picture(QStringLiteral("333.png"));
        QFile::remove(f.data + QStringLiteral("users/7/images/333.png"));
        const auto r = f.sender(&uploads, reply).Prepare(body, body);
        EXPECT_EQ(r.packetText, QStringLiteral("text ")) << qPrintable(reply);
        EXPECT_EQ(r.failed, QStringList{QStringLiteral("333.png")});
        // The stored copy survives the failed upload, so messageHtml can go on showing the
        // picture.
        EXPECT_TRUE(r.messageHtml.contains(QStringLiteral("users/7/images/333.png")));
    }
}

TEST(ChatPictures, StoredFormWritesTheMarker) {
    PictureFolders f;
    QStringList uploads;
    ChatPictureSend s = f.sender(&uploads);
    // The base folder with its closing slash becomes the marker and a backslash, and the other
    // slashes of the path turn into backslashes too. ExpandFolders does the reverse when a message
    // is shown.
    EXPECT_EQ(s.StoredForm(QStringLiteral("<img src=\"") + f.data + QStringLiteral("users/7/images/1.png\">")),
              QStringLiteral("<img src=\"INFO_MODULEFILEDIR\\users\\7\\images\\1.png\">"));
    // A chat-record folder of its own is the base instead.
    QTemporaryDir record;
    s.baseFolder = record.path() + QStringLiteral("/");
    EXPECT_EQ(s.StoredForm(QStringLiteral("<img src=\"") + s.baseFolder + QStringLiteral("users/7/images/1.png\">")),
              QStringLiteral("<img src=\"INFO_MODULEFILEDIR\\users\\7\\images\\1.png\">"));
}

TEST(ChatPictures, TwoPastesInOneSecondKeepTwoFiles) {
    PictureFolders f;
    const QString first = UniquePictureName(f.temp, QStringLiteral("20260101"), QStringLiteral(".png"));
    // The first picture must exist on disk before the second name is asked for, because the
    // folder, stem and extension passed in are the same both times. The name comes back without
    // its extension.
    f.picture(first + QStringLiteral(".png"));
    const QString second = UniquePictureName(f.temp, QStringLiteral("20260101"), QStringLiteral(".png"));
    EXPECT_NE(first, second);
    f.picture(second + QStringLiteral(".png"));
    EXPECT_EQ(QDir(f.temp).entryList(QDir::Files).size(), 2);
}

TEST(ChatPictures, APictureNamedLikeOneAlreadySentIsStoredAndSentUnderANameOfItsOwn) {
    PictureFolders f;
    const QString folder = f.data + QStringLiteral("users/7/images/");
    QDir().mkpath(folder);
    // This file already holds the name the new picture would get. Its text differs from real
    // picture bytes, so the checks can tell which of the two files was kept under which name.
    QFile older(folder + QStringLiteral("111.png"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("the picture sent a moment before");
    older.close();
    const QString png = f.picture(QStringLiteral("111.png"));
    QFile fresh(png);
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    // Read before Prepare runs, since Prepare moves the file away from this path.
    const QByteArray freshBytes = fresh.readAll();
    fresh.close();
    // The same picture twice in one message is stored and sent once under its new name.
    const QString body = editorImg(png, QStringLiteral("111")) + editorImg(png, QStringLiteral("111"));
    QStringList uploads;
    const auto r = f.sender(&uploads).Prepare(QStringLiteral("<div>") + body + QStringLiteral("</div>"), body);

    QFile kept(folder + QStringLiteral("111.png"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("the picture sent a moment before"));
    QFile stored(folder + QStringLiteral("111_1.png"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), freshBytes);
    // Two image tags give two upload calls, and both must name the one stored file 111_1.png.
    ASSERT_EQ(uploads.size(), 2);
    for (const QString& upload : uploads)
        EXPECT_TRUE(upload.startsWith(folder + QStringLiteral("111_1.png|111_1.png|"))) << upload.toStdString();
    EXPECT_EQ(r.packetText.count(QStringLiteral("[im]42|111_1.png|")), 2);
    // Two pictures with two paths each, src and temp, make four.
    EXPECT_EQ(r.messageHtml.count(folder + QStringLiteral("111_1.png")), 4);
    // A path left at 111.png would show the older picture in place of the new one.
    EXPECT_FALSE(r.messageHtml.contains(folder + QStringLiteral("111.png")));
    EXPECT_TRUE(r.failed.isEmpty());
}

TEST(ChatPictures, TokenOnlyFromASuccessReply) {
    // The blank before +OK and the line end after the id are ignored, so the id is 9001. An error
    // reply, or +OK without an id, gives an empty string and no token.
    EXPECT_EQ(ChatPictureSend::TokenFromReply(QStringLiteral(" +OK 9001\r\n"), QStringLiteral("a.png"), 12),
              QStringLiteral("[im]9001|a.png|12[/im]"));
    EXPECT_EQ(ChatPictureSend::TokenFromReply(QStringLiteral("-ERR no"), QStringLiteral("a.png"), 12), QString());
    EXPECT_EQ(ChatPictureSend::TokenFromReply(QStringLiteral("+OK"), QStringLiteral("a.png"), 12), QString());
}

TEST(ChatPictures, ResSchemeServesLocalPicturesOnlyFromThePictureFolders) {
    PictureFolders f;
    QTemporaryDir record;
    const QString rec = record.path() + QStringLiteral("/");
    QDir().mkpath(f.data + QStringLiteral("users/7/images"));
    QDir().mkpath(rec + QStringLiteral("users/8/images"));
    QDir().mkpath(f.data + QStringLiteral("users/x/images"));
    QDir().mkpath(f.data + QStringLiteral("Cache/7"));
    // The content is a single letter and not a picture, so the expected results depend on the path
    // and the extension alone.
    auto put = [](const QString& path) {
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write("x");
    };
    put(f.temp + QStringLiteral("a.png"));
    put(f.data + QStringLiteral("users/7/images/b.png"));
    put(rec + QStringLiteral("users/8/images/c.jpg"));
    put(f.data + QStringLiteral("users/x/images/d.png"));
    put(f.data + QStringLiteral("Cache/7/e.png"));
    put(f.temp + QStringLiteral("f.txt"));
    // The link has an allowed name in the allowed temp folder but leads to a file in Cache, so its
    // target has to be taken into account as well as its name.
    QFile::link(f.data + QStringLiteral("Cache/7/e.png"), f.temp + QStringLiteral("g.png"));
    struct Case {
        QString path;
        bool served;
    } cases[] = {
        {f.temp + QStringLiteral("a.png"), true},
        {f.data + QStringLiteral("users/7/images/b.png"), true},
        {rec + QStringLiteral("users/8/images/c.jpg"), true},
        {f.data + QStringLiteral("users/x/images/d.png"), false},
        {f.data + QStringLiteral("Cache/7/e.png"), false},
        {f.temp + QStringLiteral("f.txt"), false},
        {f.temp + QStringLiteral("g.png"), false},
        {f.temp + QStringLiteral("../Cache/7/e.png"), false},
        {f.temp + QStringLiteral("missing.png"), false},
    };
    // Served are pictures in temp and in users/<number>/images, below the data folder or the
    // record folder. Refused are users/x because x is not a number, Cache whether reached
    // directly, by link or through "..", the .txt file and the missing file. An empty result means
    // refused.
    for (const Case& c : cases) {
        QUrl url;
        url.setScheme(QStringLiteral("res"));
        url.setPath(c.path);
        EXPECT_EQ(!LocalPictureFor(url, f.data, {rec, QString()}).isEmpty(), c.served) << qPrintable(c.path);
    }
}

} // namespace
