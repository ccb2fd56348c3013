// The file managers' entries as each manager reads and runs them: written by the real launcher
// into a home of the test's own, read back by each manager's rules, and run on two files against
// a client that uploads them. The program folder's path has a blank, a "%" and Chinese in it.

#include "shellext/file_manager_entries.h"
#include "shellext/vantrel_ext.h"
#include "shellext_fixture.h"
#include "support/wait.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace platform::com;
using shellexttest::RealClient;

namespace {

// The Nemo and Thunar name and the KDE action's name must equal this text, and Nautilus uses it as
// the file name of its script.
const QString kLabel = QStringLiteral("上传至个人文件柜");
const QString kHelp = QStringLiteral("This is the simple shell extension's help");

using Group = std::map<QString, QString>;
using KeyFile = std::map<QString, Group>;

// A desktop entry or Nemo action file, with the value escapes of the desktop entry format.
KeyFile readKeyFile(const QString& path) {
    // A file that can't be opened gives an empty map. The tests then see it as empty values
    // through operator[], or as an out_of_range exception through at(), which the test framework
    // reports as a failure.
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        // The split is at the first "=", so a later "=" stays in the value. Blanks around it are
        // not trimmed, which makes the key and value exact. Lines with no "=", with nothing before
        // it, or starting with "#" are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || line.startsWith(QLatin1Char('#')))
            continue;
        QString value;
        const QString raw = line.mid(eq + 1);
        // Undoes the file format's own escapes, the outermost of the layers around a command:
        // "a\sb" becomes "a b", and a doubled backslash becomes one for shellSplit to read later.
        // An unknown escape yields the character after the backslash, and a lone backslash at the
        // end is kept.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                const QChar c = raw[++i];
                value += c == QLatin1Char('s')   ? QChar(' ')
                         : c == QLatin1Char('n') ? QChar('\n')
                         : c == QLatin1Char('t') ? QChar('\t')
                                                 : c;
            } else {
                value += raw[i];
            }
        }
        // A key given twice in a group keeps its last value, and keys before the first header land
        // in a group with an empty name.
        groups[group][line.left(eq)] = value;
    }
    return groups;
}

// The command line as GLib's shell parser splits it: blanks apart, '...' literal, "..." with
// backslash escapes of \ " $ `, a backslash elsewhere quoting the next character.
QStringList shellSplit(const QString& line) {
    QStringList args;
    QString current;
    // Tells an argument that is empty so far from no argument at all: '' sets it without adding a
    // character, so an empty argument is still emitted, while a run of several blanks emits
    // nothing.
    bool inArg = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else if (c == QLatin1Char('\'')) {
            inArg = true;
            while (++i < line.size() && line[i] != QLatin1Char('\''))
                current += line[i];
        } else if (c == QLatin1Char('"')) {
            inArg = true;
            // Quotes only switch the reading mode and do not end the argument, so "a b"c gives the
            // single argument a bc. An unclosed quote runs to the end of the line without an
            // error.
            while (++i < line.size() && line[i] != QLatin1Char('"')) {
                // Inside double quotes a backslash is dropped only before one of the four listed
                // characters. Before any other character it is an ordinary character and stays.
                if (line[i] == QLatin1Char('\\') && i + 1 < line.size() &&
                    QStringLiteral("\\\"$`").contains(line[i + 1]))
                    ++i;
                current += line[i];
            }
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            inArg = true;
            current += line[++i];
        } else {
            inArg = true;
            current += c;
        }
    }
    // The last argument has no blank after it to end it, so it is added here.
    if (inArg)
        args << current;
    return args;
}

// A manager's field codes: "%%" is "%", "%F" the files, each quoted for the shell.
QString expandFields(const QString& command, const QStringList& files) {
    // Runs after readKeyFile or the XML reader has undone the file's escapes and before shellSplit
    // undoes the quoting. Any other order would read a "%" or a quote at the wrong layer.
    QString out;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (command[i] == QLatin1Char('%') && i + 1 < command.size()) {
            // The character after "%" is consumed whatever it is, and an unknown code adds
            // nothing. So "50%% off" becomes "50% off", while an unescaped "50% off" would become
            // "50off" and no longer match the program's folder.
            const QChar code = command[++i];
            if (code == QLatin1Char('%')) {
                out += QLatin1Char('%');
            } else if (code == QLatin1Char('F')) {
                QStringList quoted;
                // Each file is taken by value because replace() changes it in place. A quote
                // inside a name closes the quoted part, adds an escaped quote and opens it again:
                // it's becomes 'it'\''s', which shellSplit reads back as it's.
                for (QString f : files)
                    quoted << QLatin1Char('\'') + f.replace(QLatin1Char('\''), QLatin1String("'\\''")) +
                                  QLatin1Char('\'');
                out += quoted.join(QLatin1Char(' '));
            }
            continue;
        }
        out += command[i];
    }
    return out;
}

