// Command-line side of the pyarrow interop check:
//   kx_interop write DIR     writes DIR/cpp.arrow and DIR/cpp.parquet
//   kx_interop check FILE    reads an IPC (.arrow) or Parquet file and compares it exactly
#include <iostream>
#include <string>

#include <arrow/api.h>

#include "interop_files.h"

using namespace kx_common;

// Exits with 0 on success, 1 when a file cannot be written or read or does not match, and 2 for
// wrong usage.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kx_interop write DIR | check FILE\n";
    return 2;
  }
  const std::string command = argv[1];
  const std::string path = argv[2];
  if (command == "write") {
    auto batch = interop::expected_batch();
    // Both files are written before the first status is looked at, because the list is built in
    // full first. Only the first failure is printed.
    for (const Status& status : {interop::write_ipc_file(path + "/cpp.arrow", batch),
                                 interop::write_parquet_zstd(path + "/cpp.parquet", batch)}) {
      if (!status.ok()) {
        std::cerr << status.error().display() << "\n";
        return 1;
      }
    }
    return 0;
  }
  if (command == "check") {
    // The name has to be longer than the suffix; anything else is read as IPC.
    const bool parquet = path.size() > 8 && path.substr(path.size() - 8) == ".parquet";
    auto read = parquet ? interop::read_parquet_file(path) : interop::read_ipc_file(path);
    if (!read.ok()) {
      std::cerr << read.error().display() << "\n";
      return 1;
    }
    auto expected = interop::expected_batch();
    // Key-value metadata is left out, since writers may add their own.
    if (!read.value()->schema()->Equals(*expected->schema(), /*check_metadata=*/false)) {
      std::cerr << "schema differs:\n" << read.value()->schema()->ToString() << "\n";
      return 1;
    }
    // The expected floats contain a NaN, which would not equal itself under the default options.
    if (!read.value()->Equals(*expected, false, arrow::EqualOptions::Defaults().nans_equal(true))) {
      std::cerr << "values differ:\n" << read.value()->ToString() << "\n";
      return 1;
    }
    std::cout << "ok " << read.value()->num_rows() << " rows\n";
    return 0;
  }
  std::cerr << "unknown command " << command << "\n";
  return 2;
}
