/*
 * Turns a supporter's mouse and keyboard actions, given as virtual-key codes and screen positions,
 * into input on this desktop. InputInjector's public methods check each action, remember which
 * buttons and keys are down and then call the raw methods; the X11 class carries those out through
 * the XTest extension, the unavailable one ignores them. A fixed key table ties virtual-key codes
 * to X keysyms and Qt keys and serves both directions of lookup. What was pressed here must be let
 * go through the same object, by single releases or by ReleaseAll().
 */
#include "platform/input_inject.h"

#include "platform/screen_grab.h"
#include "platform/x11_connection.h"

#include <QtDebug>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Virtual-key codes of the keys we name below.
constexpr int VK_BACK = 0x08, VK_RETURN = 0x0D, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_F1 = 0x70, VK_F12 = 0x7B,
              VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5;

// Each row holds the virtual-key code, the keysym, the shifted keysym (0 if none) and the Qt key
// (0 if the row is not to be found by one). The left and right modifier rows carry no Qt key, so
// Qt::Key_Shift leads to the general code 0x10.
std::vector<VirtualKey> buildTable() {
    std::vector<VirtualKey> t = {
        {0x08, 0xFF08, 0, Qt::Key_Backspace},
        {0x09, 0xFF09, 0, Qt::Key_Tab},
        {0x0D, 0xFF0D, 0, Qt::Key_Return},
        {0x10, 0xFFE1, 0, Qt::Key_Shift},
        {0x11, 0xFFE3, 0, Qt::Key_Control},
        {0x12, 0xFFE9, 0, Qt::Key_Alt},
        {0x13, 0xFF13, 0, Qt::Key_Pause},
        {0x14, 0xFFE5, 0, Qt::Key_CapsLock},
        {0x1B, 0xFF1B, 0, Qt::Key_Escape},
        {0x20, 0x0020, 0, Qt::Key_Space},
        {0x21, 0xFF55, 0, Qt::Key_PageUp},
        {0x22, 0xFF56, 0, Qt::Key_PageDown},
        {0x23, 0xFF57, 0, Qt::Key_End},
        {0x24, 0xFF50, 0, Qt::Key_Home},
        {0x25, 0xFF51, 0, Qt::Key_Left},
        {0x26, 0xFF52, 0, Qt::Key_Up},
        {0x27, 0xFF53, 0, Qt::Key_Right},
        {0x28, 0xFF54, 0, Qt::Key_Down},
        {0x2C, 0xFF61, 0, Qt::Key_Print},
        {0x2D, 0xFF63, 0, Qt::Key_Insert},
        {0x2E, 0xFFFF, 0, Qt::Key_Delete},
        {0x5B, 0xFFEB, 0, Qt::Key_Super_L},
        {0x5C, 0xFFEC, 0, Qt::Key_Super_R},
        {0x5D, 0xFF67, 0, Qt::Key_Menu},
        {0x6A, 0xFFAA, 0, Qt::Key_Asterisk},
        {0x6B, 0xFFAB, 0, Qt::Key_Plus},
        {0x6D, 0xFFAD, 0, Qt::Key_Minus},
        {0x6E, 0xFFAE, 0, Qt::Key_Period},
        {0x6F, 0xFFAF, 0, Qt::Key_Slash},
        {0x90, 0xFF7F, 0, Qt::Key_NumLock},
        {0x91, 0xFF14, 0, Qt::Key_ScrollLock},
        {0xA0, 0xFFE1, 0, 0},
        {0xA1, 0xFFE2, 0, 0},
        {0xA2, 0xFFE3, 0, 0},
        {0xA3, 0xFFE4, 0, 0},
        {0xA4, 0xFFE9, 0, 0},
        {0xA5, 0xFFEA, 0, 0},
        // The punctuation keys of a US keyboard, as the peers' layout names them.
        {0xBA, ';', ':', Qt::Key_Semicolon},
        {0xBB, '=', '+', Qt::Key_Equal},
        {0xBC, ',', '<', Qt::Key_Comma},
        {0xBD, '-', '_', Qt::Key_Minus},
        {0xBE, '.', '>', Qt::Key_Period},
        {0xBF, '/', '?', Qt::Key_Slash},
        {0xC0, '`', '~', Qt::Key_QuoteLeft},
        {0xDB, '[', '{', Qt::Key_BracketLeft},
        {0xDC, '\\', '|', Qt::Key_Backslash},
        {0xDD, ']', '}', Qt::Key_BracketRight},
        {0xDE, '\'', '"', Qt::Key_Apostrophe},
    };
    // Position i holds the symbol that Shift gives on digit i of a US keyboard: index 8 is '*', so
    // code 0x38 carries '8' and '*'.
    const char shiftedDigits[] = ")!@#$%^&*(";
    for (int i = 0; i < 10; ++i) {
        t.push_back({uint8_t(0x30 + i), uint32_t('0' + i), uint32_t(uint8_t(shiftedDigits[i])), Qt::Key_0 + i});
        t.push_back({uint8_t(0x60 + i), uint32_t(0xFFB0 + i), 0, 0}); // keypad digits
    }
    for (int i = 0; i < 26; ++i)
        t.push_back({uint8_t(0x41 + i), uint32_t('a' + i), uint32_t('A' + i), Qt::Key_A + i});
    for (int i = 0; i < 12; ++i)
        t.push_back({uint8_t(VK_F1 + i), uint32_t(0xFFBE + i), 0, Qt::Key_F1 + i});
    return t;
}