// One action element. An element whose name ends in "-files", or "directories", counts by its
// presence alone and goes into fileTypes; the others are kept by name with their text.
struct ThunarAction {
    std::map<QString, QString> fields;
    QStringList fileTypes;
};

std::vector<ThunarAction> readThunarActions(const QString& path) {
    std::vector<ThunarAction> actions;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return actions;
    QXmlStreamReader reader(&file);
    // A root element other than "actions" gives an empty list. In each nested loop
    // readNextStartElement() returns false at the parent's end tag, which is what ends that level.
    if (reader.readNextStartElement() && reader.name() == QLatin1String("actions")) {
        while (reader.readNextStartElement()) {
            ThunarAction action;
            while (reader.readNextStartElement()) {
                const QString name = reader.name().toString();
                // The text is read even for the empty file type elements, because this call also
                // moves the reader past the end tag. Without it the next call would look for
                // children of this element instead of its next sibling.
                const QString text = reader.readElementText();
                if (name.endsWith(QLatin1String("-files")) || name == QLatin1String("directories"))
                    action.fileTypes << name;
                else
                    action.fields[name] = text;
            }
            actions.push_back(action);
        }
    }
    // Malformed XML stops the loops above early and would look like a shorter list, so the
    // reader's error is checked separately.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return actions;
}

// Picks the action by its unique-id, since the name and position may belong to the user. It
// returns the last match, or null, and counts the matches through count when asked. The pointer
// leads into the vector passed in, so a caller that reads through it must keep that vector alive.
const ThunarAction* ours(const std::vector<ThunarAction>& actions, int* count = nullptr) {
    const ThunarAction* found = nullptr;
    int n = 0;
    for (const ThunarAction& a : actions) {
        auto it = a.fields.find(QStringLiteral("unique-id"));
        if (it != a.fields.end() && it->second == QLatin1String(shellext::kEntryName)) {
            found = &a;
            ++n;
        }
    }
    if (count)
        *count = n;
    return found;
}

