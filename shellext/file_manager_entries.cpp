/*
 * Writes and removes the context-menu entries of four file managers. Registering derives the
 * target paths from a FileManagerPlaces, checks them, merges our action into Thunar's list in
 * memory, and only then writes the icon and the entries one after another. Unregistering derives
 * the same paths again and carries on past a failure. The icon, KDE and Nemo files are replaced or
 * removed whole, whereas uca.xml also holds the user's own actions and is therefore edited by
 * cutting and inserting text.
 */
#include "shellext/file_manager_entries.h"

#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"
#include "shellext/shell_interfaces.h"
#include "shellext/vantrel_shl_ext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <unistd.h>

using namespace platform::com;

namespace shellext {

namespace {

// Registering and unregistering both build their paths from these names, so a changed name leaves
// entries written under the former one behind. kNemoLink is also written into the Nemo action's
// Exec line.
const QString kKdeFile = QStringLiteral("vantrelext-upload.desktop");
const QString kNemoFile = QStringLiteral("vantrelext-upload.nemo_action");
const QString kNemoLink = QStringLiteral("vantrelext-upload");
const QString kIconFile = QStringLiteral("vantrelext-upload.png");

// Empty parts are skipped, so ":/opt/share:/usr/share" gives "/opt/share"; an unset variable, or
// one of colons only, gives the fallback.
QString firstOf(const char* variable, const QString& fallback) {
    const QStringList dirs = qEnvironmentVariable(variable).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return dirs.isEmpty() ? fallback : dirs.first();
}

// Whether folder exists as a folder we may write in, or could be made: its nearest existing
// ancestor is a writable folder and nothing on the way is a file.
bool canWriteInto(const QString& folder) {
    // Climbs until something exists: for "/data/nemo/actions" where only "/data" is there, it goes
    // up twice and tests "/data". The root is its own parent, which ends the loop.
    QFileInfo info(folder);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
    }
    return info.isDir() && ::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK) == 0;
}

bool canWriteFile(const QString& path) {
    const QFileInfo info(path);
    // A folder standing where the file should go is refused. The parent folder is checked for
    // existing files as well, since replacing a directory entry needs write access there.
    if (info.exists() && (info.isDir() || ::access(QFile::encodeName(path).constData(), W_OK) != 0))
        return false;
    return canWriteInto(info.absolutePath());
}

