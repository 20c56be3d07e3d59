#pragma once
// Waiting for something a test has set going: the check decides, the minute only keeps a broken build from
// hanging the suite, however loaded the machine.
#include <chrono>
#include <thread>

namespace norvex::testing {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace norvex::testing
