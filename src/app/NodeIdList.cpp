/*
 * A FIFO of node IDs guarded by one mutex: append() adds at the back and takeFirst() removes from
 * the front, so IDs leave in the order the scan found them.
 */
#include "app/NodeIdList.h"

namespace kzr {

void NodeIdList::append(int nodeId) {
    std::lock_guard lock(mutex);
    ids.push_back(nodeId);
}

std::optional<int> NodeIdList::takeFirst() {
    std::lock_guard lock(mutex);
    if (ids.empty())
        return std::nullopt;
    const int id = ids.front();
    ids.pop_front();
    return id;
}

bool NodeIdList::empty() const {
    std::lock_guard lock(mutex);
    return ids.empty();
}

void NodeIdList::clear() {
    std::lock_guard lock(mutex);
    ids.clear();
}

} // namespace kzr
