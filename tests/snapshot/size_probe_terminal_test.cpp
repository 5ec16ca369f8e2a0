// The size probe program: on a terminal (a pseudo-terminal here) it prints its line, waits for one
// key and leaves the terminal's settings as it found them; on a pipe it does not wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Waits up to `seconds` for the child; true when it ended, with its wait status.
bool waitForExit(pid_t child, int seconds, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string readLine(int fd, int seconds) {
  std::string text;
  pollfd ready{fd, POLLIN, 0};
  while (text.find('\n') == std::string::npos && poll(&ready, 1, seconds * 1000) == 1) {
    char buffer[64];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

TEST(SizeProbe, WaitsForOneKeyOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);
  const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  int output[2];
  ASSERT_EQ(pipe(output), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(slave, STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    close(master);
    close(output[0]);
    execl(RURARIOR_SIZE_PROBE, RURARIOR_SIZE_PROBE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);

  EXPECT_EQ(readLine(output[0], 20), "146\n");
  int status = 0;
  const bool endedEarly = waitForExit(child, 1, status);
  EXPECT_FALSE(endedEarly) << "the probe did not wait for a key";
  if (!endedEarly) {
    ASSERT_EQ(write(master, "k", 1), 1);
    const bool ended = waitForExit(child, 20, status);
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the probe did not return after a key";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "terminal settings not restored";
  close(output[0]);
  close(slave);
  close(master);
}

// A pipe whose writer stays open would block a read for ever: the probe must not read it.
TEST(SizeProbe, ReturnsAtOnceWhenInputIsAPipe) {
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    close(input[1]);
    close(output[0]);
    execl(RURARIOR_SIZE_PROBE, RURARIOR_SIZE_PROBE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  EXPECT_EQ(readLine(output[0], 20), "146\n");
  int status = 0;
  const bool ended = waitForExit(child, 20, status);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "the probe waited on a pipe";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(input[1]);
  close(output[0]);
}

}  // namespace