// Each test gets a fresh fixture object and so a fresh temporary folder, which is removed with it.
// The launcher runs as a child process with m_env, so the registration folders it is given are
// inside that folder and not the real user's.
class FileManagers : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // copies and folders being there.
        ASSERT_TRUE(m_dir.isValid());
        m_program = m_dir.path() + QStringLiteral("/程序 50% off");
        ASSERT_TRUE(QDir().mkpath(m_program));
        // The launcher is copied together with the two libraries, so that it runs from the awkward
        // path and that path is the one the entries have to carry through each manager's quoting.
        for (const char* name : {"VantrelExtLauncher", "VantrelExt.so", "libvantrel_platform.so"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(VANTREL_BIN_DIR "/") + QString::fromLatin1(name),
                                    m_program + QLatin1Char('/') + QString::fromLatin1(name)))
                << name;
        // The home, data and config folders are only named here, not created. The system
        // registration test depends on that when it checks that they still don't exist.
        m_home = m_dir.path() + QStringLiteral("/home");
        m_data = m_home + QStringLiteral("/data");
        m_config = m_home + QStringLiteral("/config");
        m_runtime = m_dir.path() + QStringLiteral("/runtime");
        ASSERT_TRUE(QDir().mkpath(m_runtime));
        // The XDG base directory rules require the runtime folder to be open to its owner alone.
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_files = m_dir.path() + QStringLiteral("/选中的 files");
        ASSERT_TRUE(QDir().mkpath(m_files));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), m_home);
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_data);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        // Each search list holds a single folder, so there is no doubt about where a system
        // registration should go. The folders don't exist yet and the launcher must make them.
        m_env.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir.path() + QStringLiteral("/system/data"));
        m_env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_dir.path() + QStringLiteral("/system/config"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    QString launcher() const { return m_program + QStringLiteral("/VantrelExtLauncher"); }

    // Runs a program to its end, the test's event loop (and the client in it) running meanwhile.
    int run(const QString& program, const QStringList& args, const QString& cwd = QString()) {
        QProcess process;
        // The environment is copied into the process at each call, so a test can change m_env
        // between runs.
        process.setProcessEnvironment(m_env);
        process.setWorkingDirectory(cwd.isEmpty() ? m_dir.path() : cwd);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, args);
        EXPECT_TRUE(process.waitForStarted(10000)) << program.toStdString();
        // Polling the state here, in place of a blocking waitForFinished(), lets the client answer
        // a launcher that is still running.
        EXPECT_TRUE(testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60000));
        // A crash gives -1, which matches neither the 0 nor the 1 that the tests expect.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Two files named with a blank, Chinese and "_", with contents of their own.
    QStringList makeFiles(const QString& tag) {
        QStringList paths;
        for (const QString& name : {tag + QStringLiteral(" 报告_1.txt"), tag + QStringLiteral("_数据 2.doc")}) {
            const QString path = m_files + QLatin1Char('/') + name;
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            // The content is built from the name, and the name from the tag, so each upload can be
            // traced to one file. The QFile closes at the end of each pass, which puts the bytes
            // on disk before a launcher is started on the path.
            f.write(("contents of " + name).toUtf8());
            paths << path;
        }
        return paths;
    }
    void expectUploadedOnce(const RealClient& client, const QStringList& paths) {
        // Waits until each file has arrived at least once, as the uploads may still be going on
        // after the launcher has ended. The exact count comes afterwards, because waiting for
        // exactly one would report a double upload as a timeout.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                for (const QString& p : paths)
                    if (client.UploadsOf(("contents of " + QFileInfo(p).fileName()).toUtf8()) == 0)
                        return false;
                return true;
            },
            20000));
        for (const QString& p : paths)
            EXPECT_EQ(client.UploadsOf(("contents of " + QFileInfo(p).fileName()).toUtf8()), 1) << p.toStdString();
    }
    QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_program, m_home, m_data, m_config, m_runtime, m_files;
    QProcessEnvironment m_env;
};

} // namespace

