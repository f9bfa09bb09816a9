/*
 * Runs the test server as a child process and talks to it through two pipes and a temporary
 * directory. The constructor creates the directory, spawns the script and reads the port number
 * from the child's output; the port stays 0 if a step fails, which running() reports. After that,
 * routes go out as a JSON file and received requests come back as a file with one JSON object per
 * line. The destructor closes the child's input, waits for it to exit and then removes the
 * directory.
 */
#include "kx_connectors/tests/support/loopback_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kx_common/json/json.h"

extern char** environ;

namespace kx_connectors::testing {

namespace json = kx_common::json;

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // A plain char may be signed, and a negative value would index outside kDigits. Byte 0xC3
    // gives "c3".
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::string text_of(const json::Value* value) {
  return value && value->is_string() ? value->as_string() : std::string();
}

}  // namespace

LoopbackServer::LoopbackServer(std::string certificate) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kx_loopback_XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) return;
  work_dir_ = pattern;

  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::string python = KX_TEST_PYTHON;
  std::string script = KX_LOOPBACK_SERVER_SCRIPT;
  char* argv[] = {python.data(), script.data(), work_dir_.data(), certificate.data(), nullptr};
  const int spawned = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the child's ends. If it kept the write end of the output pipe,
  // the read below would not see end of file when the child dies early.
  close(to_child[0]);
  close(from_child[1]);
  stdin_fd_ = to_child[1];
  // Without this flag a server spawned later would inherit the descriptor, and closing it here
  // would no longer give the first child end of file.
  fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
  if (spawned != 0) {
    pid_ = -1;
    close(from_child[0]);
    return;
  }
  FILE* output = fdopen(from_child[0], "r");
  // Blocks until the child prints its port or closes its output.
  if (output && std::fscanf(output, "%d", &port_) != 1) port_ = 0;
  if (output) std::fclose(output);
}

LoopbackServer::~LoopbackServer() {
  // Must come before waitpid: no signal is sent, so the end of its input is what tells the child
  // to leave.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!work_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(work_dir_, ignored);
  }
}

std::string LoopbackServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::set_routes(const std::map<std::string, Route>& routes) {
  json::Value::Object all;
  for (const auto& [path, route] : routes) {
    json::Value::Object headers;
    for (const auto& [name, value] : route.headers) headers.push_back({name, json::Value(value)});
    json::Value::Object entry;
    entry.push_back({"status", json::Value(route.status)});
    // Sent as hex because a body may hold bytes that are not valid in a JSON string.
    entry.push_back({"body_hex", json::Value(hex(route.body))});
    entry.push_back({"mode", json::Value(route.mode)});
    entry.push_back({"headers", json::Value(std::move(headers))});
    all.push_back({path, json::Value(std::move(entry))});
  }
  // Written whole, then renamed: the server never reads half a file.
  const std::string staging = work_dir_ + "/routes.json.tmp";
  std::ofstream(staging) << json::to_compact(json::Value(std::move(all)));
  std::filesystem::rename(staging, work_dir_ + "/routes.json");
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::vector<ReceivedRequest> out;
  // Nothing here empties the file, so the list covers the server's whole life, across changes of
  // routes. A file that does not exist yet gives an empty list.
  std::ifstream file(work_dir_ + "/requests.jsonl");
  std::string line;
  while (std::getline(file, line)) {
    auto value = json::parse_json_value(line);
    // Skips a line that does not parse, such as a last one still being written.
    if (!value.ok()) continue;
    ReceivedRequest request;
    request.method = text_of(value->find("method"));
    request.target = text_of(value->find("target"));
    request.body = text_of(value->find("body"));
    if (const json::Value* headers = value->find("headers"); headers && headers->is_object()) {
      for (const auto& member : headers->as_object()) {
        request.headers[member.key] = text_of(&member.value);
      }
    }
    out.push_back(std::move(request));
  }
  return out;
}

}  // namespace kx_connectors::testing
