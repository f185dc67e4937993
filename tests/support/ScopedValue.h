#pragma once

#include <utility>

namespace kzr::test {

// Gives a variable (a plain one or a std::atomic) another value for the object's lifetime and
// then its old one back.
template <typename Variable, typename Value> class ScopedValue {
public:
    ScopedValue(Variable &variable, Value value) : target(variable), saved(variable) {
        target = std::move(value);
    }
    ~ScopedValue() { target = saved; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    Variable &target;
    Value saved;
};

template <typename Variable, typename Value>
ScopedValue(Variable &, Value) -> ScopedValue<Variable, Value>;

} // namespace kzr::test