// The file's own string escaping of a desktop entry value.
QString desktopValue(const QString& value) {
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

QByteArray kdeServiceMenu(const QString& launcher, const QString& icon) {
    // Two layers of escaping, in the reverse of the order in which a reader undoes them: "a$b" is
    // quoted as "a\$b" for the Exec line, and desktopValue then doubles the backslash. The "%F" is
    // appended after the quoting, or its "%" would be doubled and no files would be passed.
    const QString exec = desktopValue(DesktopExecArgument(launcher) + QStringLiteral(" %F"));
    const QString name = CVantrelShlExt::kMenuText;
    const QString help = QString::fromLatin1(CVantrelShlExt::kHelpText);
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + name + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + help + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + desktopValue(icon) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + exec + QLatin1Char('\n');
    text += QStringLiteral("NoDisplay=true\n");
    text += QStringLiteral("X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n");
    // Every file's type derives from this one; folders' does not.
    text += QStringLiteral("MimeType=application/octet-stream;\n");
    text += QStringLiteral("Actions=vantrelUpload;\n");
    text += QStringLiteral("X-KDE-Priority=TopLevel\n\n");
    // The group's name must repeat the identifier listed under Actions above, or the action is not
    // found.
    text += QStringLiteral("[Desktop Action vantrelUpload]\n");
    text += QStringLiteral("Name=") + name + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + desktopValue(icon) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + exec + QLatin1Char('\n');
    return text.toUtf8();
}

// Nemo runs an action's own program from the actions folder when its Exec is written in "<>":
// the link there keeps the program folder's path (blanks, "%") out of Nemo's command line.
QByteArray nemoAction() {
    QString text;
    text += QStringLiteral("[Nemo Action]\n");
    text += QStringLiteral("Name=") + CVantrelShlExt::kMenuText + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + QString::fromLatin1(CVantrelShlExt::kHelpText) + QLatin1Char('\n');
    text += QStringLiteral("Exec=<") + kNemoLink + QStringLiteral(" %F>\n");
    // The icon is given by name and not by path, so kEntryName must stay equal to kIconFile
    // without its ".png".
    text += QStringLiteral("Icon-Name=") + QString::fromLatin1(kEntryName) + QLatin1Char('\n');
    // Together with the next line this offers the action for one or more selected items, none of
    // them a folder.
    text += QStringLiteral("Selection=notnone\n");
    text += QStringLiteral("Extensions=nodirs;\n");
    return text.toUtf8();
}

QString thunarAction(const QString& launcher, const QString& icon) {
    // Thunar reads "%%" as "%"; a lone "%" would start one of its fields.
    QString command = ShellQuote(launcher);
    command.replace(QLatin1Char('%'), QLatin1String("%%"));
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("action"));
    writer.writeTextElement(QStringLiteral("icon"), icon);
    writer.writeTextElement(QStringLiteral("name"), CVantrelShlExt::kMenuText);
    writer.writeTextElement(QStringLiteral("unique-id"), QString::fromLatin1(kEntryName));
    // The field is added after the "%" doubling so that it stays a field. The writer adds the XML
    // escaping on top, so a "&" in the path needs no care here.
    writer.writeTextElement(QStringLiteral("command"), command + QStringLiteral(" %F"));
    writer.writeTextElement(QStringLiteral("description"), QString::fromLatin1(CVantrelShlExt::kHelpText));
    writer.writeTextElement(QStringLiteral("patterns"), QStringLiteral("*"));
    // Every kind of file, no folders.
    for (const char* kind : {"audio-files", "image-files", "other-files", "text-files", "video-files"})
        writer.writeEmptyElement(QString::fromLatin1(kind));
    writer.writeEndElement();
    // Auto-formatting may put line breaks around the element; thunarActions adds the one it wants
    // itself.
    return out.trimmed();
}

// The uca.xml at path with our action cut out and, when action is given, put in at the end;
// the user's own actions stay as they were written. None when the file exists but is not a
// list of Thunar's actions.
std::optional<QByteArray> thunarActions(const QString& path, const QString& action) {
    // This empty list is the starting point when the file is missing or blank, so both cases run
    // through the same parsing as a real list.
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n");
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (!bytes.trimmed().isEmpty())
            text = QString::fromUtf8(bytes);
    }
    // The reader only finds positions; the result is cut from text itself. It must therefore parse
    // this very string, as its character offsets serve as indexes into it.
    QXmlStreamReader reader(text);
    struct Range {
        qint64 from, to;
    };
    std::vector<Range> ours;
    qint64 listEnd = -1;
    qint64 actionStart = 0;
    bool isOurs = false;
    int depth = 0;
    bool sawList = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            if (depth == 1) {
                if (reader.name() != QLatin1String("actions"))
                    return std::nullopt;
                sawList = true;
            } else if (depth == 2 && reader.name() == QLatin1String("action")) {
                // The reader's offsets lie past the tag it has just read.
                actionStart = text.lastIndexOf(QLatin1String("<action"), reader.characterOffset() - 1);
                // Reset for each action, or one without a unique-id would inherit the verdict on
                // the action before it.
                isOurs = false;
            } else if (depth == 3 && reader.name() == QLatin1String("unique-id")) {
                isOurs = reader.readElementText().trimmed() == QLatin1String(kEntryName);
                // readElementText has already consumed the closing tag, so the loop never sees
                // that end element and the depth is lowered here instead.
                --depth;
            }
        } else if (reader.isEndElement()) {
            if (depth == 2 && reader.name() == QLatin1String("action") && isOurs) {
                // The rest of its line goes with it, so adding and removing leaves no blank lines.
                qint64 to = reader.characterOffset();
                while (to < text.size() && (text[to] == QLatin1Char(' ') || text[to] == QLatin1Char('\t')))
                    ++to;
                if (to < text.size() && text[to] == QLatin1Char('\n'))
                    ++to;
                ours.push_back({actionStart, to});
            }
            // The end of the outermost element closes the list. Searching backwards from just past
            // the tag finds where it begins, which is where a new action goes in.
            if (depth == 1)
                listEnd = text.lastIndexOf(QLatin1String("</actions"), reader.characterOffset() - 1);
            --depth;
        }
    }
    // Malformed XML is refused instead of being edited on the strength of a partial parse; no
    // bytes are returned, so there is nothing to write back.
    if (reader.hasError() || !sawList || listEnd < 0)
        return std::nullopt;
    // Copies everything outside our ranges, which were collected in document order. With one range
    // from 60 to 200 and listEnd at 300, out receives 0 to 60, 200 to 300, the new action if there
    // is one, and the text from 300 on. Registering again thus replaces our action and does not
    // add a second.
    QString out;
    qint64 at = 0;
    for (const Range& r : ours) {
        out += text.mid(at, r.from - at);
        at = r.to;
    }
    out += text.mid(at, listEnd - at);
    if (!action.isEmpty())
        out += action + QLatin1Char('\n');
    out += text.mid(listEnd);
    return out.toUtf8();
}

