/*
 * Finds the operation matching the component and operation names, runs it with a command call
 * whose reply fulfils a promise, and blocks until that answer arrives or 60 seconds pass. A reply
 * released with no answer becomes a failed answer carrying a fixed text; an unknown name or a
 * timeout throws.
 */
#pragma once
// Calls an extension's operation as the shell would, and waits for its one answer.
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace velmor::shell::testing {

struct OpAnswer {
    bool ok = false;
    nlohmann::json value;
};

inline OpAnswer call_op(const std::vector<ShellOperation>& ops, const std::string& component,
                        const std::string& operation, nlohmann::json args = nlohmann::json::object(),
                        const std::string& window = "tracker") {
    for (const ShellOperation& op : ops) {
        if (op.component != component || op.operation != operation) continue;
        // The promise is shared with the reply callback, so it stays alive if the callback fires
        // after a timeout has already thrown.
        auto promise = std::make_shared<std::promise<OpAnswer>>();
        auto future = promise->get_future();
        CommandCall call{"plugin:" + component + "|" + operation, std::move(args), {}, window,
                         ShellHandle::detached(), CommandReply::to([promise](std::optional<CommandAnswer> a) {
                             if (a)
                                 promise->set_value({a->ok, a->value});
                             else
                                 promise->set_value({false, "released unanswered"});
                         })};
        op.run(std::move(call));
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            throw std::runtime_error("no answer from " + operation);
        return future.get();
    }
    throw std::runtime_error("no operation " + component + "|" + operation);
}

}  // namespace velmor::shell::testing
