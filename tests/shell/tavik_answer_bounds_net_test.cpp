// An answer without end on real processes: build/tavik against tavik-standin through a loopback front (a small
// server of this test) that passes every request to the stand-in and its answer back, but answers the text
// task 200, chunked, without end, as fast as the app reads. The app's memory stays bounded while the front
// sends (its VmRSS, read from /proc, stays within a generous bound over what it held before the turn), the
// turn ends, and its failure is recorded with its recording. No traffic leaves loopback, and the front sends
// at most 1 GB whatever the app does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <thread>

#include "shell/tavik_process.h"

namespace tavik::testing {
namespace {

constexpr uint64_t kFrontSendsAtMost = 1ull << 30;

// The loopback front. Each connection runs on a thread of its own; the front stops them all (shutting their
// sockets) and joins them when it goes.
class EndlessFront {
 public:
  // How the endless answer goes: a body of 64 KB chunks, or one chunk whose size line never ends (its
  // extension: bytes that frame the body, never part of it).
  enum class Endless { body, chunkExtension };

  EndlessFront(uint16_t standinPort, std::string endlessPath, Endless endless = Endless::body)
      : standinPort_(standinPort), endlessPath_(std::move(endlessPath)), endless_(endless) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~EndlessFront() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& thread : threads_) thread.join();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint64_t endlessBytes() const { return endlessBytes_; }
  int endlessAnswers() const { return endlessAnswers_; }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  static bool readable(int fd, int ms) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, ms) == 1;
  }
  void track(int fd, bool add) {
    std::lock_guard lock(mutex_);
    if (add) {
      open_.push_back(fd);
    } else {
      open_.remove(fd);
    }
  }

  void acceptLoop() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      track(client, true);
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, client] {
        serve(client);
        track(client, false);
        ::close(client);
      });
    }
  }

  void serve(int client) {
    std::string head;
    char buffer[65536];
    while (head.find("\r\n\r\n") == std::string::npos && !stopping_ && readable(client, 30000)) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<size_t>(got));
    }
    const size_t space = head.find(' ');
    const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    if (target == endlessPath_) return answerWithoutEnd(client);
    pass(client, head);
  }

  // 200, chunked, 64 KB chunks (or 64 KB more of the first chunk's size line) while the app takes them (up
  // to the front's own bound), then nothing more until the app closes or the front stops.
  void answerWithoutEnd(int client) {
    ++endlessAnswers_;
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (endless_ == Endless::chunkExtension) head += "1;a=";
    if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    const std::string chunk = endless_ == Endless::chunkExtension
                                  ? std::string(65536, 'b')
                                  : "10000\r\n" + std::string(65536, ' ') + "\r\n";
    while (!stopping_ && endlessBytes_ < kFrontSendsAtMost) {
      if (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
      endlessBytes_ += 65536;
    }
    while (!stopping_ && readable(client, 100)) {
      if (::recv(client, buffer_, sizeof buffer_, 0) <= 0) return;
    }
  }

  // Everything on to the stand-in and back, both ways, until either side closes (a WebSocket as well).
  void pass(int client, const std::string& already) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(standinPort_);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (upstream >= 0) ::close(upstream);
      return;
    }
    track(upstream, true);
    bool open = ::send(upstream, already.data(), already.size(), MSG_NOSIGNAL) >= 0;
    char buffer[65536];
    while (open && !stopping_) {
      pollfd both[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(both, 2, 200) < 0) break;
      for (int i = 0; i < 2 && open; ++i) {
        if (!(both[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::recv(both[i].fd, buffer, sizeof buffer, 0);
        open = got > 0 && ::send(both[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) == got;
      }
    }
    track(upstream, false);
    ::close(upstream);
  }

  const uint16_t standinPort_;
  const std::string endlessPath_;
  const Endless endless_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> endlessBytes_{0};
  std::atomic<int> endlessAnswers_{0};
  char buffer_[4096];
  std::mutex mutex_;
  std::list<int> open_;
  std::list<std::thread> threads_;
  std::thread acceptor_;
};

// The process's resident memory in KB (VmRSS), 0 once it is gone.
uint64_t residentKB(int pid) {
  const std::string status =
      platform::files::readAll(platform::Path("/proc/" + std::to_string(pid) + "/status")).valueOr("");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
}

class TavikAnswerBoundsTest : public TavikProcessTest {
 protected:
  // A dictation on the chunked recognition (the client runs the text task itself), whose text task the front
  // answers without end: the app stops taking it, holds no more memory for it than a generous bound allows,
  // and the turn ends as a failed text task does: the words offered for copying, the record written with its
  // recording, `reason` in the diagnostics.
  void expectTheTextTaskEndsAndIsRecorded(EndlessFront::Endless endless, const std::string& reason) {
    Standin own = startStandin();
    ASSERT_TRUE(own.process && !own.url.empty());
    const uint16_t standinPort = static_cast<uint16_t>(std::stoi(own.url.substr(own.url.rfind(':') + 1)));
    EndlessFront front(standinPort, "/api/v1/text/process", endless);
    ASSERT_NE(front.port(), 0);
    const std::string words = "今天下午三点开会";
    // The chunked recognition is the primary account's choice.
    const Json changes = {{"account", {{"signedIn", true}, {"email", "zqv-writer@tavik.invalid"}}},
                          {"defaults", {{"tavik.asr.pipeline.mode", "chunked_nonstream"}}},
                          {"transcripts", {words}},
                          {"timeline", {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}}},
                          {"events", {{{"at", 120}, {"do", "quit"}}}}};
    auto process = platform::Process::spawn(
        tavik({scenario("endless.json", changes).string(), "--service-host", front.url(), "--standin-control",
               own.token, "--home", home.string(), "--no-desktop-window"}));
    ASSERT_TRUE(process);
    const int pid = (*process)->pid();
    ASSERT_TRUE(waitForEvent("app_launched"));
    const uint64_t before = residentKB(pid);
    uint64_t peak = before;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (jsonLines("history.jsonl").empty() && std::chrono::steady_clock::now() < deadline) {
      peak = std::max(peak, residentKB(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    peak = std::max(peak, residentKB(pid));
    EXPECT_EQ(::kill(pid, SIGTERM), 0);
    auto result = (*process)->wait(kRunLimit);
    ASSERT_TRUE(result);

    EXPECT_EQ(front.endlessAnswers(), 1) << "the text task was asked once";
    EXPECT_LT(front.endlessBytes(), kFrontSendsAtMost) << "the app stopped reading";
    // Generous: the bound is 4 MB; 256 MB over what the app held at launch is far from the gigabyte it would
    // otherwise have kept.
    EXPECT_LT(peak, before + 256 * 1024)
        << "VmRSS " << before << " KB at launch, " << peak << " KB at its peak";

    const std::vector<Json> records = jsonLines("history.jsonl");
    ASSERT_EQ(records.size(), 1u) << "the turn ended and was recorded";
    EXPECT_EQ(json::getString(records[0], "status"), "copy-panel");
    // What was recognised of the words (the recording is short) is offered, and kept.
    const std::string kept = json::getString(records[0], "finalText").value_or("");
    EXPECT_TRUE(!kept.empty() && words.starts_with(kept)) << kept;
    const std::string audio = json::getString(records[0], "audioPath").value_or("");
    EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << audio;
    const std::vector<Json> turns = jsonLines("turns.jsonl");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(json::getString(turns[0]["values"], "status"), "copy-panel");
    // Why, in the diagnostics.
    std::vector<Json> failures;
    for (const Json& line : jsonLines("diagnostics.jsonl"))
      if (json::getString(line, "event") == "text_task_request_failed") failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(json::getString(failures[0]["values"], "message"), reason);
  }
};

// A dictation on the chunked recognition (the client runs the text task itself), whose text task is answered
// without end: the app stops taking it at its bound (4 MB), holds no more memory for it than a generous bound
// allows, and the turn ends as a failed text task does: the words offered for copying, the record written
// with its recording, the bound named as the reason.
TEST_F(TavikAnswerBoundsTest, ATextTaskAnsweredWithoutEndEndsAtItsBoundAndIsRecorded) {
  expectTheTextTaskEndsAndIsRecorded(EndlessFront::Endless::body, "服务的回答超过了 4 MB，已停止接收。");
}

// The same answer whose first chunk's size line never ends: bytes that frame the body, which the body's count
// never sees; the client holds them to a head and one read and ends the exchange as a bad answer.
TEST_F(TavikAnswerBoundsTest, AChunkSizeLineWithoutEndEndsTheTextTaskAndIsRecorded) {
  expectTheTextTaskEndsAndIsRecorded(EndlessFront::Endless::chunkExtension, "服务器响应错误。");
}

}  // namespace
}  // namespace tavik::testing
