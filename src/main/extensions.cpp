/*
 * Supplies the shell operations start-up registers as extensions; the returned list holds none.
 */
#include "main/extensions.hpp"

namespace velmor::app {

std::vector<shell::ShellOperation> build_extensions() {
    std::vector<shell::ShellOperation> ops;
    return ops;
}

}  // namespace velmor::app
