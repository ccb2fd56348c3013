#include "platform/hot_keys.h"

#include "platform/x11_connection.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>
#include <map>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace platform {

namespace {

class UnavailableHotKeys final : public HotKeys {
public:
    UnavailableHotKeys() { qInfo("hot keys: unavailable on this platform"); }
    bool IsAvailable() const override { return false; }
    bool Register(int, unsigned, unsigned) override { return false; }
    void Unregister(int) override {}
};

// The key's keysym for a character code as registrations give it; NoSymbol for others.
KeySym keySymFor(unsigned virtualKey) {
    // Both letter cases name the same key: 'k' becomes 'K', which is ten past 'A' and so gives
    // XK_a + 10, the keysym XK_k.
    if (virtualKey >= 'a' && virtualKey <= 'z')
        virtualKey -= 'a' - 'A';
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return XK_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9')
        return XK_0 + (virtualKey - '0');
    return NoSymbol;
}

class X11HotKeys final : public HotKeys {
public:
    X11HotKeys() {
        Display* d = m_connection.display();
        if (!d)
            return;
        m_root = DefaultRootWindow(d);
        m_numLockMask = modifierMaskOf(XK_Num_Lock);
        m_notifier = new QSocketNotifier(ConnectionNumber(d), QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { drainEvents(); });
    }

    ~X11HotKeys() override {
        while (!m_keys.empty())
            Unregister(m_keys.begin()->first);
        // Deleted after the loop because it is the context of the timers Unregister schedules: its
        // deletion cancels them before they could run on a destroyed object. It also has to stop
        // watching the socket before m_connection goes.
        delete m_notifier;
    }

    bool IsAvailable() const override { return true; }

    bool Register(int id, unsigned modifiers, unsigned virtualKey) override {
        // An id holds one key at a time; its earlier key is given up even if the new registration
        // fails.
        Unregister(id);
        Display* d = m_connection.display();
        const KeySym sym = keySymFor(virtualKey);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (code == 0) {
            qWarning("hot keys: no key for character %u", virtualKey);
            return false;
        }
        unsigned mask = 0;
        if (modifiers & MOD_ALT)
            mask |= Mod1Mask;
        if (modifiers & MOD_CONTROL)
            mask |= ControlMask;
        if (modifiers & MOD_SHIFT)
            mask |= ShiftMask;
        // The server matches the modifier state exactly, so CapsLock or NumLock being on would
        // otherwise hide the key.
        bool held = false;
        {
            // XGrabKey does not return a refusal; the server sends it later as an error, so the
            // outcome is known only after Sync.
            x11::ErrorTrap trap(d);
            for (unsigned locks : lockCombinations())
                XGrabKey(d, code, mask | locks, m_root, False, GrabModeAsync, GrabModeAsync);
            held = trap.Sync() != 0;
            // One refused combination fails the whole registration, so the grabs that did succeed
            // are given back.
            if (held) {
                for (unsigned locks : lockCombinations())
                    XUngrabKey(d, code, mask | locks, m_root);
            }
        }
        scheduleDrain();
        if (held) {
            qWarning("hot keys: the key of %d is held by another program", id);
            return false;
        }
        m_keys[id] = Key{code, mask};
        return true;
    }

    void Unregister(int id) override {
        const auto it = m_keys.find(id);
        if (it == m_keys.end())
            return;
        Display* d = m_connection.display();
        {
            x11::ErrorTrap trap(d);
            for (unsigned locks : lockCombinations())
                XUngrabKey(d, it->second.code, it->second.mask | locks, m_root);
        }
        m_keys.erase(it);
        scheduleDrain();
    }

    bool IsOpen() const { return m_connection.IsOpen(); }

private:
    struct Key {
        KeyCode code;
        unsigned mask;
    };

    // With NumLock on Mod2 (16), Ctrl (4) is grabbed as 4, 6, 20 and 22: plain, with CapsLock,
    // with NumLock, with both.
    std::vector<unsigned> lockCombinations() const {
        std::vector<unsigned> all{0, LockMask};
        if (m_numLockMask) {
            all.push_back(m_numLockMask);
            all.push_back(LockMask | m_numLockMask);
        }
        return all;
    }

    unsigned modifierMaskOf(KeySym sym) {
        Display* d = m_connection.display();
        const KeyCode code = XKeysymToKeycode(d, sym);
        XModifierKeymap* map = XGetModifierMapping(d);
        unsigned mask = 0;
        if (map && code) {
            // The map holds eight rows of max_keypermod keycodes, and the row number is the
            // modifier's bit: a key found in row 4 gives 1 << 4, Mod2Mask. The result stays 0 when
            // no row has the key.
            for (int mod = 0; mod < 8 && !mask; ++mod)
                for (int k = 0; k < map->max_keypermod; ++k)
                    if (map->modifiermap[mod * map->max_keypermod + k] == code)
                        mask = 1u << mod;
        }
        if (map)
            XFreeModifiermap(map);
        return mask;
    }

    // Round trips read events into Xlib's queue without waking the notifier.
    void scheduleDrain() {
        QTimer::singleShot(0, m_notifier, [this] { drainEvents(); });
    }

    void drainEvents() {
        Display* d = m_connection.display();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != KeyPress)
                continue;
            // The lock bits were added only for grabbing and are not part of a stored mask, so
            // they are removed before the comparison.
            const unsigned state = event.xkey.state & ~(LockMask | m_numLockMask);
            for (const auto& [id, key] : m_keys) {
                if (key.code == event.xkey.keycode && key.mask == (state & (ShiftMask | ControlMask | Mod1Mask))) {
                    if (onHotKey)
                        onHotKey(id);
                    // Leaving right after the callback keeps the loop from advancing an iterator
                    // that the callback may have invalidated by changing the registrations.
                    break;
                }
            }
        }
    }

    x11::Connection m_connection;
    Window m_root = 0;
    unsigned m_numLockMask = 0;
    QSocketNotifier* m_notifier = nullptr;
    std::map<int, Key> m_keys;
};

} // namespace

std::unique_ptr<HotKeys> createHotKeys() {
    if (x11::IsXcbPlatform()) {
        auto keys = std::make_unique<X11HotKeys>();
        if (keys->IsOpen())
            return keys;
    }
    return std::make_unique<UnavailableHotKeys>();
}

} // namespace platform
