/*
 * Finds a named symbol in the host's module handle through dlsym.
 */
#include "platform/HostModule.h"

#include <dlfcn.h>

namespace kzr {

void *HostModule::symbol(const char *name) const {
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return dlsym(handle, name);
}

} // namespace kzr
