#pragma once
// The queue's error; its display text is what a queue command answers on failure.
#include <string>
#include <utility>

namespace velmor::queue {

class QueueError {
public:
    enum class Kind { Db, Io };

    static QueueError db(std::string detail) { return {Kind::Db, std::move(detail)}; }
    static QueueError io(std::string detail) { return {Kind::Io, std::move(detail)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string display() const { return (kind_ == Kind::Db ? "db error: " : "io error: ") + detail_; }

    friend bool operator==(const QueueError&, const QueueError&) = default;

private:
    QueueError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
    Kind kind_;
    std::string detail_;
};

// Detail of the error every queue operation answers once the store's lock is broken.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

}  // namespace velmor::queue
