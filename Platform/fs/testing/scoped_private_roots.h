// For tests only: the private roots of this process moved into a scratch directory for the life
// of the object. <base> is made when missing; XDG_DATA_HOME becomes <base>/data (made 0755, as a data directory usually is) and
// XDG_RUNTIME_DIR <base>/run (made 0700), so the roots are <base>/data/korvane and
// <base>/run/korvane; the variables are restored afterwards.
//
//   ScratchDir scratch;
//   ScopedPrivateRoots roots(scratch.path());
//   openPrivateDirectory(roots.dataRoot() + "/group-containers/group.a");  // walked from the root
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform::fs::testing {

class ScopedPrivateRoots {
 public:
  explicit ScopedPrivateRoots(const std::string& base)
      : data_("XDG_DATA_HOME", base + "/data"), runtime_("XDG_RUNTIME_DIR", base + "/run") {
    for (const auto& [directory, mode] :
         {std::pair{base, 0700}, std::pair{base + "/data", 0755}, std::pair{base + "/run", 0700}}) {
      if ((::mkdir(directory.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) ||
          ::chmod(directory.c_str(), static_cast<mode_t>(mode)) != 0) {
        throw std::runtime_error("cannot make " + directory);
      }
    }
    base_ = base;
  }

  std::string dataRoot() const { return base_ + "/data/korvane"; }
  std::string runtimeRoot() const { return base_ + "/run/korvane"; }

 private:
  class Variable {
   public:
    Variable(const char* name, const std::string& value) : name_(name) {
      if (const char* old = std::getenv(name)) saved_ = old;
      ::setenv(name, value.c_str(), 1);
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;
    ~Variable() {
      if (saved_)
        ::setenv(name_, saved_->c_str(), 1);
      else
        ::unsetenv(name_);
    }

   private:
    const char* name_;
    std::optional<std::string> saved_;
  };

  Variable data_;
  Variable runtime_;
  std::string base_;
};

}  // namespace platform::fs::testing
