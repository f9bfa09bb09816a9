#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kx_connectors::testing {

// How the loopback server answers one path (see loopback_server.py for the modes).
struct Route {
  Route(int status = 200, std::string body = {}, std::string mode = "normal",
        std::map<std::string, std::string> headers = {})
      : status(status), body(std::move(body)), mode(std::move(mode)), headers(std::move(headers)) {}

  int status;
  std::string body;  // sent as given, any bytes
  std::string mode;
  std::map<std::string, std::string> headers;
};

// One request the server received.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The Python HTTPS server of loopback_server.py on 127.0.0.1, with a certificate made for this
// process ("valid", or a faulty one: "expired", "not_yet_valid", "wrong_host", "untrusted").
// Started by the constructor, stopped by the destructor.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string certificate = "valid");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool running() const { return port_ != 0; }
  std::string origin() const;  // "https://127.0.0.1:PORT"
  std::string ca_file() const { return work_dir_ + "/ca.pem"; }  // what the client trusts

  // Replaces every route; the server reads them anew for each request.
  void set_routes(const std::map<std::string, Route>& routes);
  std::vector<ReceivedRequest> requests() const;

 private:
  std::string work_dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace kx_connectors::testing
