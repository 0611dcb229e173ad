#pragma once
// The six queue commands as the dispatcher calls them, with arguments already read.
// Each answers the JSON text of the command's value ("null" when it has none), or the
// display text of the QueueError (the dispatcher sends it to the page as a JSON string).
//
// An internal fault inside an operation (an exception) breaks the store's lock; the command
// that met it answers "db error: poisoned lock: another task failed inside" like every later
// queue command, and the rest of the program goes on.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "queue/records.hpp"
#include "queue/store.hpp"

namespace velmor::queue {

using CommandAnswer = Result<std::string, std::string>;

CommandAnswer queue_snapshot(QueueState& queue);
CommandAnswer queue_enqueue_segment(QueueState& queue, const EnqueueSegmentInput& payload);
CommandAnswer queue_enqueue_screenshot(QueueState& queue, const EnqueueScreenshotInput& payload);
CommandAnswer queue_mark_uploaded(QueueState& queue, const std::string& kind, const std::string& local_uuid);
CommandAnswer queue_mark_attempt(QueueState& queue, const std::string& kind, const std::string& local_uuid,
                                 bool dead);
// `retention_minutes`: none when the page left it out or gave null (60 minutes then).
CommandAnswer queue_cleanup(QueueState& queue, std::optional<std::int64_t> retention_minutes);

}  // namespace velmor::queue
