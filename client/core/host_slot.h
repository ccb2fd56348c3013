#pragma once

// Where a subsystem finds its host: the application sets itself at start and clears itself at
// the end; tests set a fake or leave it null.
template <class Host>
class HostSlot {
public:
    static void Set(Host* host) { slot() = host; }
    static Host* Get() { return slot(); }

private:
    static Host*& slot() {
        static Host* host = nullptr;
        return host;
    }
};
