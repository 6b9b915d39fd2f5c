// Lines for a person watching the terminal while nothing seems to happen.
// They go to standard error, and only when it is a terminal and the result
// is printed in the human form: pipes and machine forms never see them.
#pragma once
#include <string>

namespace vesk::sdk {
struct RetryWait;
}

namespace vesk::cli {

class App;

// "The platform is busy; trying again in 8 s (Ctrl-C to stop)", or nothing.
void retryNotice(App& app, const sdk::RetryWait& wait);
// The line itself, without its newline.
std::string retryNoticeText(const sdk::RetryWait& wait);

}  // namespace vesk::cli
