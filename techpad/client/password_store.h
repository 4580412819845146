#pragma once

// Where the technician's password is kept, so that "setup.ini" never holds
// it in the clear: the desktop's secret store in the program (ui side,
// through QtKeychain), a double in the tests. Passwords are Windows-1251
// bytes; the key is the user name. Called on the window's thread only.

#include <string>

namespace gate {

class PasswordStore {
 public:
  virtual ~PasswordStore() = default;

  // The stored password of `user`; false when none is stored or the store
  // cannot be reached.
  virtual bool Read(const std::string& user, std::string* password) = 0;
  // False when the store cannot keep it (no secret store running).
  virtual bool Write(const std::string& user, const std::string& password) = 0;
};

}  // namespace gate
