#pragma once

// Program-wide hot keys: a modifier set and a key that reach the program whichever window has the
// focus. On X11 they are passive key grabs on the root window; elsewhere the feature reports that
// it is unavailable and every registration fails.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Modifier bits, numbered as hot-key registrations number them.
constexpr unsigned MOD_ALT = 0x1;
constexpr unsigned MOD_CONTROL = 0x2;
constexpr unsigned MOD_SHIFT = 0x4;

class HotKeys {
public:
    virtual ~HotKeys() = default;

    virtual bool IsAvailable() const = 0;
    // virtualKey is a character code: 'A'-'Z' or '0'-'9' (a lower-case letter counts as its
    // capital). False when the key is unknown, the feature is unavailable or another program
    // holds the combination; an id registered before is released first.
    virtual bool Register(int id, unsigned modifiers, unsigned virtualKey) = 0;
    virtual void Unregister(int id) = 0;

    // Called on the UI thread with the id of a pressed hot key.
    std::function<void(int id)> onHotKey;
};

// The X11 form when the application runs on xcb, else the unavailable one.
std::unique_ptr<HotKeys> createHotKeys();

} // namespace platform
