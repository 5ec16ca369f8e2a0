// POSIX only: bytes fed into a pipe from a thread, read through the path /dev/fd/N as a user's
// `cat game.sms | rurarior-cli /dev/stdin` reads them; and a pipe drained into memory, for an
// output that is one.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace rurarior::test {

class PipeFeeder {
 public:
  explicit PipeFeeder(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
    signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    writer_ = std::thread([this] {
      std::size_t done = 0;
      while (done < bytes_.size()) {
        const ssize_t count = write(ends_[1], bytes_.data() + done, bytes_.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
      }
      close(ends_[1]);
    });
  }
  // Closing the reading end first ends a writer that nobody reads any more.
  ~PipeFeeder() {
    close(ends_[0]);
    writer_.join();
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

  std::string path() const { return "/dev/fd/" + std::to_string(ends_[0]); }

 private:
  std::vector<unsigned char> bytes_;
  int ends_[2];
  std::thread writer_;
};

// Reads everything written into `descriptor`'s other end until it is closed.
class PipeDrain {
 public:
  explicit PipeDrain(int descriptor) : descriptor_(descriptor) {
    reader_ = std::thread([this] {
      unsigned char buffer[65536];
      ssize_t count;
      while ((count = read(descriptor_, buffer, sizeof buffer)) > 0)
        bytes_.insert(bytes_.end(), buffer, buffer + count);
      close(descriptor_);
    });
  }
  ~PipeDrain() {
    if (reader_.joinable()) reader_.join();
  }
  PipeDrain(const PipeDrain&) = delete;
  PipeDrain& operator=(const PipeDrain&) = delete;

  // Waits for the end of the data; the writing end must be closed by then.
  const std::vector<unsigned char>& bytes() {
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }

 private:
  int descriptor_;
  std::vector<unsigned char> bytes_;
  std::thread reader_;
};

}  // namespace rurarior::test
