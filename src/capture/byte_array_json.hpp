#pragma once
// Bytes as a JSON array of integers, "[137,80,...]", written straight into text: a capture
// of a few megabytes would otherwise become millions of JSON nodes.
#include <cstdint>
#include <span>
#include <string>

namespace velmor::capture {

std::string byte_array_json(std::span<const std::uint8_t> bytes);

}  // namespace velmor::capture