// Built at first use and never changed, so the row pointers FindVirtualKey() returns stay valid.
const std::vector<VirtualKey>& table() {
    static const std::vector<VirtualKey> t = buildTable();
    return t;
}

} // namespace

const VirtualKey* FindVirtualKey(int vk) {
    for (const VirtualKey& k : table())
        if (k.vk == vk)
            return &k;
    return nullptr;
}

// Returns 0 when no row fits. The keypad flag tells apart keys that share a Qt key: '*' gives 0x6A
// from the keypad and 0x38, the 8 key, from the main keyboard.
int VirtualKeyFromQtKey(int qtKey, bool keypad) {
    if (keypad) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return 0x60 + (qtKey - Qt::Key_0);
        // The lookup result is used without a null test because all five codes are rows of the
        // fixed table; removing one of them would break this.
        for (int vk : {0x6A, 0x6B, 0x6D, 0x6E, 0x6F})
            if (FindVirtualKey(vk)->qtKey == qtKey)
                return vk;
    }
    if (qtKey == Qt::Key_Enter)
        return VK_RETURN;
    if (qtKey == Qt::Key_Meta) // X's Super key arrives so on some layouts
        return 0x5B;
    // Qt names a printable key by its symbol (upper case for letters): match it as a keysym,
    // shifted or not, so that the code is the unshifted key's. Keypad rows come last and are
    // skipped: their Qt keys are the main keyboard's.
    for (const VirtualKey& k : table()) {
        // Without this skip a main-keyboard '+' would match the keypad row 0x6B by its Qt key
        // before reaching 0xBB, where it is the shifted symbol.
        if (k.vk >= 0x60 && k.vk <= 0x6F)
            continue;
        if (k.qtKey == qtKey)
            return k.vk;
        if (qtKey >= 0x20 && qtKey < 0x7F && k.shiftedKeysym == uint32_t(qtKey) && k.shiftedKeysym >= 0x20 &&
            !(qtKey >= 'A' && qtKey <= 'Z'))
            return k.vk;
    }
    return 0;
}

// Positions are relative to the top left corner of m_screen, whose offset is added after clamping,
// so the pointer cannot leave that screen.
void InputInjector::MoveTo(double x, double y) {
    // Keeps a coordinate within 0 to extent - 1. For an extent of 1920, -3 and NaN give 0, while
    // 2500 and infinity give 1919. Non-finite values are handled first because converting them to
    // int is undefined.
    auto clamp = [](double v, int extent) {
        if (!std::isfinite(v) || v < 0)
            return std::isnan(v) || v < 0 ? 0 : extent - 1;
        return v >= extent - 1 ? extent - 1 : int(v);
    };
    if (m_screen.isEmpty())
        return;
    rawMove(m_screen.x() + clamp(x, m_screen.width()), m_screen.y() + clamp(y, m_screen.height()));
    flush();
}

