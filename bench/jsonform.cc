// Prints the JSON form of a file, for whole-process timing against jq.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "json/value.h"

// Loads the whole file into one buffer, then hands it to WriteJSONForm; wrong usage exits with 2,
// a failed read or rendering with 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jsonform FILE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  std::unique_ptr<char[]> body(new char[size]);
  // read may return less than asked, so each pass continues at got; an empty file skips the loop.
  for (size_t got = 0; got < size;) {
    ssize_t n = read(fd, body.get() + got, size - got);
    if (n <= 0) {
      std::perror(argv[1]);
      return 1;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  std::ios::sync_with_stdio(false);
  vesk::Status s = vesk::json::WriteJSONForm(std::cout, std::string_view(body.get(), size));
  // Unsynced cout may hold its own buffer, so it is emptied before any error message.
  std::cout.flush();
  if (!s) {
    std::fprintf(stderr, "Error: %s\n", s.error().Text().c_str());
    return 1;
  }
  return 0;
}
