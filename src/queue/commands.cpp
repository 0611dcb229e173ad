#include "queue/commands.hpp"

namespace velmor::queue {

namespace {

template <class Op>
CommandAnswer answer(Op&& op) {
    try {
        auto r = op();
        if (!r) return fail(r.error().display());
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, Status<QueueError>>)
            return std::string("null");
        else
            return std::move(r).value();
    } catch (...) {
        // The store has marked its lock broken while unwinding.
        return fail(QueueError::db(kPoisonedLock).display());
    }
}

}  // namespace

CommandAnswer queue_snapshot(QueueState& queue) {
    return answer([&] { return queue.snapshot_json(); });
}

CommandAnswer queue_enqueue_segment(QueueState& queue, const EnqueueSegmentInput& payload) {
    return answer([&] { return queue.enqueue_segment(payload); });
}

CommandAnswer queue_enqueue_screenshot(QueueState& queue, const EnqueueScreenshotInput& payload) {
    return answer([&] { return queue.enqueue_screenshot(payload); });
}

CommandAnswer queue_mark_uploaded(QueueState& queue, const std::string& kind, const std::string& local_uuid) {
    return answer([&] { return queue.mark_uploaded(kind, local_uuid); });
}

CommandAnswer queue_mark_attempt(QueueState& queue, const std::string& kind, const std::string& local_uuid,
                                 bool dead) {
    return answer([&] { return queue.mark_attempt(kind, local_uuid, dead); });
}

CommandAnswer queue_cleanup(QueueState& queue, std::optional<std::int64_t> retention_minutes) {
    return answer([&] { return queue.cleanup(retention_minutes); });
}

}  // namespace velmor::queue
