#pragma once

// The technician's password in the desktop's secret store (Secret Service or
// KWallet, through QtKeychain), under the service name "techpad" and the user
// name as key. Each call runs one keychain job to its end in a local event
// loop, bounded by a time-out, so a store that does not answer cannot hang
// the window. When no store is running, Read and Write answer false and the
// window keeps the password only while the program runs.
// Window thread only (the jobs need the Qt event loop).

#include <chrono>
#include <string>

#include "techpad/client/password_store.h"

namespace gate {

class KeychainPasswordStore : public PasswordStore {
 public:
  explicit KeychainPasswordStore(std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : timeout_(timeout) {}

  bool Read(const std::string& user, std::string* password) override;
  bool Write(const std::string& user, const std::string& password) override;

 private:
  const std::chrono::milliseconds timeout_;
};

}  // namespace gate
