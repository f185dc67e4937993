#pragma once

#include <optional>
#include <stdexcept>
#include <utility>

namespace kzr {

// Storage for one process-wide object whose construction is left to start-up code, so that the
// objects of several units are built in one fixed order after the class library has started
// (see ModelObjects), and destroyed in the reverse order. Reached by name like a plain global.
template <typename T> class ProcessObject {
public:
    template <typename... Args> T &build(Args &&...args) {
        if (object)
            throw std::logic_error("process-wide object built twice");
        return object.emplace(std::forward<Args>(args)...);
    }
    void destroy() noexcept { object.reset(); }
    bool built() const noexcept { return object.has_value(); }

    T &operator*() { return get(); }
    const T &operator*() const { return get(); }
    T *operator->() { return &get(); }
    const T *operator->() const { return &get(); }

private:
    T &get() {
        requireBuilt();
        return *object;
    }
    const T &get() const {
        requireBuilt();
        return *object;
    }
    void requireBuilt() const {
        if (!object)
            throw std::logic_error("process-wide object used outside start-up and exit");
    }

    std::optional<T> object;
};

} // namespace kzr
