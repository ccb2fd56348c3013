#pragma once

// Mouse and keyboard input replayed on the local screen for a remote supporter. Keys come as
// Windows virtual-key codes, the form the peers send; one table maps them to X keysyms and Qt
// keys. Whatever a peer sends, input stays on the shared screen: positions are clamped onto it,
// unknown keys are dropped, the chords that switch virtual terminals or kill the X server never
// reach it, and whatever is still held is released at the end.

#include <QRect>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

// One row per key: its virtual-key code, its keysym without Shift and with Shift (0 when the same
// key has no shifted symbol of its own) and its Qt key.
struct VirtualKey {
    uint8_t vk;
    uint32_t keysym;
    uint32_t shiftedKeysym;
    int qtKey;
};

// The row of a virtual-key code, or null when we do not know it.
const VirtualKey* FindVirtualKey(int vk);
// The virtual-key code of a Qt key as an unshifted key would give it ('!' gives 0x31, 'a' 0x41);
// keypad digits and operators give the keypad's codes. 0 when unknown.
int VirtualKeyFromQtKey(int qtKey, bool keypad);

// Button state flags of mouse commands, as the peers send them.
inline constexpr int MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10;

class InputInjector {
public:
    enum class Button { Left = 1, Middle = 2, Right = 3 };

    explicit InputInjector(QRect screen) : m_screen(screen) {}
    virtual ~InputInjector() = default;
    virtual bool IsAvailable() const = 0;
    // The shared screen on the root window, in physical pixels.
    QRect Screen() const { return m_screen; }

    // (x, y) in pixels of the shared screen; fractions are cut, anything outside (negative, huge,
    // not a number) is clamped onto it.
    void MoveTo(double x, double y);
    void Press(Button button, bool down);
    // False when the key was dropped: an unknown code, or a chord we never replay.
    bool Key(int vk, bool down);
    bool IsKeyDown(int vk) const { return m_keys.count(vk) > 0; }
    // Lets go of every button and key still down, as the session ends.
    void ReleaseAll();

protected:
    // On the root window, already clamped.
    virtual void rawMove(int x, int y) = 0;
    virtual void rawButton(int button, bool down) = 0;
    // False when the keyboard has no key for the keysym.
    virtual bool rawKey(uint32_t keysym, bool down) = 0;
    virtual void flush() {}

private:
    bool held(std::initializer_list<int> vks) const;

    QRect m_screen;
    std::set<int> m_buttons;
    std::set<int> m_keys; // virtual-key codes down
};

// Made on the UI thread; XTest on its own connection on xcb, else unavailable. Use it from one
// thread at a time.
std::unique_ptr<InputInjector> createInputInjector();

// Records what would reach the X server.
class FakeInputInjector final : public InputInjector {
public:
    struct Event {
        enum Kind { Move, Button, Key } kind;
        int a; // x, button number, or keysym
        int b; // y, or 1 down / 0 up
        bool operator==(const Event&) const = default;
    };
    // What reached the X server; it may outlive the injector (a sharer deletes its own as it ends).
    class Log {
    public:
        // Any thread: the injector itself may be driven by a session thread.
        std::vector<Event> Events() const {
            std::lock_guard lock(m_mutex);
            return m_events;
        }
        void Clear() {
            std::lock_guard lock(m_mutex);
            m_events.clear();
        }
        void Add(Event e) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(e);
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<Event> m_events;
    };

    explicit FakeInputInjector(QRect screen, std::shared_ptr<Log> log = std::make_shared<Log>())
        : InputInjector(screen), m_log(std::move(log)) {}
    bool IsAvailable() const override { return true; }
    std::vector<Event> Events() const { return m_log->Events(); }

protected:
    void rawMove(int x, int y) override { m_log->Add({Event::Move, x, y}); }
    void rawButton(int button, bool down) override { m_log->Add({Event::Button, button, down}); }
    bool rawKey(uint32_t keysym, bool down) override {
        m_log->Add({Event::Key, int(keysym), down});
        return true;
    }

private:
    std::shared_ptr<Log> m_log;
};

} // namespace platform