void InputInjector::Press(Button button, bool down) {
    const int b = int(button);
    if (down)
        m_buttons.insert(b);
    else if (!m_buttons.erase(b))
        return; // never pressed here: nothing to let go of
    rawButton(b, down);
    flush();
}

// Looks at keys pressed through Key(). General, left and right modifier codes are recorded
// separately, so callers list all three.
bool InputInjector::held(std::initializer_list<int> vks) const {
    return std::any_of(vks.begin(), vks.end(), [this](int vk) { return m_keys.count(vk) > 0; });
}

// False means nothing was injected: the code is unknown, the combination is refused, the key could
// not be pressed, or a release had no press before it.
bool InputInjector::Key(int vk, bool down) {
    const VirtualKey* key = FindVirtualKey(vk);
    if (!key)
        return false;
    if (down) {
        // Ctrl+Alt+F1..F12 switches away to a virtual terminal, Ctrl+Alt+Backspace may kill the
        // X server: neither is anything a supporter needs, and both take the screen away.
        const bool ctrlAlt = held({VK_CONTROL, VK_LCONTROL, VK_RCONTROL}) && held({VK_MENU, VK_LMENU, VK_RMENU});
        if (ctrlAlt && ((vk >= VK_F1 && vk <= VK_F12) || vk == VK_BACK))
            return false;
        if (!rawKey(key->keysym, true))
            return false;
        // Recorded only after the press went through, so a key the keyboard lacks is never
        // released later.
        m_keys.insert(vk);
    } else {
        // An up without its down would release the requester's own key.
        if (!m_keys.erase(vk))
            return false;
        rawKey(key->keysym, false);
    }
    flush();
    return true;
}

// Lets go of everything still recorded as down, so that no key or button stays stuck on the
// desktop. A second call finds nothing to release.
void InputInjector::ReleaseAll() {
    for (int b : m_buttons)
        rawButton(b, false);
    m_buttons.clear();
    for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
        if (const VirtualKey* key = FindVirtualKey(*it))
            rawKey(key->keysym, false);
    m_keys.clear();
    flush();
}

namespace {

class UnavailableInputInjector final : public InputInjector {
public:
    UnavailableInputInjector() : InputInjector(QRect()) {
        qInfo("input injection: unavailable on this platform; a supporter can only watch");
    }
    bool IsAvailable() const override { return false; }

protected:
    void rawMove(int, int) override {}
    void rawButton(int, bool) override {}
    bool rawKey(uint32_t, bool) override { return false; }
};

class X11InputInjector final : public InputInjector {
public:
    explicit X11InputInjector(QRect screen) : InputInjector(screen) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        Display* d = m_connection.display();
        m_available = d && XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor);
    }
    bool IsAvailable() const override { return m_available; }

protected:
    void rawMove(int x, int y) override {
        if (m_available)
            XTestFakeMotionEvent(m_connection.display(), -1, x, y, CurrentTime);
    }
    void rawButton(int button, bool down) override {
        if (m_available)
            XTestFakeButtonEvent(m_connection.display(), unsigned(button), down, CurrentTime);
    }
    // Sends the unshifted keysym's key; capitals and symbols come from a Shift key pressed
    // separately. It fails when the current keyboard mapping has no keycode for the keysym.
    bool rawKey(uint32_t keysym, bool down) override {
        if (!m_available)
            return false;
        const KeyCode code = XKeysymToKeycode(m_connection.display(), keysym);
        if (!code)
            return false;
        XTestFakeKeyEvent(m_connection.display(), code, down, CurrentTime);
        return true;
    }
    // Xlib buffers requests, so without this an injected event could wait until something else
    // empties the buffer.
    void flush() override {
        if (m_available)
            XFlush(m_connection.display());
    }

private:
    x11::Connection m_connection;
    bool m_available = false;
};

} // namespace

// Never returns null: without xcb or the XTest extension the caller gets an injector that does
// nothing.
std::unique_ptr<InputInjector> createInputInjector() {
    if (x11::IsXcbPlatform()) {
        auto injector = std::make_unique<X11InputInjector>(PrimaryScreenPhysicalRect());
        if (injector->IsAvailable())
            return injector;
    }
    return std::make_unique<UnavailableInputInjector>();
}

} // namespace platform
