// The registry of device drivers. This build registers no driver of its own yet; the
// audio and event layers register theirs at start-up.
#include <cctype>
#include <cstring>

#include "platform/os_devices.h"

namespace {

bool same_name(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// One kind of driver: the tables in registration order.
template <typename Driver>
struct Registry {
    const Driver* drivers[OS_MAX_DRIVERS] = {};
    int count = 0;

    int add(const Driver* driver)
    {
        if (!driver || !driver->name || !*driver->name || count == OS_MAX_DRIVERS) return 0;
        for (int i = 0; i < count; ++i)
            if (same_name(drivers[i]->name, driver->name)) return 0;
        drivers[count++] = driver;
        return 1;
    }

    const Driver* select(const char* name) const
    {
        for (int i = 0; i < count; ++i) {
            const Driver* d = drivers[i];
            if (name && *name && !same_name(d->name, name)) continue;
            if (!d->available || d->available()) return d;
            if (name && *name) return nullptr;
        }
        return nullptr;
    }
};

Registry<OsAudioDriver> g_audio;
Registry<OsInputDriver> g_input;

}  // namespace

int os_audio_register(const OsAudioDriver* driver) { return g_audio.add(driver); }
int os_input_register(const OsInputDriver* driver) { return g_input.add(driver); }

const OsAudioDriver* os_audio_select(const char* name) { return g_audio.select(name); }
const OsInputDriver* os_input_select(const char* name) { return g_input.select(name); }
