#include "chat/chat_picture_send.h"

#include "core/qn_utility_folders.h"
#include "core/qn_utility_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

QString ChatPictureSend::PictureFolder() const {
    return baseFolder + QStringLiteral("users/") + QString::number(peerUid) + QStringLiteral("/images/");
}

QString ChatPictureSend::TokenFromReply(const QString& reply, const QString& fileName, uint64_t size) {
    const QString trimmed = reply.trimmed();
    const qsizetype blank = trimmed.indexOf(QLatin1Char(' '));
    if (blank < 0 || !trimmed.left(blank).contains(QStringLiteral("+OK")))
        return {};
    return QStringLiteral("[im]%1|%2|%3[/im]").arg(trimmed.mid(blank + 1), fileName).arg(size);
}

ChatPictureSend::Result ChatPictureSend::Prepare(const QString& messageHtml, const QString& packetText) const {
    Result r{messageHtml, packetText, 0, {}};
    // The tags of the packet text; the editor writes them in lower case.
    QStringList tags;
    static const QRegularExpression tagPattern(QStringLiteral("<img([^>]*)>"),
                                               QRegularExpression::CaseInsensitiveOption);
    for (auto it = tagPattern.globalMatch(packetText); it.hasNext();)
        tags << it.next().captured(0);

    for (const QString& ext : {QStringLiteral(".png"), QStringLiteral(".emf")}) {
        // Each source in the temporary folder up to its closing quote: a search up to the next
        // extension would run over into the next picture when the kinds are mixed.
        QStringList names;
        const QRegularExpression source(QStringLiteral("src=\"") + QRegularExpression::escape(tempFolder) +
                                        QStringLiteral("([^\"/]+)") + QRegularExpression::escape(ext) +
                                        QStringLiteral("\""));
        for (auto it = source.globalMatch(messageHtml); it.hasNext();)
            names << it.next().captured(1);
        if (names.isEmpty())
            continue;
        const QString folder = PictureFolder();
        CQNUtility::CreateFolder(baseFolder + QStringLiteral("users/"));
        CQNUtility::CreateFolder(baseFolder + QStringLiteral("users/") + QString::number(peerUid) + QLatin1Char('/'));
        CQNUtility::CreateFolder(folder);
        // The name each picture was stored under: a picture already in the folder under the same
        // name (another taken within the same second) stays, and the new one takes a name of its
        // own, so that the picture sent is the one in the message.
        QHash<QString, QString> storedAs;
        for (const QString& n : names) {
            ++r.pictures;
            const QString source = tempFolder + n + ext;
            if (!storedAs.contains(n)) {
                QString stored = n;
                if (QFile::exists(source) && QFile::exists(folder + n + ext))
                    stored = UniquePictureName(folder, n, ext);
                if (QFile::exists(source))
                    QFile::rename(source, folder + stored + ext);
                storedAs.insert(n, stored);
                if (stored != n)
                    r.messageHtml.replace(QStringLiteral("\"") + source + QLatin1Char('"'),
                                          QStringLiteral("\"") + folder + stored + ext + QLatin1Char('"'));
            }
            const QString target = folder + storedAs.value(n) + ext;
            qsizetype found = -1;
            for (qsizetype i = 0; i < tags.size(); ++i)
                if (tags.at(i).contains(source)) {
                    found = i;
                    break;
                }
            if (found < 0)
                continue;
            const QFileInfo info(target);
            QString token;
            if (info.isFile() && upload)
                token = TokenFromReply(upload(target, info.fileName(), static_cast<uint64_t>(info.size())),
                                       info.fileName(), static_cast<uint64_t>(info.size()));
            if (token.isEmpty())
                r.failed << n + ext;
            r.packetText.replace(tags.at(found), token);
        }
        r.messageHtml.replace(tempFolder, folder);
    }
    // Emptied once both kinds are moved: emptying it after the first kind would lose the
    // pictures of the second.
    if (r.pictures > 0)
        CQNUtility::DeleteFolderFiles(tempFolder);
    if (r.pictures > 0)
        r.packetText.replace(tempFolder, QStringLiteral("INFO_MODULEFILEDIR\\users\\%1\\images\\").arg(ownUid));
    return r;
}

QString ChatPictureSend::StoredForm(const QString& html) const {
    QString out = html;
    out.replace(PictureFolder(), QStringLiteral("INFO_MODULEFILEDIR\\users\\%1\\images\\").arg(peerUid));
    out.replace(baseFolder, QStringLiteral("INFO_MODULEFILEDIR\\"));
    return out;
}

QString UniquePictureName(const QString& folder, const QString& timeDigits, const QString& extension) {
    QString name = timeDigits;
    for (int n = 1; QFile::exists(folder + name + extension); ++n)
        name = timeDigits + QStringLiteral("_%1").arg(n);
    return name;
}
