#pragma once

namespace kzr {

// A module of a host program, known by the handle the host got when it loaded it
// (dlopen). The driver interface looks the host's callbacks up in it by name.
class HostModule {
public:
    explicit HostModule(void *moduleHandle) : handle(moduleHandle) {}

    // The address of the exported symbol, or null when the module lacks it or the handle
    // is null (a null handle stands for no module, not for the global scope).
    void *symbol(const char *name) const;

    // The symbol as a function pointer of type F (F must be a function pointer type).
    template <typename F> F function(const char *name) const {
        return reinterpret_cast<F>(symbol(name));
    }

private:
    void *handle;
};

} // namespace kzr