TEST_F(FileManagers, EachManagersEntryRunsTheLauncherOnTwoFilesAndBothAreUploadedOnce) {
    // The user's own Thunar action is there before ours.
    const QString uca = m_config + QStringLiteral("/Thunar/uca.xml");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(uca).absolutePath()));
    {
        QFile f(uca);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
                "\t<name>Open Terminal Here</name>\n\t<unique-id>1111-1</unique-id>\n"
                "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
                "\t<description>Mine</description>\n\t<patterns>*</patterns>\n\t<directories/>\n</action>\n"
                "</actions>\n");
    }
    // The registration runs before the client is started, so it has to succeed without one.
    ASSERT_EQ(run(launcher(), {QStringLiteral("--register"), QStringLiteral("user")}), 0);

    // The client's folder is inside the one the child processes get as XDG_RUNTIME_DIR. The same
    // client serves all four managers below, which is why the total at the end covers them
    // together.
    RealClient client(m_runtime + QStringLiteral("/vantrelPro"), m_dir.path() + QStringLiteral("/clientdata/"));
    ASSERT_TRUE(client.Start());

    // KDE: a valid desktop entry, executable as KDE wants a user's service menu to be.
    {
        SCOPED_TRACE("KDE");
        const QString path = m_data + QStringLiteral("/kio/servicemenus/vantrelext-upload.desktop");
        ASSERT_TRUE(QFileInfo(path).isExecutable());
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {path});
        ASSERT_TRUE(validate.waitForFinished(20000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
        // The exit code alone is not enough: the validator can print a warning or hint and still
        // return 0, so its output must be empty too.
        EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty());
        KeyFile entry = readKeyFile(path);
        EXPECT_EQ(entry["Desktop Entry"]["MimeType"], QStringLiteral("application/octet-stream;"));
        EXPECT_EQ(entry["Desktop Entry"]["Actions"], QStringLiteral("vantrelUpload;"));
        EXPECT_EQ(entry["Desktop Entry"]["X-KDE-ServiceTypes"], QStringLiteral("KonqPopupMenu/Plugin"));
        const Group& action = entry["Desktop Action vantrelUpload"];
        EXPECT_EQ(action.at(QStringLiteral("Name")), kLabel);
        // The icon is loaded from the path in the entry. A missing or unreadable image has size
        // 0x0, so this checks the path as well as the size.
        EXPECT_TRUE(QImage(action.at(QStringLiteral("Icon"))).size() == QSize(16, 16));
        const QStringList files = makeFiles(QStringLiteral("kde"));
        const QStringList argv = shellSplit(expandFields(action.at(QStringLiteral("Exec")), files));
        // Compares whole arguments after all layers are undone: file escapes, field codes, then
        // shell quoting. A mistake in any of them would split the program's path at its blank,
        // lose its "%" or alter a file name.
        ASSERT_EQ(argv, QStringList{launcher()} + files);
        EXPECT_EQ(run(argv.first(), argv.mid(1)), 0);
        expectUploadedOnce(client, files);
    }
    // Nemo: its keys, files only, the program run from the action folder's link.
    {
        SCOPED_TRACE("Nemo");
        const QString folder = m_data + QStringLiteral("/nemo/actions");
        KeyFile action = readKeyFile(folder + QStringLiteral("/vantrelext-upload.nemo_action"));
        Group& keys = action["Nemo Action"];
        EXPECT_EQ(keys["Name"], kLabel);
        EXPECT_EQ(keys["Comment"], kHelp);
        EXPECT_EQ(keys["Selection"], QStringLiteral("notnone"));
        EXPECT_EQ(keys["Extensions"], QStringLiteral("nodirs;"));
        QString exec = keys["Exec"];
        // In Nemo's format, angle brackets mark a program given relative to the action's folder.
        // They are stripped here and the folder is put in front of the first argument below, as
        // Nemo would do.
        ASSERT_TRUE(exec.startsWith(QLatin1Char('<')) && exec.endsWith(QLatin1Char('>')));
        exec = exec.mid(1, exec.size() - 2);
        const QStringList files = makeFiles(QStringLiteral("nemo"));
        QStringList argv = shellSplit(expandFields(exec, files));
        ASSERT_EQ(argv.size(), 3);
        argv[0] = folder + QLatin1Char('/') + argv[0];
        // Both sides are resolved to their real paths, since the action names a link and the
        // temporary folder may itself be reached through one.
        EXPECT_EQ(QFileInfo(argv[0]).canonicalFilePath(), QFileInfo(launcher()).canonicalFilePath());
        EXPECT_EQ(argv.mid(1), files);
        EXPECT_EQ(run(argv.first(), argv.mid(1)), 0);
        expectUploadedOnce(client, files);
    }
    // Nautilus: the script is the launcher, given names relative to the folder it runs in.
    {
        SCOPED_TRACE("Nautilus");
        const QString script = m_data + QStringLiteral("/nautilus/scripts/") + kLabel;
        ASSERT_TRUE(QFileInfo(script).isSymLink());
        const QStringList files = makeFiles(QStringLiteral("nautilus"));
        // The names are bare, so they can only be found through the working directory, which is
        // m_files here and not the default of run().
        EXPECT_EQ(run(script, {QFileInfo(files[0]).fileName(), QFileInfo(files[1]).fileName()}, m_files), 0);
        expectUploadedOnce(client, files);
    }
    // Thunar: our action beside the user's own, for files of every kind but folders.
    {
        SCOPED_TRACE("Thunar");
        const std::vector<ThunarAction> actions = readThunarActions(uca);
        // Two actions, with the user's own still first: the registration must add to an existing
        // uca.xml and not replace it.
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(actions[0].fields.at(QStringLiteral("name")), QStringLiteral("Open Terminal Here"));
        const ThunarAction* action = ours(actions);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->fields.at(QStringLiteral("name")), kLabel);
        EXPECT_EQ(action->fields.at(QStringLiteral("description")), kHelp);
        EXPECT_EQ(action->fields.at(QStringLiteral("patterns")), QStringLiteral("*"));
        // Thunar offers an action for the kinds of item listed in it, so leaving out "directories"
        // is what keeps it off folders. "other-files" stands for files with no more special kind.
        EXPECT_FALSE(action->fileTypes.contains(QStringLiteral("directories")));
        EXPECT_TRUE(action->fileTypes.contains(QStringLiteral("other-files")));
        const QStringList files = makeFiles(QStringLiteral("thunar"));
        const QStringList argv = shellSplit(expandFields(action->fields.at(QStringLiteral("command")), files));
        ASSERT_EQ(argv, QStringList{launcher()} + files);
        EXPECT_EQ(run(argv.first(), argv.mid(1)), 0);
        expectUploadedOnce(client, files);
    }
    // Four managers with two files each make 8. This also catches an extra upload that came in
    // after its own section had been checked.
    EXPECT_EQ(client.Uploads(), 8);
}

