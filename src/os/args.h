// What a run gets from the system as it starts, in the program's own
// terms: its arguments as UTF-8, and a console that shows UTF-8.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vesk::os {

// The arguments after the program's name, as UTF-8 (Windows passes them
// as UTF-16; argv holds them in the ANSI code page, losing what it lacks).
std::vector<std::string> Arguments(int argc, char** argv);

// Makes the console read and show UTF-8 for the run; the function returned
// gives the console back the code pages it had.
std::function<void()> UseUTF8Console();

}  // namespace vesk::os
