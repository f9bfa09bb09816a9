#pragma once

namespace kx_python {

// Installs the bridge from engine log records to Python's `logging` as the process-wide sink,
// unless a sink is installed already. Needs the interpreter lock. Returns false with a Python
// exception set when `logging` cannot be imported.
bool install_log_bridge();

}  // namespace kx_python
