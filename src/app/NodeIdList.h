#pragma once

#include <deque>
#include <mutex>
#include <optional>

namespace kzr {

// The node IDs that a node scan has found and the window has not taken yet. The scan appends on
// its thread while the window's collector takes IDs on another; every access is guarded.
class NodeIdList {
public:
    void append(int nodeId);
    // The oldest ID not taken yet, removed from the list; nothing when the list is empty.
    std::optional<int> takeFirst();
    bool empty() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::deque<int> ids;
};

} // namespace kzr