// QFile::link does not replace an existing name, so the old one goes first. The result of remove
// is ignored because there is nothing to remove the first time; if an old entry does stay, the
// link call fails and reports it.
bool placeLink(const QString& link, const QString& target) {
    QFile::remove(link);
    return QDir().mkpath(QFileInfo(link).absolutePath()) && QFile::link(target, link);
}

// Removes path when it is a link (to whatever): ours are the only links of that name.
bool removeLink(const QString& path) {
    // isSymLink also holds for a link whose target is gone, so the link can be removed after the
    // launcher has been deleted. An ordinary file of that name is left alone and counts as a
    // failure; no file at all counts as success.
    const QFileInfo info(path);
    if (!info.isSymLink())
        return !info.exists();
    return QFile::remove(path);
}

// An absent file counts as success, so unregistering can be repeated or follow an incomplete
// registration.
bool removeIfPresent(const QString& path) {
    return !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace

FileManagerPlaces FileManagerPlaces::ForUser() {
    const QString data = platform::xdgDataHome();
    FileManagerPlaces places;
    places.kdeServiceMenus = data + QStringLiteral("/kio/servicemenus");
    places.nemoActions = data + QStringLiteral("/nemo/actions");
    places.nautilusScripts = data + QStringLiteral("/nautilus/scripts");
    places.thunarActions = platform::xdgConfigHome() + QStringLiteral("/Thunar/uca.xml");
    places.iconFolder = data + QStringLiteral("/icons");
    places.executableServiceMenu = true;
    return places;
}

// nautilusScripts stays empty here, which registering and unregistering both take as "no Nautilus
// entry". The service menu is not marked executable either.
FileManagerPlaces FileManagerPlaces::ForSystem() {
    const QString data = firstOf("XDG_DATA_DIRS", QStringLiteral("/usr/share"));
    FileManagerPlaces places;
    places.kdeServiceMenus = data + QStringLiteral("/kio/servicemenus");
    places.nemoActions = data + QStringLiteral("/nemo/actions");
    places.thunarActions = firstOf("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg")) + QStringLiteral("/Thunar/uca.xml");
    places.iconFolder = data + QStringLiteral("/pixmaps");
    return places;
}

// The path /opt/50% a$b becomes "/opt/50%% a\$b", quotes included: the backslash protects
// characters special inside double quotes, and the doubled "%" keeps the reader from seeing a
// field code.
QString DesktopExecArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    out.replace(QLatin1Char('%'), QLatin1String("%%"));
    return out;
}

