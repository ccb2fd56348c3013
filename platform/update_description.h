#pragma once

// What update.ini says, read by one set of rules in the client, which decides whether to end
// itself for an update, and in QnUpdate, which acts on it: an update the updater would refuse
// must not cost the user the running client, and a version the client would not take must not
// be installed by the updater.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace platform::update {

// Beside its fixed command line the client hands QnUpdate, in its environment, the SHA-256 (hex)
// of the update.ini it verified, so that the updater acts on that one and no other, and the
// client's own version number, which the offered one must be above.
inline constexpr char kVerifiedDescriptionVariable[] = "VANTREL_UPDATE_INI_SHA256";
inline constexpr char kInstalledVersionVariable[] = "VANTREL_INSTALLED_VERSION";

// An ini text's lines as the Windows profile functions read a file: UTF-16LE after its byte-order
// mark, else the "ANSI" code page.
QStringList profileLines(const QByteArray& bytes);
// Sections and keys match without regard to case, blanks around names and values are dropped, a
// value in double quotes loses them; at most maxChars characters; def when section or key is
// missing.
QString profileString(const QStringList& lines, const QString& section, const QString& key, const QString& def,
                      int maxChars = 1000);

// The leading decimal number of text, as the C library's atof reads a version; 0 when there is none.
double versionNumber(const QString& text);

// The hex SHA-256 by which the client names the update.ini it verified.
QString descriptionDigest(const QByteArray& body);

struct ListedFile {
    QString path;   // FILE_<n> as written
    QString name;   // its last part, the file in the program folder
    QString digest; // SHA256_<n>, in lower case
};

struct Description {
    enum class Problem {
        None,
        NotNewer, // VERSION is not above the installed version
        BadName,  // a FILE_<n> that is no plain name inside the program folder, or one named twice
        NoDigest, // a FILE_<n> without a SHA256_<n> of 64 hexadecimal digits
    };
    Problem problem = Problem::None;
    // The FILE_<n> value the problem is about.
    QString path;
    QString versionText;
    double version = 0;
    // FILE_0, FILE_1, ... up to the first missing or empty one.
    QList<ListedFile> files;
};

// Reads the section (the program name) of body and judges it against the installed version.
Description readDescription(const QByteArray& body, const QString& section, double installedVersion);

} // namespace platform::update