TEST_F(FileManagers, RegisteringTwiceDoublesNothingAndUnregisteringLeavesTheRest) {
    const QString uca = m_config + QStringLiteral("/Thunar/uca.xml");
    const QString kde = m_data + QStringLiteral("/kio/servicemenus/vantrelext-upload.desktop");
    // Another program's menu in the same folder, to show that unregistering removes single files
    // and not the folder.
    const QString otherMenu = m_data + QStringLiteral("/kio/servicemenus/other.desktop");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(otherMenu).absolutePath()));
    {
        QFile f(otherMenu);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Service\n");
    }
    ASSERT_EQ(run(launcher(), {QStringLiteral("--register"), QStringLiteral("user")}), 0);
    const QByteArray firstUca = read(uca);
    const QByteArray firstKde = read(kde);
    ASSERT_EQ(run(launcher(), {QStringLiteral("--register"), QStringLiteral("user")}), 0);
    // The files are compared byte for byte, so a second run may not even reorder or reformat what
    // the first one wrote.
    EXPECT_EQ(read(uca), firstUca);
    EXPECT_EQ(read(kde), firstKde);
    int count = 0;
    ours(readThunarActions(uca), &count);
    EXPECT_EQ(count, 1);
    // The two are the action file and the link to the launcher. QDir::System also lists links
    // whose target is gone, so a stray one would be counted.
    EXPECT_EQ(QDir(m_data + QStringLiteral("/nemo/actions")).entryList(QDir::Files | QDir::System).size(), 2);

    // The user adds an action of their own after ours.
    QByteArray withMine = read(uca);
    // The new action goes in just before the closing tag, so it follows ours. Unregistering must
    // then cut an action out of the middle of the file, not just shorten its end.
    withMine.replace("</actions>", "<action><name>Mine</name><unique-id>2222-2</unique-id><command>true</command>"
                                   "</action>\n</actions>");
    {
        QFile f(uca);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(withMine);
    }
    ASSERT_EQ(run(launcher(), {QStringLiteral("--unregister"), QStringLiteral("user")}), 0);
    EXPECT_FALSE(QFileInfo::exists(kde));
    EXPECT_TRUE(QFileInfo::exists(otherMenu));
    EXPECT_FALSE(QFileInfo::exists(m_data + QStringLiteral("/nemo/actions/vantrelext-upload.nemo_action")));
    // isSymLink() is asked because exists() follows the link: a link left behind with its target
    // gone would count as absent.
    EXPECT_FALSE(QFileInfo(m_data + QStringLiteral("/nemo/actions/vantrelext-upload")).isSymLink());
    EXPECT_FALSE(QFileInfo(m_data + QStringLiteral("/nautilus/scripts/") + kLabel).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(m_data + QStringLiteral("/icons/vantrelext-upload.png")));
    const std::vector<ThunarAction> left = readThunarActions(uca);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].fields.at(QStringLiteral("name")), QStringLiteral("Mine"));
    // Nothing of ours left, nothing to remove again.
    EXPECT_EQ(run(launcher(), {QStringLiteral("--unregister"), QStringLiteral("user")}), 0);
    EXPECT_EQ(readThunarActions(uca).size(), 1u);
}

