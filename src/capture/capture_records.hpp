#pragma once
// The answers of capture_screenshot, with their JSON forms (keys in this order).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::capture {

struct CaptureResult {
    std::string path;
    std::string sha256;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t monitor_index = 0;
    bool encrypted = true;
};

struct CaptureResponse {
    std::vector<CaptureResult> captures;
    bool permission_required = false;
    bool supported = true;
    std::optional<std::string> reason;
};

nlohmann::ordered_json to_json(const CaptureResult& result);
nlohmann::ordered_json to_json(const CaptureResponse& response);

}  // namespace velmor::capture
