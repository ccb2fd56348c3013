#pragma once

#include <QStringList>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace testsupport {

// A server handler that holds requests until the test lets go. What the handler touches lives in
// the gate, which the handler shares, so a test that ends early leaves it nothing dangling.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    std::atomic<int> arrived{0};
    std::mutex lock;
    QStringList parts;
    bool isOpen = false;
    void open() {
        if (!std::exchange(isOpen, true))
            promise.set_value();
    }
};
// Opens the gate however the test body ends, before the server shuts down.
struct GateOpener {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    ~GateOpener() { gate->open(); }
};

} // namespace testsupport
