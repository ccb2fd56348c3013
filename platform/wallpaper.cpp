/*
 * Reads and sets the desktop picture by running the gsettings tool and translating between file
 * paths and the quoted file URLs it stores. Each public method goes through probe() first, which
 * asks once which picture keys the schema has. Commands go through the ProgramRunner given at
 * construction, with runProgram as the default, so the settings logic does not depend on a real
 * process.
 */
#include "platform/wallpaper.h"

#include <QProcess>
#include <QUrl>

namespace platform {

namespace {

const QString kTool = QStringLiteral("gsettings");
const QString kSchema = QStringLiteral("org.gnome.desktop.background");
const QString kPictureKey = QStringLiteral("picture-uri");
const QString kDarkPictureKey = QStringLiteral("picture-uri-dark");
// A settings call answers at once; this only stops a hung tool from holding the caller.
constexpr int kRunTimeoutMs = 5000;

class GSettingsWallpaper final : public Wallpaper {
public:
    explicit GSettingsWallpaper(ProgramRunner runner) : m_run(std::move(runner)) {}

    bool Available() override {
        probe();
        return m_hasPicture;
    }

    QString CurrentPicture() override {
        if (!Available())
            return {};
        const ProgramResult result = m_run(kTool, {QStringLiteral("get"), kSchema, kPictureKey});
        if (result.exitCode != 0)
            return {};
        // An unset key prints as '' and unquotes to an empty text, which is no local file URL, so
        // the result is empty.
        const QUrl url(gvariantUnquote(result.output));
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }

    bool SetPicture(const QString& path) override {
        if (!Available() || path.isEmpty())
            return false;
        const QString value = gvariantQuote(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        bool ok = m_run(kTool, {QStringLiteral("set"), kSchema, kPictureKey, value}).exitCode == 0;
        // Desktops with a dark style show this key's picture while it is on.
        if (ok && m_hasDarkPicture)
            ok = m_run(kTool, {QStringLiteral("set"), kSchema, kDarkPictureKey, value}).exitCode == 0;
        return ok;
    }

private:
    void probe() {
        if (m_probed)
            return;
        // Set before the tool runs, so a failed listing is remembered too and the wallpaper stays
        // unavailable for this object's lifetime.
        m_probed = true;
        const ProgramResult result = m_run(kTool, {QStringLiteral("list-keys"), kSchema});
        if (result.exitCode != 0)
            return;
        const QList<QByteArray> keys = result.output.split('\n');
        for (const QByteArray& key : keys) {
            const QByteArray name = key.trimmed();
            if (name == kPictureKey.toLatin1())
                m_hasPicture = true;
            else if (name == kDarkPictureKey.toLatin1())
                m_hasDarkPicture = true;
        }
    }

    ProgramRunner m_run;
    bool m_probed = false;
    bool m_hasPicture = false;
    bool m_hasDarkPicture = false;
};

} // namespace

ProgramResult runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Keeps the tool's warnings on standard error out of output, which the callers parse.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    ProgramResult result;
    if (!process.waitForStarted(kRunTimeoutMs))
        return result;
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        // Collects the killed process before the QProcess goes out of scope. The result keeps its
        // exit code of -1, so callers see a failure.
        process.waitForFinished(kRunTimeoutMs);
        return result;
    }
    result.output = process.readAllStandardOutput();
    // After a crash exitCode() means nothing, so -1 stands in for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

std::unique_ptr<Wallpaper> createGSettingsWallpaper(ProgramRunner runner) {
    return std::make_unique<GSettingsWallpaper>(runner ? std::move(runner) : ProgramRunner(runProgram));
}

std::unique_ptr<Wallpaper> createWallpaper() {
    return createGSettingsWallpaper();
}

// Puts a backslash before each quote or backslash: it's becomes 'it\'s'.
QString gvariantQuote(const QString& text) {
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString gvariantUnquote(const QByteArray& printed) {
    const QString text = QString::fromUtf8(printed).trimmed();
    if (text.size() < 2)
        return {};
    const QChar quote = text.front();
    if ((quote != QLatin1Char('\'') && quote != QLatin1Char('"')) || text.back() != quote)
        return {};
    QString out;
    // Runs over the characters between the quotes. A backslash is dropped and the character after
    // it taken as it is; a backslash right before the closing quote is kept, so that quote never
    // gets into the result.
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 2 < text.size())
            c = text.at(++i);
        out += c;
    }
    return out;
}

} // namespace platform
