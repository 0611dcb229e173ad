/*
 * Turns capture answers into ordered JSON objects, so keys come out in the order they are set
 * here. A response nests one object per capture, built by the result overload.
 */
#include "capture/capture_records.hpp"

namespace velmor::capture {

nlohmann::ordered_json to_json(const CaptureResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["path"] = r.path;
    j["sha256"] = r.sha256;
    j["width"] = r.width;
    j["height"] = r.height;
    j["monitor_index"] = r.monitor_index;
    j["encrypted"] = r.encrypted;
    return j;
}

nlohmann::ordered_json to_json(const CaptureResponse& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    auto captures = nlohmann::ordered_json::array();
    for (const auto& c : r.captures) captures.push_back(to_json(c));
    j["captures"] = std::move(captures);
    j["permission_required"] = r.permission_required;
    j["supported"] = r.supported;
    // An absent reason becomes JSON null rather than being left out, so the key is always present.
    j["reason"] = r.reason ? nlohmann::ordered_json(*r.reason) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace velmor::capture
