// A temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <ftw.h>
#include <unistd.h>

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vistrel_tracking_XXXXXX";
    // mkdtemp fills in the XXXXXX of the array and returns null on failure, which leaves path_
    // empty so the destructor removes nothing.
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempFolder() {
    if (!path_.empty()) {
      // FTW_DEPTH visits every entry before its directory, so remove() deletes each directory once
      // it is empty; FTW_PHYS removes links without following them.
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
           16, FTW_DEPTH | FTW_PHYS);
    }
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string full = path_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }

 private:
  std::string path_;
};