// Nothing is special inside single quotes but the quote itself, so each one closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString ShellQuote(const QString& argument) {
    QString out = argument;
    out.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

HRESULT RegisterFileManagerEntries(const FileManagerPlaces& places, const QString& programFolder) {
    const QString launcher = programFolder + QLatin1Char('/') + QString::fromLatin1(kLauncherFileName);
    const QString icon = places.iconFolder + QLatin1Char('/') + kIconFile;
    const QString kde = places.kdeServiceMenus + QLatin1Char('/') + kKdeFile;
    const QString nemo = places.nemoActions + QLatin1Char('/') + kNemoFile;
    const QString nemoLink = places.nemoActions + QLatin1Char('/') + kNemoLink;
    const QString nautilus = places.nautilusScripts.isEmpty()
                                 ? QString()
                                 : places.nautilusScripts + QLatin1Char('/') + CVantrelShlExt::kMenuText;
    // Every place is checked before the first write, so a refusal leaves nothing half done.
    QStringList files = {icon, kde, nemo, nemoLink, places.thunarActions};
    if (!nautilus.isEmpty())
        files << nautilus;
    for (const QString& file : files)
        if (!canWriteFile(file))
            return E_ACCESSDENIED;
    // Merged before the first write as well, so a uca.xml that cannot be read or parsed ends the
    // call with E_FAIL while all entries are still as they were.
    const std::optional<QByteArray> uca = thunarActions(places.thunarActions, thunarAction(launcher, icon));
    if (!uca)
        return E_FAIL;

    QImage picture(QStringLiteral(":/shellext/bmp/201.bmp"));
    // From here each step runs only when those before it succeeded. After a failure the entries
    // already written stay in place and E_FAIL is returned; UnregisterFileManagerEntries can clear
    // such a partial set.
    bool ok = QDir().mkpath(places.iconFolder) && picture.save(icon, "PNG");
    ok = ok && QDir().mkpath(places.kdeServiceMenus) &&
         platform::writeFileAtomically(kde, kdeServiceMenu(launcher, icon), places.executableServiceMenu ? 0755 : 0644);
    // writeFileAtomically applies the umask; a user's service menu must stay executable.
    ok = ok && (!places.executableServiceMenu ||
                QFile::setPermissions(kde, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    ok = ok && QDir().mkpath(places.nemoActions) && platform::writeFileAtomically(nemo, nemoAction(), 0644) &&
         placeLink(nemoLink, launcher);
    ok = ok && (nautilus.isEmpty() || placeLink(nautilus, launcher));
    ok = ok && QDir().mkpath(QFileInfo(places.thunarActions).absolutePath()) &&
         platform::writeFileAtomically(places.thunarActions, *uca, 0644);
    return ok ? S_OK : E_FAIL;
}

HRESULT UnregisterFileManagerEntries(const FileManagerPlaces& places) {
    bool ok = removeIfPresent(places.kdeServiceMenus + QLatin1Char('/') + kKdeFile);
    // The call stands before "&& ok" here and below, so that an earlier failure does not
    // short-circuit it and the remaining entries are still removed.
    ok = removeIfPresent(places.nemoActions + QLatin1Char('/') + kNemoFile) && ok;
    ok = removeLink(places.nemoActions + QLatin1Char('/') + kNemoLink) && ok;
    if (!places.nautilusScripts.isEmpty())
        ok = removeLink(places.nautilusScripts + QLatin1Char('/') + CVantrelShlExt::kMenuText) && ok;
    ok = removeIfPresent(places.iconFolder + QLatin1Char('/') + kIconFile) && ok;
    // Without this check, unregistering would create an empty list for a user who has none.
    if (QFileInfo::exists(places.thunarActions)) {
        // An empty action means cut only: our entry is taken out and nothing is put in.
        const std::optional<QByteArray> uca = thunarActions(places.thunarActions, QString());
        ok = uca && platform::writeFileAtomically(places.thunarActions, *uca, 0644) && ok;
    }
    return ok ? S_OK : E_FAIL;
}

} // namespace shellext