TEST_F(FileManagers, SystemRegistrationGoesToTheSystemFoldersOrIsRefusedBeforeAnyWrite) {
    // With no "user" argument the launcher takes the folders from XDG_DATA_DIRS and
    // XDG_CONFIG_DIRS, which SetUp points into "/system".
    ASSERT_EQ(run(launcher(), {QStringLiteral("--register")}), 0);
    const QString system = m_dir.path() + QStringLiteral("/system");
    const QString kde = system + QStringLiteral("/data/kio/servicemenus/vantrelext-upload.desktop");
    EXPECT_TRUE(QFileInfo::exists(kde));
    // Unlike the user's service menu, the system one is not to be executable.
    EXPECT_FALSE(QFileInfo(kde).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(system + QStringLiteral("/data/nemo/actions/vantrelext-upload.nemo_action")));
    // The icon goes to "pixmaps" here, whereas a user registration keeps it in "icons".
    EXPECT_TRUE(QFileInfo::exists(system + QStringLiteral("/data/pixmaps/vantrelext-upload.png")));
    EXPECT_TRUE(ours(readThunarActions(system + QStringLiteral("/config/Thunar/uca.xml"))));
    // No Nautilus script and nothing in the user's folders.
    EXPECT_FALSE(QFileInfo::exists(m_data));
    EXPECT_FALSE(QFileInfo::exists(m_config));
    ASSERT_EQ(run(launcher(), {QStringLiteral("--unregister")}), 0);
    EXPECT_FALSE(QFileInfo::exists(kde));

    // A system data folder that cannot be made (a file stands in its way): refused, nothing
    // written anywhere, and the earlier registration's files are not touched either.
    QFile blocker(m_dir.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder can't be made beneath a regular file even by root, so this fails whoever runs the
    // test, which taking away write permission would not ensure.
    m_env.insert(QStringLiteral("XDG_DATA_DIRS"), blocker.fileName() + QStringLiteral("/share"));
    // This config folder could be created without trouble. If uca.xml is missing afterwards, the
    // launcher refused before writing, and did not stop halfway.
    m_env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_dir.path() + QStringLiteral("/fresh-config"));
    EXPECT_EQ(run(launcher(), {QStringLiteral("--register")}), 1);
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + QStringLiteral("/fresh-config/Thunar/uca.xml")));
}

// Calls DllInstall inside the test process, so the variables and theModule are changed for real
// and must be put back. The only fatal check comes before the first change, so a failed
// expectation can't skip the restoring at the end.
TEST(ExtensionInstall, OnlyUserInAnyCaseSelectsTheUsersFolders) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The process's own values come back afterwards.
    const char* const variables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};
    std::map<const char*, std::optional<QByteArray>> saved;
    // The optional keeps an unset variable apart from one set to an empty value, as qgetenv()
    // returns an empty array for both.
    for (const char* v : variables)
        saved[v] = qEnvironmentVariableIsSet(v) ? std::optional<QByteArray>(qgetenv(v)) : std::nullopt;
    const QByteArray blocker = QFile::encodeName(dir.path() + "/blocker");
    // The temporary QFile leaves an empty regular file behind, which blocks any folder beneath it.
    QFile(QString::fromLocal8Bit(blocker)).open(QIODevice::WriteOnly);
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    // The system's folders cannot be written: a machine-wide registration is refused.
    qputenv("XDG_DATA_DIRS", blocker + "/share");
    qputenv("XDG_CONFIG_DIRS", blocker + "/etc");
    theModule.m_dialogOptions.programFolder = dir.path();
    // The whole argument has to match, apart from case: "users" is no prefix match and " user" is
    // not trimmed. Those, like an empty or null command line, mean a machine-wide registration,
    // which the blocked folders turn into E_ACCESSDENIED.
    const struct {
        const char16_t* commandLine;
        HRESULT hr;
    } cases[] = {
        {u"user", S_OK},
        {u"USER", S_OK},
        {u"User", S_OK},
        {u"users", E_ACCESSDENIED},
        {u" user", E_ACCESSDENIED},
        {u"", E_ACCESSDENIED},
        {nullptr, E_ACCESSDENIED},
    };
    const QString menu = dir.path() + QStringLiteral("/data/kio/servicemenus/vantrelext-upload.desktop");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine ? QString::fromUtf16(c.commandLine).toStdString() : "null");
        // Reset before each call, so that the outcome depends on this command line and not on what
        // an earlier call left in the module.
        theModule.m_perUser = false;
        EXPECT_EQ(DllInstall(true, c.commandLine), c.hr);
        // The user's menu file must exist exactly when the call succeeded, so a refused call may
        // not leave it behind.
        EXPECT_EQ(QFileInfo::exists(menu), c.hr == S_OK);
        theModule.m_perUser = false;
        // Unregistering returns S_OK for each case, including those where the registration was
        // refused and there is nothing to remove. It also clears the menu file, so the next case
        // starts without one.
        EXPECT_EQ(DllInstall(false, c.commandLine), S_OK);
        EXPECT_FALSE(QFileInfo::exists(menu));
    }
    // The module outlives this test, so its fields go back to their defaults for tests that run
    // later in the same process.
    theModule.m_perUser = false;
    theModule.m_dialogOptions = DlgVantrelOptions();
    for (const auto& [v, value] : saved) {
        if (value)
            qputenv(v, *value);
        else
            qunsetenv(v);
    }
}
