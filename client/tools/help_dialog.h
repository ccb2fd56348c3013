#pragma once

// Dialogs and property pages whose only behaviour of their own is help on F1: the program
// folder's help file, opened at the dialog's help context.

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>

// The context F1 asks for: `lParam` when given, else the help id plus the resource-help base
// 0x20000; 0 when neither is there (the request is not handled).
uint32_t HelpContext(uint32_t lParam, int helpId);

// Opens the help file at a context. By default the desktop's viewer gets the program folder's
// "help.chm" (as the main menu's help does), or the log says it is missing. Tests put a
// recording one in.
std::function<void(uint32_t context)>& HelpFileOpener();

class HelpDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kHelpIdBase = 0x20000;

    // The template id is the dialog's help id.
    HelpDialog(int templateId, QWidget* parent);

    // The command-help request; true when the help file was asked for.
    bool OnCommandHelp(uint32_t lParam);

    // Escape and the close button end the dialog as its Cancel does.
    void reject() override;

    int m_nIDHelp = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The same help on a page of a tabbed dialog; nothing in the client makes one.
class CHelpPage : public QWidget {
    Q_OBJECT
public:
    explicit CHelpPage(QWidget* parent = nullptr);

    bool OnCommandHelp(uint32_t lParam);

    // A page made without a template has no help id.
    int m_nIDHelp = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
