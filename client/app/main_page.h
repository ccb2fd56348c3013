#pragma once

// What the application's office tools reach of the main panel's OA portal page: its `vantrel_js`
// object and the signed-in user's mail right. The portal's browser view is one; the main window
// hands the application the one it shows, tests a recording one.

#include <QStringList>
#include <QVariant>
#include <functional>

class MainPage {
public:
    virtual ~MainPage() = default;

    // Calls "vantrel_js" with the arguments; the answer comes later through done, and may never
    // come.
    virtual void CallVantrelJs(const QStringList& args, std::function<void(int ok, const QVariant& result)> done) = 0;
    // Whether the page said the signed-in user holds the OA privilege 1 (the mail page instead of
    // the mail program).
    virtual bool HasMailPrivilege() const = 0;
};
