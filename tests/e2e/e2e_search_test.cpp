// The real program's search box under a real X server: signed in to the demo servers, the user
// clicks into the search strip and types a user's initials; the result popup opens over the
// directory area, Esc closes it (and the popup lets go of its page), and in the next search a
// click on its first line opens the chat with a user of those initials while the popup goes
// away. By then the three windows have drawn their Chinese texts, in named faces and in the
// default font, all from one face of the CJK font file.

#include "e2e_program.h"

#include "core/pinyin.h"
#include "directory/element.h"
#include "directory/org_xml_data.h"

#include <QRect>
#include <QSet>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using e2e::readAll;
using e2e::xdotool;
using testsupport::waitUntil;

namespace {

struct Window {
    QString id;
    QString name;
    QRect geometry;
};

// The client's windows that are shown, with their titles and places on the screen.
QList<Window> shownWindows(qint64 pid) {
    QList<Window> out;
    const QByteArray ids = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)});
    for (const QByteArray& id : ids.split('\n')) {
        if (id.isEmpty())
            continue;
        Window w{QString::fromLatin1(id), QString::fromUtf8(xdotool({"getwindowname", QString::fromLatin1(id)})), {}};
        const QString shell = QString::fromLatin1(xdotool({"getwindowgeometry", "--shell", w.id}));
        const QRegularExpression field(QStringLiteral("(X|Y|WIDTH|HEIGHT)=(-?\\d+)"));
        int values[4] = {0, 0, 0, 0};
        for (auto it = field.globalMatch(shell); it.hasNext();) {
            const auto m = it.next();
            values[QStringList{"X", "Y", "WIDTH", "HEIGHT"}.indexOf(m.captured(1))] = m.captured(2).toInt();
        }
        w.geometry = QRect(values[0], values[1], values[2], values[3]);
        out << w;
    }
    return out;
}

// The names of the users in the organisation file the client took from the server, other than
// the signed-in one, whose pinyin initials hold `initials`.
QSet<QString> usersWithInitials(const QString& orgXml, int self, const QString& initials) {
    COrgXmlData org;
    org.m_reportLoadError = [](const QString&) {};
    QSet<QString> names;
    if (org.Load(orgXml) != 1)
        return names;
    org.BuildTree(nullptr);
    std::function<void(const CElement&)> walk = [&](const CElement& e) {
        for (const CElement* child : e.GetChildren()) {
            if (child->GetKind() == CElement::KindUser) {
                const auto* user = static_cast<const CElementUser*>(child);
                if (user->GetId() != self && GetPinyinInitials(user->GetName()).contains(initials))
                    names.insert(user->GetName());
            }
            walk(*child);
        }
    };
    walk(org.GetUnit());
    return names;
}

class E2eSearch : public e2e::DemoTest {};

TEST_F(E2eSearch, TypedInitialsFindAUserWhoseLineOpensTheChat) {
    const QString w = demo.StartClient();
    ASSERT_FALSE(w.isEmpty()) << demo.ClientLog().toStdString();
    e2e::DemoProgram::SignIn(w, QStringLiteral("demo"), QStringLiteral("demo123"));
    // The page's report loaded the organisation before the messaging login, which chats need.
    ASSERT_TRUE(demo.LogShows(QStringLiteral("udp type 16 "))) << readAll(demo.Log()).toStdString();
    const QSet<QString> expected = usersWithInitials(demo.Prog() + QStringLiteral("org.xml"), 1000, "ZS");
    ASSERT_FALSE(expected.isEmpty()) << "the demo organisation has a user with the initials ZS";

    const qint64 pid = demo.Client().processId();
    const auto mainWindow = [&] {
        for (const Window& win : shownWindows(pid))
            if (win.id == w)
                return win;
        return Window{};
    };
    // The popup: the client's shown window that is neither the main window nor a chat.
    const auto popup = [&] {
        for (const Window& win : shownWindows(pid))
            if (win.id != w &&
                std::none_of(expected.begin(), expected.end(), [&](const QString& n) { return win.name.contains(n); }))
                return win;
        return Window{};
    };
    const auto typeInSearchBox = [&](const QString& text) {
        xdotool({"windowfocus", "--sync", w});
        xdotool({"mousemove", "--window", w, "60", "130", "click", "1"});
        xdotool({"type", "--delay", "60", text});
    };

    // Esc closes the popup and leaves the main window.
    typeInSearchBox(QStringLiteral("zs"));
    ASSERT_TRUE(waitUntil([&] { return !popup().id.isEmpty(); }, 20000));
    const QRect main = mainWindow().geometry;
    EXPECT_EQ(popup().geometry, main.adjusted(3, 146, -3, -45)) << "over the directory area";
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return popup().id.isEmpty(); }, 20000));
    EXPECT_FALSE(mainWindow().id.isEmpty());

    // The first line of the list names a user with those initials: its click opens the chat
    // with that user, and the popup goes. The popup's page was made anew for this search: the
    // click waits until the line is drawn, as the engine drops input its page has not shown yet.
    typeInSearchBox(QStringLiteral("zs"));
    ASSERT_TRUE(waitUntil([&] { return !popup().id.isEmpty(); }, 20000));
    EXPECT_EQ(popup().geometry, main.adjusted(3, 146, -3, -45)) << "made again where it was";
    // Below the list's header (22 px) and the popup's frame (11 px), in the first 30 px line.
    const auto lineDrawn = [&] {
        const QImage line = e2e::grabScreen(QRect(popup().geometry.topLeft() + QPoint(15, 38), QSize(150, 20)));
        QSet<QRgb> colours;
        for (int y = 0; y < line.height(); ++y)
            for (int x = 0; x < line.width(); ++x)
                colours.insert(line.pixel(x, y));
        // Text: its colour, the background's and the shades of their edges.
        return colours.size() >= 3;
    };
    ASSERT_TRUE(waitUntil(lineDrawn, 20000)) << "the first line of the new page never showed";
    xdotool({"mousemove", "--window", popup().id, "60", "48", "click", "1"});
    QString chat;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const Window& win : shownWindows(pid))
                for (const QString& name : expected)
                    if (win.id != w && win.name.contains(name))
                        chat = win.name;
            return !chat.isEmpty();
        },
        30000))
        << "no chat window with one of " << QStringList(expected.begin(), expected.end()).join(',').toStdString();
    EXPECT_TRUE(waitUntil([&] { return popup().id.isEmpty(); }, 20000)) << chat.toStdString();

    // The default font falls back for Chinese to the face the named fonts use, not to another face
    // of the same file (outside a Chinese locale, the one with the Japanese forms).
    EXPECT_EQ(readAll(QStringLiteral("/proc/%1/maps").arg(pid)).count(QStringLiteral("NotoSansCJK-Regular.ttc")), 1);
}

} // namespace
