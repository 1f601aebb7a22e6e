// A fresh, privately named folder below the system's temporary folder for one test, removed
// with everything in it when the object goes. Test cases run as separate processes side by
// side, so the name comes from mkdtemp, never from a counter or the clock.
#pragma once

#include <string>

struct ScratchDir {
    std::string path;  // empty when the folder could not be made
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};
